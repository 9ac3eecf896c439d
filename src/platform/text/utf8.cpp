/*
 * Checks and repairs UTF-8, decodes single code points and converts to and from UTF-16, all on
 * ICU. The check and the repair share the code point walk, which reports each maximal ill-formed
 * subpart as a negative value.
 */
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <climits>

#include "platform/text/text.hpp"
#include "platform/text/walk.hpp"

namespace quib::platform::text {

bool isValidUtf8(std::string_view text) {
  bool valid = true;
  walk(text, [&](UChar32 c, std::string_view) {
    if (c < 0) valid = false;
    // Returning false at the first bad subpart ends the walk early, since nothing after it can
    // make the text valid.
    return valid;
  });
  return valid;
}

std::string validUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  walk(text, [&](UChar32 c, std::string_view bytes) {
    // For example, "a\xC3" gives "a" followed by one U+FFFD, because the lone lead byte is a
    // single subpart.
    out += c < 0 ? kReplacement : bytes;
    return true;
  });
  return out;
}

std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t i = at;
  UChar32 c = 0;
  U8_NEXT(s, i, text.size(), c);
  // U8_NEXT leaves i just past what it read, so "é" at 0 gives {0xE9, 2}.
  if (c < 0) return std::nullopt;
  return CodePoint{static_cast<char32_t>(c), i - at};
}

void append(char32_t codePoint, std::string& out) {
  std::uint8_t bytes[U8_MAX_LENGTH];
  std::size_t n = 0;
  // The unchecked ICU macro validates nothing, so the caller must pass a Unicode scalar value.
  U8_APPEND_UNSAFE(bytes, n, static_cast<UChar32>(codePoint));
  out.append(reinterpret_cast<const char*>(bytes), n);
}

std::optional<std::u16string> toUtf16(std::string_view text) {
  // ICU takes 32-bit lengths, so longer input is refused rather than cut short.
  if (text.size() > static_cast<std::size_t>(INT32_MAX)) return std::nullopt;
  // At most one UTF-16 unit per byte.
  std::u16string out(text.size(), u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // u_strFromUTF8 reports an error on ill-formed input, which gives the strict nothing-on-failure
  // result.
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

std::optional<std::string> fromUtf16(std::u16string_view text) {
  if (text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::nullopt;
  // At most three bytes per UTF-16 unit (a pair of two gives four).
  std::string out(text.size() * 3, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
              static_cast<int32_t>(text.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  return out;
}

}  // namespace quib::platform::text
