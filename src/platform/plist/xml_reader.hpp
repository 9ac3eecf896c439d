#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>

#include "platform/plist/value.hpp"

namespace quib::platform::plist::detail {

// Reads an XML property list strictly: a value is taken only when its text
// reads exactly as its type (no "12abc" as 12, no number past the range, no
// impossible date, no Base64 with stray characters), and the markup is the
// property-list vocabulary and nothing else (no entity declarations, no
// unknown elements, no duplicate keys). Nesting is bounded before it can
// exhaust the stack. Errors are FormatErrors naming the line and the key.
// `entryLines`, when given, receives the line on which the value of each
// key of the root dictionary starts.
Value readXml(std::span<const std::uint8_t> data,
              std::map<std::string, std::size_t>* entryLines = nullptr);

}  // namespace quib::platform::plist::detail
