#pragma once

#include <boost/json/value.hpp>
#include <string>

#include "platform/error.hpp"

namespace quib::platform::json {

struct WriteOptions {
  bool sortedKeys = false;     // member names in byte order at every level
  bool escapeSlashes = false;  // "/" written as "\/", as the platform encoder does
  bool prettyPrinted = false;  // two-space indentation, one member a line
};

// A value JSON cannot spell: NaN or an infinity.
class EncodingError : public Error {
 public:
  using Error::Error;
};

// Writes JSON text. Numbers come out in the shortest form that reads back to
// the same value (2.5, not 2.5E0); member order is kept unless sorted.
// Throws EncodingError for a non-finite number rather than writing something
// that reads back as another value.
std::string write(const boost::json::value& value, const WriteOptions& options = {});

// The shortest round-trip decimal text of a double ("2.5", "1e+20", "5");
// "null" for NaN and the infinities.
std::string formatNumber(double value);

}  // namespace quib::platform::json
