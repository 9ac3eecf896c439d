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

// Property-list files through libplist: the binary form is what the suite
// stores, the XML form is what `quib defaults export` writes.
Bytes encodeBinary(const Value& value);
std::string encodeXml(const Value& value);

// Reads a binary or XML property list; throws FormatError on anything else.
Value decode(std::span<const std::uint8_t> data);
inline Value decode(const std::string& text) {
  return decode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace quib::platform::plist
