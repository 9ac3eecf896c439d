/*
 * Converts property-list values to an OpenStep-style text form, and parses typed command-line
 * words into values. openStepText recurses through nested arrays and dictionaries, indenting four
 * spaces per level, and quotes strings and keys only when they hold characters outside a small set
 * of bare ones. parseTypedValue picks a parser from the type flag and requires the whole text to
 * be consumed, throwing UsageError otherwise.
 */
#include "apps/quib/plist_text.hpp"

#include <boost/algorithm/string/case_conv.hpp>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>

#include "apps/quib/cli_error.hpp"
#include "platform/json/encoder.hpp"

namespace quib::cli {
namespace {

using platform::plist::Array;
using platform::plist::Bytes;
using platform::plist::Dictionary;
using platform::plist::Value;

// A bare word may hold only characters isalnum accepts and _ . $ / :, so an empty string, a space
// or a hyphen forces quotes: "a-b" is quoted while "a.b" is not.
bool needsQuotes(const std::string& s) {
  if (s.empty()) return true;
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (!(std::isalnum(u) || c == '_' || c == '.' || c == '$' || c == '/' || c == ':')) {
      return true;
    }
  }
  return false;
}

// Only the double quote, backslash, newline and tab are escaped; other characters are copied
// unchanged. The text a"b becomes "a\"b".
std::string quoted(const std::string& s) {
  if (!needsQuotes(s)) return s;
  std::string out = "\"";
  for (const char c : s) {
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
      case '\t':
        out += "\\t";
        break;
      default:
        out.push_back(c);
    }
  }
  return out + "\"";
}

// Four spaces per level: indent 2 gives eight spaces.
std::string pad(int indent) {
  return std::string(static_cast<std::size_t>(indent) * 4, ' ');
}

// Always written in UTC, to whole seconds, with a literal +0000 offset.
std::string dateText(platform::Date date) {
  const std::time_t t = static_cast<std::time_t>(date.unixSeconds());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

std::string openStepText(const Value& value, int indent) {
  return std::visit(
      [indent](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          std::string hex;
          // Each byte is written as two lowercase hex digits, and buf holds those two digits plus
          // the terminator.
          char buf[3];
          for (auto b : x) {
            std::snprintf(buf, sizeof buf, "%02x", b);
            hex += buf;
          }
          return "{length = " + std::to_string(x.size()) + ", bytes = 0x" + hex + "}";
        } else if constexpr (std::is_same_v<T, platform::Date>) {
          return "\"" + dateText(x) + "\"";
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "1" : "0";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(x);
        } else if constexpr (std::is_same_v<T, platform::plist::BigUnsigned>) {
          return std::to_string(x.value);
        } else if constexpr (std::is_same_v<T, double>) {
          return platform::json::formatNumber(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return quoted(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          // An empty array still spans two lines, with the closing parenthesis at the caller's
          // indent.
          if (x.empty()) return "(\n" + pad(indent) + ")";
          std::string out = "(\n";
          for (std::size_t i = 0; i < x.size(); ++i) {
            out += pad(indent + 1) + openStepText(x[i], indent + 1);
            out += i + 1 < x.size() ? ",\n" : "\n";
          }
          return out + pad(indent) + ")";
        } else {
          // The remaining alternative is the dictionary. Every entry, the last one too, ends with
          // a semicolon, whereas the last array element has no comma.
          std::string out = "{\n";
          for (const auto& [key, item] : x) {
            out += pad(indent + 1) + quoted(key) + " = " + openStepText(item, indent + 1) + ";\n";
          }
          return out + pad(indent) + "}";
        }
      },
      value.storage());
}

// Type names are matched exactly, including the leading dash and the case.
Value parseTypedValue(const std::string& type, const std::string& text) {
  if (type == "-string") return Value(text);
  if (type == "-int" || type == "-integer") {
    std::int64_t i = 0;
    const auto* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, i);
    // from_chars accepts no leading '+' or whitespace, and r.ptr != end rejects trailing text, so
    // "12x" and " 12" fail; a value too large for the type gives result_out_of_range and fails as
    // well.
    if (text.empty() || r.ec != std::errc() || r.ptr != end) {
      throw UsageError("not an integer: " + text);
    }
    return Value(i);
  }
  if (type == "-float") {
    double d = 0;
    const auto* end = text.data() + text.size();
    const auto r = std::from_chars(text.data(), end, d);
    if (text.empty() || r.ec != std::errc() || r.ptr != end) {
      throw UsageError("not a number: " + text);
    }
    return Value(d);
  }
  if (type == "-bool" || type == "-boolean") {
    // Case is ignored, so "YES" and "True" both parse.
    const std::string lower = boost::algorithm::to_lower_copy(text);
    if (lower == "true" || lower == "yes" || lower == "1") return Value(true);
    if (lower == "false" || lower == "no" || lower == "0") return Value(false);
    throw UsageError("not a boolean (true/false, yes/no, 1/0): " + text);
  }
  if (type == "-date") {
    auto date = platform::Date::parseIso8601(text);
    if (!date) throw UsageError("not an ISO 8601 date (2026-12-13T10:00:00Z): " + text);
    return Value(*date);
  }
  if (type == "-data") {
    // Digits are read in pairs with base 16, in either case: "0A0b" gives the bytes 0x0a and 0x0b,
    // and an empty text gives empty data.
    if (text.size() % 2 != 0) throw UsageError("data must be an even number of hex digits");
    Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2) {
      unsigned int b = 0;
      const auto r = std::from_chars(text.data() + i, text.data() + i + 2, b, 16);
      if (r.ec != std::errc() || r.ptr != text.data() + i + 2) {
        throw UsageError("not hex data: " + text);
      }
      bytes.push_back(static_cast<std::uint8_t>(b));
    }
    return Value(std::move(bytes));
  }
  throw UsageError("unknown value type " + type +
                   " (use -string, -int, -float, -bool, -date or -data)");
}

}  // namespace quib::cli
