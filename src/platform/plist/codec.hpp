#pragma once

#include <cstddef>
#include <map>
#include <span>
#include <string>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"

namespace quib::platform::plist {

class FormatError : public Error {
 public:
  using Error::Error;
  // An error at a place in a text file: `line` counts from 1, `keyPath` names
  // the entry ("instanceStorage", or "outer/inner/[2]" inside containers),
  // empty outside any entry. Both are part of the message.
  FormatError(const std::string& what, std::size_t line, std::string keyPath);

  std::size_t line() const { return line_; }  // 0 when not known
  const std::string& keyPath() const { return keyPath_; }

 private:
  std::size_t line_ = 0;
  std::string keyPath_;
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
// libplist, which writes it, is loaded at the first use (few commands write
// XML; the others need not map it at start); FormatError when it cannot be.
std::string encodeXml(const Value& value);
namespace detail {
// encodeXml with the writer taken from `library` instead.
std::string encodeXmlWith(const Value& value, const char* library);
}  // namespace detail

// Reads a binary or XML property list; throws FormatError on anything else,
// including damaged binary files (bad offsets, cycles, runaway nesting) and
// XML values whose text does not read exactly as their type.
Value decode(std::span<const std::uint8_t> data);
inline Value decode(const std::string& text) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The line on which the value of each root entry starts in an XML file,
// for messages about an entry that reads but cannot be used. Empty for a
// binary file, which has no lines.
using EntryLines = std::map<std::string, std::size_t>;
Value decode(std::span<const std::uint8_t> data, EntryLines& entryLines);

}  // namespace quib::platform::plist
