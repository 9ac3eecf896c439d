#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quib::networking {

// A request parameter: text, an integer, a floating-point number, a flag, or a
// list of such values.
class ParameterValue {
 public:
  using List = std::vector<ParameterValue>;

  ParameterValue() : value_(std::string()) {}
  ParameterValue(std::string text) : value_(std::move(text)) {}
  ParameterValue(std::string_view text) : value_(std::string(text)) {}
  ParameterValue(const char* text) : value_(std::string(text)) {}
  ParameterValue(bool flag) : value_(flag) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) ParameterValue(I number)
      : value_(static_cast<std::int64_t>(number)) {}
  ParameterValue(double number) : value_(number) {}
  ParameterValue(float number) : value_(static_cast<double>(number)) {}
  ParameterValue(List list) : value_(std::move(list)) {}
  ParameterValue(std::initializer_list<ParameterValue> list) : value_(List(list)) {}

  bool isList() const { return std::holds_alternative<List>(value_); }
  bool isText() const { return std::holds_alternative<std::string>(value_); }
  const List& list() const { return std::get<List>(value_); }

  // Text as itself, integers in decimal, floating-point numbers in the shortest
  // form that reads back the same (an integral one keeps ".0"), flags as
  // true/false, a list as "[a, b]" with text elements in double quotes.
  std::string description() const;

  // The JSON counterpart. Throws platform::json::EncodingError for a NaN or
  // an infinity, which JSON cannot spell.
  boost::json::value toJSON() const;

  bool operator==(const ParameterValue&) const = default;

 private:
  std::variant<std::string, std::int64_t, double, bool, List> value_;
};

// Parameters by name; walked in the map's own (name) order.
using Parameters = std::map<std::string, ParameterValue>;

// Percent-encodes everything but letters, digits and "-._~/?" (UTF-8 bytes,
// upper-case hexadecimal; a blank is %20).
std::string formEncode(std::string_view text);

// name=value pieces joined with "&"; a list gives name[]=element pieces, an
// empty list an empty piece.
std::string makeFormBody(const Parameters& params);

// The parameters as one compact JSON object. Throws platform::json::EncodingError
// when a value cannot be written as JSON.
std::string makeJSONBody(const Parameters& params);

}  // namespace quib::networking
