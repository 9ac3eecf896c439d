/*
 * Turns request parameters into text: each value's description, percent-encoded form bodies and
 * compact JSON objects. The form body joins one name=value piece per map entry in key order, with
 * list values spread into name[] pieces. The JSON body maps each entry through toJSON, which
 * refuses numbers that JSON cannot hold.
 */
#include "networking/parameters.hpp"

#include <cmath>

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"

namespace quib::networking {

namespace {

// NaN and the infinities are caught before formatting. A finite result with neither a point nor an
// exponent, such as an integral value, gets ".0" appended, so it still reads as floating-point.
std::string describeNumber(double number) {
  if (std::isnan(number)) return "nan";
  if (std::isinf(number)) return number < 0 ? "-inf" : "inf";
  std::string text = platform::json::formatNumber(number);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Letters, digits, "-._~" and also "/" and "?" pass through unchanged. Every other byte is
// escaped, including the blank, "&", "=" and "+".
bool isFormAllowed(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/' || c == '?';
}

}  // namespace

std::string ParameterValue::description() const {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<V, std::int64_t>) {
          return std::to_string(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return describeNumber(v);
        } else if constexpr (std::is_same_v<V, bool>) {
          return v ? "true" : "false";
        } else {
          std::string out = "[";
          for (std::size_t i = 0; i < v.size(); ++i) {
            if (i > 0) out += ", ";
            // Text elements are quoted, so a list holding "a, b" describes differently from one
            // holding "a" and "b". Nested lists recurse and stay unquoted.
            out +=
                v[i].isText() ? platform::log::debugQuoted(v[i].description()) : v[i].description();
          }
          return out + "]";
        }
      },
      value_);
}

boost::json::value ParameterValue::toJSON() const {
  return std::visit(
      [](const auto& v) -> boost::json::value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, List>) {
          boost::json::array array;
          array.reserve(v.size());
          for (const auto& element : v) array.push_back(element.toJSON());
          return array;
        } else if constexpr (std::is_same_v<V, double>) {
          if (!std::isfinite(v)) {
            throw platform::json::EncodingError(
                "A number that is not finite cannot be written as JSON.");
          }
          return boost::json::value(v);
        } else {
          return boost::json::value(v);
        }
      },
      value_);
}

std::string formEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // This is only a size hint: text with many escaped bytes grows past it.
  out.reserve(text.size() * 3 / 2);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isFormAllowed(c)) {
      out.push_back(ch);
    } else {
      // Each escaped byte becomes "%" followed by its high nibble and then its low nibble in
      // upper-case hex. A blank (0x20) gives "%20", and the UTF-8 bytes of "é" give "%C3%A9".
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string makeFormBody(const Parameters& params) {
  std::string body;
  bool first = true;
  for (const auto& [key, value] : params) {
    if (!first) body.push_back('&');
    first = false;
    // For example, {tags: [a, b], x: 1} gives "tags[]=a&tags[]=b&x=1", with the brackets left
    // unescaped. An empty list adds nothing but the separator before the next entry, so {a: [], b:
    // 1} gives "&b=1".
    if (value.isList()) {
      const std::string name = formEncode(key) + "[]=";
      bool firstElement = true;
      for (const auto& element : value.list()) {
        if (!firstElement) body.push_back('&');
        firstElement = false;
        body += name;
        body += formEncode(element.description());
      }
    } else {
      body += formEncode(key);
      body.push_back('=');
      body += formEncode(value.description());
    }
  }
  return body;
}

std::string makeJSONBody(const Parameters& params) {
  boost::json::object object;
  // Map keys are unique, so each entry sets one member. An EncodingError thrown by toJSON
  // propagates out of this function.
  for (const auto& [key, value] : params) object[key] = value.toJSON();
  return platform::json::write(object);
}

}  // namespace quib::networking
