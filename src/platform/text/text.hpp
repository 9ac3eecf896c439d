#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Text from servers, settings and files on its way to users: UTF-8 checked
// and repaired, measured in terminal columns, cleaned of control characters.
// One place, on ICU, so that every table, renderer and log agrees on what a
// character is and how wide it is drawn.
//
//   text::validUtf8(body)               // what a log or JSON string may hold
//   text::terminalText(name)            // what a terminal may be sent
//   text::columns("家庭服务器") == 10    // what a table pads by
namespace quib::platform::text {

// ---- UTF-8 -----------------------------------------------------------------
// Well-formed means RFC 3629: no overlong forms, no surrogates, nothing past
// U+10FFFF.

bool isValidUtf8(std::string_view text);

// The text with each maximal ill-formed subpart (a lead byte and the
// continuation bytes that could still have completed it, or one stray byte)
// replaced by one U+FFFD, as Unicode recommends; well-formed text unchanged.
std::string validUtf8(std::string_view text);

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes it takes in the text
};

// The code point that starts at `text[at]`; nothing when no well-formed one does.
std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at);

// Appends `codePoint` (a Unicode scalar value) to `out`.
void append(char32_t codePoint, std::string& out);

// Strict conversions: nothing when the input is not well-formed (a byte
// sequence that is not UTF-8, an unpaired surrogate) or too long to convert.
std::optional<std::u16string> toUtf16(std::string_view text);
std::optional<std::string> fromUtf16(std::u16string_view text);

// ---- terminal columns ------------------------------------------------------
// Widths are those of a terminal: per grapheme cluster (a base and the marks
// and joiners that go with it), two columns for East Asian wide and fullwidth
// characters and emoji presentation, none for controls, combining marks and
// format characters, one otherwise (ambiguous-width characters count as one,
// as outside East Asian locales). Bytes that are not UTF-8 count as the U+FFFD
// they are shown as. ANSI escape sequences (ESC up to the final letter) take
// no columns, so styled renderer output can be measured.

std::size_t columns(std::string_view text);

// The longest start of `text`, cut between grapheme clusters, that takes at
// most `width` columns.
std::string_view fitColumns(std::string_view text, std::size_t width);

// `text` followed by blanks up to `width` columns, and by at least one blank,
// so that a text too wide never runs into the next column of a table.
std::string padColumns(std::string_view text, std::size_t width);

// What redacted text shows: each grapheme cluster as full blocks, as many as
// the columns it takes (blanks stay), so the layout does not move.
std::string redacted(std::string_view text);

// ---- markup ----------------------------------------------------------------
// Text placed into markup (a page, a status bar's or a notification's markup)
// as text: &, <, >, " and ' become entities, so a server's name cannot add
// elements or leave an attribute.
std::string markupEscaped(std::string_view text);

// ---- control characters ----------------------------------------------------
// A control character sent to a terminal is a command (clear the screen, set
// the title, write the clipboard), and a stray byte that is not UTF-8 can
// start one on terminals that read 8-bit controls, so neither may pass.

// The text with every control character (C0, DEL, C1) replaced by "?" and
// every ill-formed UTF-8 subpart by U+FFFD. Line breaks and tabs are controls
// too: a caller that wants lines splits first.
std::string terminalText(std::string_view text);

// The text with every control character (C0, DEL, C1) left out and every
// ill-formed UTF-8 subpart replaced by U+FFFD: one line of plain text for a
// place that shows no placeholder, such as a notification's summary.
std::string withoutControls(std::string_view text);

// JSON text made safe to show on a terminal without changing what it reads
// back as: DEL, C1 and any raw C0 character become \u escapes (JSON writers
// escape only C0 inside strings), the blanks and line breaks between tokens
// stay, and bytes that are not UTF-8, which no JSON text may hold, become
// U+FFFD.
std::string terminalJson(std::string_view json);

}  // namespace quib::platform::text
