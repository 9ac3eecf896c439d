/*
 * Turns answer bytes and JSON values into text for the debug log. utf8Text hands raw bytes to the
 * platform's UTF-8 repair. debugForm walks a JSON value recursively and writes objects and arrays
 * alike in square brackets.
 */
#include "server/response_text.hpp"

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/text/text.hpp"

namespace quib::server::detail {

namespace json = boost::json;
namespace log = platform::log;

std::string utf8Text(std::string_view bytes) {
  return platform::text::validUtf8(bytes);
}

// A JSON value in the platform's debug form of dictionaries and arrays:
// ["schedule": ["time_zone": "Local"], "ids": ["a", "b"]].
std::string debugForm(const json::value& value) {
  switch (value.kind()) {
    case json::kind::object: {
      const auto& object = value.get_object();
      // An empty object must read [:] so that it is not taken for an empty array, which the array
      // case writes as [].
      if (object.empty()) return "[:]";
      std::string out = "[";
      bool first = true;
      for (const auto& member : object) {
        if (!first) out += ", ";
        first = false;
        out += log::debugQuoted(member.key()) + ": " + debugForm(member.value());
      }
      return out + "]";
    }
    case json::kind::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& item : value.get_array()) {
        if (!first) out += ", ";
        first = false;
        out += debugForm(item);
      }
      return out + "]";
    }
    case json::kind::string:
      return log::debugQuoted(value.get_string());
    case json::kind::bool_:
      return value.get_bool() ? "true" : "false";
    case json::kind::null:
      return "nil";
    // Only numbers reach here (int64, uint64 and double), so the JSON writer prints them plain,
    // without quotes.
    default:
      return platform::json::write(value);
  }
}

}  // namespace quib::server::detail
