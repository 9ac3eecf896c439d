#pragma once

#include <string>
#include <string_view>

// Text from servers and settings on its way to a terminal. A control
// character there is a command (clear the screen, set the title, write the
// clipboard), and a stray byte that is not UTF-8 can start one on terminals
// that read 8-bit controls, so neither may pass.
namespace quib::platform {

// Whether the text is well-formed UTF-8 (RFC 3629).
bool isValidUtf8(std::string_view text);

// The text with every control character (C0, DEL, C1) replaced by "?" and
// every byte sequence that is not UTF-8 by U+FFFD. Line breaks and tabs are
// controls too: a caller that wants lines splits first.
std::string terminalText(std::string_view text);

// JSON text made safe to show on a terminal without changing what it reads
// back as: DEL, C1 and any raw C0 character become \u escapes (JSON writers
// escape only C0 inside strings), the blanks and line breaks between tokens
// stay, and bytes that are not UTF-8, which no JSON text may hold, become
// U+FFFD.
std::string terminalJson(std::string_view json);

}  // namespace quib::platform
