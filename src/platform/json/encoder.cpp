/*
 * Writes a boost::json value as JSON text. write() starts writeValue at depth 0, which recurses
 * into arrays and objects, escapes strings through writeString and prints doubles through
 * formatNumber, all appending to one output string. The WriteOptions apply at every level:
 * escapeSlashes in writeString, prettyPrinted in newline and the key separator, and sortedKeys in
 * each object.
 */
#include "platform/json/encoder.hpp"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <vector>

namespace quib::platform::json {
namespace {

void writeString(std::string_view s, const WriteOptions& options, std::string& out) {
  out.push_back('"');
  std::size_t plainStart = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Bytes of 0x80 and above are never escaped, so UTF-8 text goes out byte for byte.
    const auto c = static_cast<unsigned char>(s[i]);
    // Runs of characters written as they are go out in one append.
    if (c >= 0x20 && c != '"' && c != '\\' && c != '/') continue;
    if (c == '/' && !options.escapeSlashes) continue;
    // Flush the plain run that ends before this character, then start the next run just after it.
    out.append(s.data() + plainStart, i - plainStart);
    plainStart = i + 1;
    const char ch = s[i];
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '/':
        out += options.escapeSlashes ? "\\/" : "/";
        break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(ch);
        }
    }
  }
  out.append(s.data() + plainStart, s.size() - plainStart);
  out.push_back('"');
}

void newline(const WriteOptions& options, int depth, std::string& out) {
  if (!options.prettyPrinted) return;
  out.push_back('\n');
  // Two spaces per level: depth 2 gives a line break followed by four spaces.
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

void writeValue(const boost::json::value& v, const WriteOptions& options, int depth,
                std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "null";
      break;
    case boost::json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      break;
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      break;
    case boost::json::kind::double_:
      if (!std::isfinite(v.get_double())) {
        // Thrown before any of the number is appended; the partial text in out goes nowhere, since
        // write() only returns after the whole walk succeeds.
        throw EncodingError("Unable to encode a non-finite number (" +
                            std::string(std::isnan(v.get_double()) ? "nan" : "inf") +
                            ") directly in JSON.");
      }
      out += formatNumber(v.get_double());
      break;
    case boost::json::kind::string:
      writeString(v.get_string(), options, out);
      break;
    case boost::json::kind::array: {
      const auto& array = v.get_array();
      out.push_back('[');
      for (std::size_t i = 0; i < array.size(); ++i) {
        if (i) out.push_back(',');
        newline(options, depth + 1, out);
        writeValue(array[i], options, depth + 1, out);
      }
      // An empty array stays [] even when pretty-printed, with no line break inside.
      if (!array.empty()) newline(options, depth, out);
      out.push_back(']');
      break;
    }
    case boost::json::kind::object: {
      const auto& object = v.get_object();
      std::vector<const boost::json::key_value_pair*> members;
      members.reserve(object.size());
      // Pointers are sorted so members are not copied; stable_sort leaves members with equal keys
      // in their stored order.
      for (const auto& member : object) members.push_back(&member);
      if (options.sortedKeys) {
        std::stable_sort(members.begin(), members.end(),
                         [](auto* a, auto* b) { return a->key() < b->key(); });
      }
      out.push_back('{');
      for (std::size_t i = 0; i < members.size(); ++i) {
        if (i) out.push_back(',');
        newline(options, depth + 1, out);
        writeString(members[i]->key(), options, out);
        // Pretty output separates a key from its value as "a" : 1, compact output as "a":1.
        out += options.prettyPrinted ? " : " : ":";
        writeValue(members[i]->value(), options, depth + 1, out);
      }
      if (!members.empty()) newline(options, depth, out);
      out.push_back('}');
      break;
    }
  }
}

}  // namespace

std::string formatNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[64];
  // to_chars with no format gives the shortest text that reads back to the same double; 64 bytes
  // holds any such result.
  const auto result = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, result.ptr);
}

std::string write(const boost::json::value& value, const WriteOptions& options) {
  std::string out;
  writeValue(value, options, 0, out);
  return out;
}

}  // namespace quib::platform::json
