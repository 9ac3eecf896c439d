/*
 * Turns values into boost::json values for json::write(). encodeValue uses a type's own toJson()
 * when it has one and otherwise its Encodable specialisation. The optional, vector and map forms
 * call encodeValue for each element, so records nested inside them still go through their
 * toJson().
 */
#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/date.hpp"
#include "platform/uuid.hpp"

// The writing side of the JSON forms: values become boost::json values, which
// json::write() turns into text. Records give themselves a `toJson()` member;
// other types specialise Encodable.
namespace quib::platform::json {

template <class T>
struct Encodable;

template <class T>
concept HasToJson = requires(const T& t) {
  { t.toJson() } -> std::convertible_to<boost::json::value>;
};

template <class T>
boost::json::value encodeValue(const T& value) {
  // A toJson() member wins even when an Encodable specialisation also exists for the same type.
  if constexpr (HasToJson<T>) {
    return value.toJson();
  } else {
    return Encodable<T>::encode(value);
  }
}

template <>
struct Encodable<bool> {
  static boost::json::value encode(bool b) { return boost::json::value(b); }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Encodable<T> {
  static boost::json::value encode(T v) {
    if constexpr (std::is_signed_v<T>) {
      // Signed values widen to int64 and unsigned ones to uint64, so an unsigned 2^64-1 stays
      // exact instead of turning negative.
      return boost::json::value(static_cast<std::int64_t>(v));
    } else {
      return boost::json::value(static_cast<std::uint64_t>(v));
    }
  }
};

template <std::floating_point T>
struct Encodable<T> {
  // A float widens to double exactly, and write() prints the shortest text for that double: 0.1f
  // comes out as 0.10000000149011612.
  static boost::json::value encode(T v) { return boost::json::value(static_cast<double>(v)); }
};

template <>
struct Encodable<std::string> {
  static boost::json::value encode(const std::string& s) { return boost::json::value(s); }
};

// Seconds since 2001-01-01T00:00:00Z, the decoder's default date form.
template <>
struct Encodable<Date> {
  static boost::json::value encode(Date d) {
    // No range check on the way out; Decodable<Date> rejects magnitudes above kLargestDateSeconds
    // when the value is read back.
    return boost::json::value(d.secondsSinceReferenceDate);
  }
};

template <>
struct Encodable<Uuid> {
  static boost::json::value encode(const Uuid& u) { return boost::json::value(u.uuidString()); }
};

template <>
struct Encodable<boost::json::value> {
  static boost::json::value encode(const boost::json::value& v) { return v; }
};

template <class T>
struct Encodable<std::optional<T>> {
  static boost::json::value encode(const std::optional<T>& v) {
    // An empty optional becomes null, which Decodable<std::optional> and Keyed::decodeIfPresent
    // both read back as nothing.
    return v ? encodeValue(*v) : boost::json::value(nullptr);
  }
};

template <class T>
struct Encodable<std::vector<T>> {
  static boost::json::value encode(const std::vector<T>& v) {
    boost::json::array array;
    array.reserve(v.size());
    for (const auto& item : v) array.push_back(encodeValue(item));
    return array;
  }
};

template <class T>
struct Encodable<std::map<std::string, T>> {
  static boost::json::value encode(const std::map<std::string, T>& m) {
    boost::json::object object;
    // Members are added in the map's key order, and write() keeps that order unless sortedKeys is
    // set.
    for (const auto& [key, item] : m) object[key] = encodeValue(item);
    return object;
  }
};

// Whether a type has both JSON forms.
template <class T>
concept JsonEncodable = HasToJson<T> || requires(const T& t) {
  { Encodable<T>::encode(t) } -> std::convertible_to<boost::json::value>;
};

}  // namespace quib::platform::json
