#pragma once

// Inside the text unit only: one walk over UTF-8 by code point.

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace quib::platform::text {

inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Calls `step(c, bytes)` for each code point of `text` in order, with `c`
// negative for each maximal ill-formed subpart (ICU's U8_NEXT draws them as
// Unicode recommends); stops early when `step` returns false.
template <class Step>
void walk(std::string_view text, Step&& step) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t length = text.size();
  std::size_t i = 0;
  while (i < length) {
    const std::size_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, length, c);
    if (!step(c, text.substr(start, i - start))) return;
  }
}

}  // namespace quib::platform::text
