#include "server/response_text.hpp"

#include <cstdint>

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"

namespace quib::server::detail {

namespace json = boost::json;
namespace log = platform::log;

// Each maximal ill-formed subpart becomes one U+FFFD, as Unicode recommends:
// a lead byte and the continuation bytes that could still have completed it.
std::string utf8Text(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) {
      out += static_cast<char>(lead);
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;   // no overlong forms
      if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;   // no overlong forms
      if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    }
    std::size_t taken = 1;
    while (taken < length && i + taken < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
      if (!fits) break;
      ++taken;
    }
    if (length != 0 && taken == length) {
      out.append(bytes.substr(i, length));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

// A JSON value in the platform's debug form of dictionaries and arrays:
// ["schedule": ["time_zone": "Local"], "ids": ["a", "b"]].
std::string debugForm(const json::value& value) {
  switch (value.kind()) {
    case json::kind::object: {
      const auto& object = value.get_object();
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
    default:
      return platform::json::write(value);
  }
}

}  // namespace quib::server::detail
