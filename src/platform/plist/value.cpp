/*
 * Maps a Value's variant alternative to its kind and type name, reads integers out of either
 * integer alternative, and renders any value as one line of readable text. kind() depends on the
 * order of alternatives in Value::Storage, so reordering that variant changes what these functions
 * report. describe walks arrays and dictionaries recursively, with every level appending to one
 * shared output string.
 */
#include "platform/plist/value.hpp"

#include <cmath>
#include <cstdio>

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"

namespace quib::platform::plist {

Value::Kind Value::kind() const {
  // The indexes follow Storage's order: 3 is std::int64_t and 4 is BigUnsigned, both reported as
  // integer, and index 8, Dictionary, falls to default.
  switch (storage_.index()) {
    case 0:
      return Kind::bytes;
    case 1:
      return Kind::date;
    case 2:
      return Kind::boolean;
    case 3:
    case 4:
      return Kind::integer;
    case 5:
      return Kind::real;
    case 6:
      return Kind::text;
    case 7:
      return Kind::array;
    default:
      return Kind::dictionary;
  }
}

std::optional<std::int64_t> Value::asInt64() const {
  if (const auto* i = getIf<std::int64_t>()) return *i;
  return std::nullopt;
}

std::optional<std::uint64_t> Value::asUInt64() const {
  // A negative int64 has no unsigned form and gives nullopt, while a BigUnsigned is returned as
  // held: -1 gives nullopt, 5 gives 5.
  if (const auto* i = getIf<std::int64_t>(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  if (const auto* u = getIf<BigUnsigned>()) return u->value;
  return std::nullopt;
}

const char* kindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::bytes:
      return "data";
    case Value::Kind::date:
      return "date";
    case Value::Kind::boolean:
      return "boolean";
    case Value::Kind::integer:
      return "integer";
    case Value::Kind::real:
      return "float";
    case Value::Kind::text:
      return "string";
    case Value::Kind::array:
      return "array";
    case Value::Kind::dictionary:
      return "dictionary";
  }
  // Reached only for an enum value outside the named ones, such as one produced by a cast.
  return "unknown";
}

namespace {

void describe(const Value& v, std::string& out) {
  std::visit(
      [&out](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          out += '<';
          char buf[3];
          for (auto b : x) {
            // Two lowercase hex digits per byte, with buf holding them plus the terminating NUL,
            // so bytes {0x0a, 0x0b} give <0a0b>.
            std::snprintf(buf, sizeof buf, "%02x", b);
            out += buf;
          }
          out += '>';
        } else if constexpr (std::is_same_v<T, Date>) {
          out += x.iso8601();
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          out += std::to_string(x);
        } else if constexpr (std::is_same_v<T, BigUnsigned>) {
          out += std::to_string(x.value);
        } else if constexpr (std::is_same_v<T, double>) {
          // JSON has no spelling for these; a description should not say null.
          if (std::isnan(x)) {
            out += "nan";
          } else if (std::isinf(x)) {
            out += x < 0 ? "-inf" : "inf";
          } else {
            out += json::formatNumber(x);
          }
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += log::debugQuoted(x);
        } else if constexpr (std::is_same_v<T, Array>) {
          out += '(';
          for (std::size_t i = 0; i < x.size(); ++i) {
            if (i) out += ", ";
            describe(x[i], out);
          }
          out += ')';
        } else {
          out += '{';
          bool first = true;
          // Entries come out in the map's key order, so a dictionary's description does not depend
          // on the order its entries were inserted.
          for (const auto& [k, val] : x) {
            if (!first) out += "; ";
            first = false;
            out += log::debugQuoted(k);
            out += " = ";
            describe(val, out);
          }
          out += '}';
        }
      },
      v.storage());
}

}  // namespace

std::string Value::debugDescription() const {
  std::string out;
  describe(*this, out);
  return out;
}

}  // namespace quib::platform::plist
