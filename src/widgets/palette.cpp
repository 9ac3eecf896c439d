/*
 * Parses colour texts into 0-255 components and sRGB colours, and names the application's fixed
 * and scheme-dependent colours. hexComponents trims the text, reads its leading hexadecimal
 * digits, and splits that number by the trimmed text's character count; colorFromHex scales the
 * result to 0-1. The fixed palette colours parse constant texts on each call, while the scheme
 * colours read the user setting on each call and otherwise fall back to the system colour they are
 * given.
 */
#include "widgets/palette.hpp"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>

#include "server/user_settings.hpp"

namespace quib::widgets {

namespace {

namespace view = platform::view;

// Letters, marks and digits of any script: what the trimming keeps.
bool isAlphanumeric(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

icu::UnicodeString trimmed(std::string_view text) {
  const icu::UnicodeString whole = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // Trimming moves by code point (moveIndex32), so a surrogate pair is skipped or kept whole; "
  // #fff; " keeps "fff", and a text of symbols only trims to empty.
  int32_t start = 0;
  int32_t end = whole.length();
  while (start < end && !isAlphanumeric(whole.char32At(start))) start = whole.moveIndex32(start, 1);
  while (end > start) {
    const int32_t previous = whole.moveIndex32(end, -1);
    if (isAlphanumeric(whole.char32At(previous))) break;
    end = previous;
  }
  return icu::UnicodeString(whole, start, end - start);
}

// Characters as a reader counts them (grapheme clusters), so a letter with a
// combining accent counts once.
int32_t characterCount(const icu::UnicodeString& text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(
      icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  // Without a break iterator the count falls back to code points.
  if (U_FAILURE(status) || !it) return text.countChar32();
  it->setText(text);
  int32_t count = 0;
  // Each boundary after the start ends one cluster, so an empty text counts 0.
  for (int32_t p = it->next(); p != icu::BreakIterator::DONE; p = it->next()) ++count;
  return count;
}

// Reads hex digits from the start and stops at the first other character; "12g4" reads 0x12.
std::uint64_t leadingHexNumber(const icu::UnicodeString& text) {
  std::uint64_t number = 0;
  for (int32_t i = 0; i < text.length(); ++i) {
    const char16_t c = text.charAt(i);
    std::uint64_t digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      break;
    }
    number = number * 16 + digit;
  }
  return number;
}

view::Color fixed(std::string_view hex) {
  return colorFromHex(hex);
}

view::Color bySetting(std::string_view brand, std::string_view pastel, view::Color system) {
  // Read afresh: the application may change the scheme while we run.
  switch (server::UserSettings().design_appColorScheme.value()) {
    case static_cast<std::int64_t>(palette::ColorSchemeSetting::brand):
      return colorFromHex(brand);
    case static_cast<std::int64_t>(palette::ColorSchemeSetting::pastel):
      return colorFromHex(pastel);
    default:
      return system;
  }
}

}  // namespace

HexComponents hexComponents(std::string_view text) {
  const icu::UnicodeString hex = trimmed(text);
  // For "12345g" the number is 0x12345 while the count is 6, so the split gives red 0x01, green
  // 0x23, blue 0x45 at full opacity.
  const std::uint64_t n = leadingHexNumber(hex);
  // The split goes by the text's length, not by how many digits were read.
  switch (characterCount(hex)) {
    // Eight characters put opacity in the top byte: "80FF0000" gives red 255, green 0, blue 0,
    // opacity 128.
    case 8:
      return {static_cast<std::uint32_t>((n >> 16) & 0xFF),
              static_cast<std::uint32_t>((n >> 8) & 0xFF), static_cast<std::uint32_t>(n & 0xFF),
              static_cast<std::uint32_t>((n >> 24) & 0xFF)};
    case 6:
      return {static_cast<std::uint32_t>((n >> 16) & 0xFF),
              static_cast<std::uint32_t>((n >> 8) & 0xFF), static_cast<std::uint32_t>(n & 0xFF),
              255};
    // Each short digit is repeated into a full byte by multiplying by 17: "abc" gives 170, 187,
    // 204.
    case 3:
      return {static_cast<std::uint32_t>(((n >> 8) & 0xF) * 17),
              static_cast<std::uint32_t>(((n >> 4) & 0xF) * 17),
              static_cast<std::uint32_t>((n & 0xF) * 17), 255};
    default:
      return {1, 1, 0, 1};
  }
}

view::Color colorFromHex(std::string_view text) {
  const HexComponents c = hexComponents(text);
  // Component values are at most 255, so each sRGB channel lies in 0-1.
  return view::Color::sRGB(c.red / 255.0, c.green / 255.0, c.blue / 255.0, c.opacity / 255.0);
}

namespace palette {

view::Color orrinetBlue() {
  return fixed("#467FCF");
}
view::Color orrinetRed() {
  return fixed("#CD201F");
}
view::Color orrinetGreen() {
  return fixed("#5EBA00");
}
view::Color orrinetYellow() {
  return fixed("#F1C40F");
}
view::Color pastelBlue() {
  return fixed("#48DBFB");
}
view::Color pastelRed() {
  return fixed("#FF6B6B");
}
view::Color pastelGreen() {
  return fixed("#1DD1A1");
}
view::Color pastelYellow() {
  return fixed("#FECA57");
}
view::Color appIconGreen() {
  return fixed("#67BB70");
}

view::Color colorSchemeBlue() {
  return bySetting("#467FCF", "#48DBFB", view::Color::blue());
}
view::Color colorSchemeRed() {
  return bySetting("#CD201F", "#FF6B6B", view::Color::red());
}
view::Color colorSchemeGreen() {
  return bySetting("#5EBA00", "#1DD1A1", view::Color::green());
}
view::Color colorSchemeYellow() {
  return bySetting("#F1C40F", "#FECA57", view::Color::yellow());
}

}  // namespace palette
}  // namespace quib::widgets
