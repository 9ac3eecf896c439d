#include "platform/plist/codec.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quib::platform::plist {
namespace {

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

// libplist keeps a date as whole seconds plus microseconds, both truncated
// toward zero when it reads a binary file; write them the same way so a
// negative fractional date survives the round trip.
void splitDate(double seconds, std::int32_t& sec, std::int32_t& usec) {
  const double whole = std::trunc(seconds);
  sec = static_cast<std::int32_t>(whole);
  usec = static_cast<std::int32_t>(std::llround((seconds - whole) * 1e6));
  if (usec >= 1000000) {
    sec += 1;
    usec -= 1000000;
  } else if (usec <= -1000000) {
    sec -= 1;
    usec += 1000000;
  }
}

plist_t toNode(const Value& value) {
  return std::visit(
      [](const auto& x) -> plist_t {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, Bytes>) {
          return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
        } else if constexpr (std::is_same_v<T, Date>) {
          std::int32_t sec = 0, usec = 0;
          splitDate(x.secondsSinceReferenceDate, sec, usec);
          return plist_new_date(sec, usec);
        } else if constexpr (std::is_same_v<T, bool>) {
          return plist_new_bool(x ? 1 : 0);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return plist_new_uint(static_cast<std::uint64_t>(x));
        } else if constexpr (std::is_same_v<T, BigUnsigned>) {
          return plist_new_uint(x.value);
        } else if constexpr (std::is_same_v<T, double>) {
          return plist_new_real(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return plist_new_string(x.c_str());
        } else if constexpr (std::is_same_v<T, Array>) {
          plist_t array = plist_new_array();
          for (const auto& item : x) plist_array_append_item(array, toNode(item));
          return array;
        } else {
          plist_t dict = plist_new_dict();
          for (const auto& [key, item] : x) plist_dict_set_item(dict, key.c_str(), toNode(item));
          return dict;
        }
      },
      value.storage());
}

Value fromNode(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return Value(b != 0);
    }
    case PLIST_UINT: {
      // libplist has one integer type; a value it reads as above the signed
      // range is a negative number written in two's complement, except when the
      // file spelled it as a 128-bit unsigned integer, which libplist cannot tell
      // us. Negative numbers are far more common in settings.
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return Value(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return Value(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return Value(std::string(s ? s : "", s ? length : 0));
    }
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(p);
      return Value(Bytes(bytes, bytes + (p ? length : 0)));
    }
    case PLIST_DATE: {
      std::int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      return Value(Date{static_cast<double>(sec) + static_cast<double>(usec) / 1e6});
    }
    case PLIST_ARRAY: {
      Array array;
      const std::uint32_t n = plist_array_get_size(node);
      array.reserve(n);
      for (std::uint32_t i = 0; i < n; ++i) array.push_back(fromNode(plist_array_get_item(node, i)));
      return Value(std::move(array));
    }
    case PLIST_DICT: {
      Dictionary dict;
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      for (;;) {
        char* key = nullptr;
        plist_t item = nullptr;
        plist_dict_next_item(node, it, &key, &item);
        if (!item) {
          std::free(key);
          break;
        }
        dict.emplace(key ? key : "", fromNode(item));
        std::free(key);
      }
      std::free(it);
      return Value(std::move(dict));
    }
    case PLIST_UID: {
      std::uint64_t u = 0;
      plist_get_uid_val(node, &u);
      return Value(Dictionary{{"CF$UID", Value(u)}});
    }
    default:
      throw FormatError("property list holds a value of an unsupported type");
  }
}

}  // namespace

Bytes encodeBinary(const Value& value) {
  Node node(toNode(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(node.get()), &out, &length);
  if (!out) throw FormatError("cannot write binary property list");
  Bytes bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + length);
  plist_to_bin_free(out);
  return bytes;
}

std::string encodeXml(const Value& value) {
  Node node(toNode(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &out, &length);
  if (!out) throw FormatError("cannot write XML property list");
  std::string text(out, length);
  plist_to_xml_free(out);
  return text;
}

Value decode(std::span<const std::uint8_t> data) {
  if (data.size() > 0xFFFFFFFFu) throw FormatError("property list too large");
  plist_t raw = nullptr;
  const char* p = reinterpret_cast<const char*>(data.data());
  const auto n = static_cast<std::uint32_t>(data.size());
  if (n >= 8 && std::memcmp(p, "bplist00", 8) == 0) {
    plist_from_bin(p, n, &raw);
  } else {
    plist_from_xml(p, n, &raw);
  }
  if (!raw) throw FormatError("not a property list (neither binary nor XML)");
  Node node(raw);
  return fromNode(raw);
}

}  // namespace quib::platform::plist
