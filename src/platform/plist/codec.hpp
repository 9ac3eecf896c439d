#pragma once

#include <span>
#include <string>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"

namespace quib::platform::plist {

class FormatError : public Error {
 public:
  using Error::Error;
};

// Property-list files. The binary form is what the suite stores: every value
// round-trips exactly (integers from INT64_MIN to UINT64_MAX, dates as the
// full double, any UTF-8 text including NUL). Text that is not valid UTF-8
// cannot be written and throws FormatError.
Bytes encodeBinary(const Value& value);
// The XML form, what `quib defaults export` writes. The format keeps dates to
// the whole second (rounded down) and cannot carry control characters other
// than tab, LF and CR in text (FormatError). Integers above INT64_MAX are
// written correctly, but libplist reads decimal integers past UINT64_MAX as
// UINT64_MAX.
std::string encodeXml(const Value& value);

// Reads a binary or XML property list; throws FormatError on anything else,
// including damaged binary files (bad offsets, cycles, runaway nesting).
Value decode(std::span<const std::uint8_t> data);
inline Value decode(const std::string& text) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quib::platform::plist
