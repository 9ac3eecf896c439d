/*
 * Decodes and appends single code points with Boost.Locale's UTF-8 traits, as the property-list
 * code needs.
 */
#include "platform/utf8.hpp"

#include <boost/locale/utf.hpp>
#include <iterator>

namespace quib::platform::utf8 {

using Traits = boost::locale::utf::utf_traits<char>;

std::optional<CodePoint> decodeAt(std::string_view text, std::size_t at) {
  if (at >= text.size()) return std::nullopt;
  const char* begin = text.data() + at;
  const char* p = begin;
  const auto value = Traits::decode(p, text.data() + text.size());
  // decode moves p past what it read. An illegal or truncated sequence gives no code point, and it
  // does not advance at.
  if (value == boost::locale::utf::illegal || value == boost::locale::utf::incomplete) {
    return std::nullopt;
  }
  return CodePoint{static_cast<char32_t>(value), static_cast<std::size_t>(p - begin)};
}

void append(char32_t codePoint, std::string& out) {
  Traits::encode(codePoint, std::back_inserter(out));
}

}  // namespace quib::platform::utf8
