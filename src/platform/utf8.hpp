#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF), as
// the property-list readers and writers need it, on Boost.Locale's coder.
namespace quib::platform::utf8 {

struct CodePoint {
  char32_t value;
  std::size_t length;  // bytes it takes in the text
};

// The code point that starts at `text[at]`; nothing when no well-formed one does.
std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at);

// Appends `codePoint` (a valid one) to `out`.
void append(char32_t codePoint, std::string& out);

}  // namespace quib::platform::utf8
