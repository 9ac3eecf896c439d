#pragma once

#include <boost/container/small_vector.hpp>
#include <boost/describe/enum.hpp>
#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/date.hpp"
#include "platform/error.hpp"
#include "platform/uuid.hpp"

// Typed reading of JSON values with the platform decoder's rules: a missing
// key is "key not found", null where a value is required is "value not found",
// a value of the wrong JSON type is "type mismatch", and a value of the right
// type that still does not fit (5.5 for an integer, a malformed UUID) is "data
// corrupted". Every error carries the coding path, e.g. [1].hidden.
namespace quib::platform::json {

using PathElement = std::variant<std::string, std::size_t>;
using CodingPath = std::vector<PathElement>;
std::string pathText(const CodingPath& path);  // "[1].hidden", "" for the top level

class DecodingError : public Error {
 public:
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, keyNotFound, valueNotFound, typeMismatch, dataCorrupted)

  DecodingError(Kind kind, CodingPath path, std::string debugDescription);

  Kind kind() const { return kind_; }
  const CodingPath& codingPath() const { return path_; }
  const std::string& debugDescription() const { return debugDescription_; }
  static const char* kindName(Kind kind);

 private:
  Kind kind_;
  CodingPath path_;
  std::string debugDescription_;
};

struct DecoderOptions {
  bool convertFromSnakeCase = false;  // the key conversion of record keys
};

class Decoder;

// Specialise, or give the type a `static T decode(const Decoder&)`.
template <class T>
struct Decodable;

template <class T>
concept HasDecodeFunction = requires(const Decoder& d) {
  { T::decode(d) } -> std::same_as<T>;
};

// One value being decoded, with its place in the document. The place is a
// chain of parents on the stack, turned into a coding path only when an error
// needs it, so that decoding a well-formed document allocates nothing for it.
class Decoder {
 public:
  Decoder(const boost::json::value& value, const DecoderOptions& options)
      : value_(&value), options_(&options) {}

  const boost::json::value& value() const { return *value_; }
  const DecoderOptions& options() const { return *options_; }
  CodingPath codingPath() const;

  template <class T>
  T decode() const {
    if constexpr (HasDecodeFunction<T>) {
      return T::decode(*this);
    } else {
      return Decodable<T>::decode(*this);
    }
  }

  // A member or element of this value. The child refers to this decoder and to
  // the key text, which must outlive it (they do while decoding descends).
  Decoder child(std::string_view key, const boost::json::value& value) const {
    Decoder d(value, *options_);
    d.parent_ = this;
    d.key_ = key;
    d.element_ = Element::key;
    return d;
  }
  Decoder child(std::size_t index, const boost::json::value& value) const {
    Decoder d(value, *options_);
    d.parent_ = this;
    d.index_ = index;
    d.element_ = Element::index;
    return d;
  }

  [[noreturn]] void fail(DecodingError::Kind kind, std::string description) const {
    throw DecodingError(kind, codingPath(), std::move(description));
  }
  [[noreturn]] void typeMismatch(std::string_view expected) const;
  // Throws "value not found" when the value is null.
  void requireNonNull(std::string_view expected) const;

  class Keyed;
  Keyed keyed() const;

 private:
  enum class Element { none, key, index };

  const boost::json::value* value_;
  const DecoderOptions* options_;
  const Decoder* parent_ = nullptr;
  std::string_view key_;
  std::size_t index_ = 0;
  Element element_ = Element::none;
};

// The members of a JSON object, looked up by the record's field names.
class Decoder::Keyed {
 public:
  explicit Keyed(const Decoder& decoder);

  bool contains(std::string_view key) const { return find(key) != nullptr; }

  template <class T>
  T decode(std::string_view key) const {
    const auto* value = find(key);
    if (!value) {
      decoder_.child(key, nullValue())
          .fail(DecodingError::Kind::keyNotFound,
                "No value associated with key \"" + std::string(key) + "\".");
    }
    return decoder_.child(key, *value).template decode<T>();
  }

  // Missing or null: nothing. Present with the wrong type: the error.
  template <class T>
  std::optional<T> decodeIfPresent(std::string_view key) const {
    const auto* value = find(key);
    if (!value || value->is_null()) return std::nullopt;
    return decoder_.child(key, *value).template decode<T>();
  }

  // All member names as the record sees them (after key conversion).
  std::vector<std::string> allKeys() const;

 private:
  const boost::json::value* find(std::string_view key) const;
  static const boost::json::value& nullValue();

  const Decoder& decoder_;
  // With snake-case conversion: each member's name length once converted,
  // in member order, worked out at the first look-up. A record looks up each
  // of its fields among all members; only those of the right length are
  // compared letter by letter.
  mutable boost::container::small_vector<std::uint32_t, 16> convertedLengths_;
};

inline Decoder::Keyed Decoder::keyed() const {
  return Keyed(*this);
}

template <class T>
concept JsonDecodable = HasDecodeFunction<T> || requires(const Decoder& d) {
  { Decodable<T>::decode(d) } -> std::same_as<T>;
};

// Parses JSON text and decodes a T. Text that is not JSON is "data corrupted".
boost::json::value parse(std::string_view text);
// Parses into the given memory resource, which must outlive the value.
boost::json::value parse(std::string_view text, boost::json::storage_ptr storage);

// Parses and decodes in one go; the parsed document lives in a scratch arena
// (on the stack for small texts) that is dropped once T is built.
template <class T>
T decode(std::string_view text, const DecoderOptions& options = {}) {
  unsigned char scratch[4096];
  boost::json::monotonic_resource arena(scratch, sizeof scratch);
  const boost::json::value root = parse(text, &arena);
  return Decoder(root, options).decode<T>();
}
template <class T>
T decodeValue(const boost::json::value& value, const DecoderOptions& options = {}) {
  return Decoder(value, options).decode<T>();
}

// ---- built-in types -------------------------------------------------------

template <>
struct Decodable<bool> {
  static bool decode(const Decoder& d);
};

template <>
struct Decodable<std::string> {
  static std::string decode(const Decoder& d);
};

template <>
struct Decodable<double> {
  static double decode(const Decoder& d);
};

template <>
struct Decodable<float> {
  static float decode(const Decoder& d) {
    const double x = d.decode<double>();
    // A number past the float range would silently become an infinity.
    if (std::abs(x) > static_cast<double>(std::numeric_limits<float>::max())) {
      d.fail(DecodingError::Kind::dataCorrupted, "Parsed JSON number does not fit in Float.");
    }
    return static_cast<float>(x);
  }
};

// Integral JSON numbers that fit the type; 5.0 is 5, 5.5 or 2^63 for a signed
// 64-bit integer is "data corrupted".
struct IntegerDecoding {
  static std::int64_t decodeSigned(const Decoder& d, std::int64_t min, std::int64_t max,
                                   std::string_view typeName);
  static std::uint64_t decodeUnsigned(const Decoder& d, std::uint64_t max,
                                      std::string_view typeName);
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Decodable<T> {
  static T decode(const Decoder& d) {
    if constexpr (std::is_signed_v<T>) {
      return static_cast<T>(IntegerDecoding::decodeSigned(d, std::numeric_limits<T>::min(),
                                                          std::numeric_limits<T>::max(), "Int"));
    } else {
      return static_cast<T>(
          IntegerDecoding::decodeUnsigned(d, std::numeric_limits<T>::max(), "UInt"));
    }
  }
};

// Seconds since 2001-01-01T00:00:00Z. A date more than about 250,000 years
// away is "data corrupted": past that, converting it to the system clock or
// writing it out would wrap around into another era.
inline constexpr double kLargestDateSeconds = 8e12;

template <>
struct Decodable<Date> {
  static Date decode(const Decoder& d) {
    const double seconds = d.decode<double>();
    if (!(std::abs(seconds) <= kLargestDateSeconds)) {
      d.fail(DecodingError::Kind::dataCorrupted,
             "Date is out of the range of representable dates.");
    }
    return Date{seconds};
  }
};

template <>
struct Decodable<Uuid> {
  static Uuid decode(const Decoder& d);
};

template <>
struct Decodable<boost::json::value> {
  // A deep copy in default memory: the parsed document may live in a scratch arena.
  static boost::json::value decode(const Decoder& d) {
    return boost::json::value(d.value(), boost::json::storage_ptr());
  }
};

template <class T>
struct Decodable<std::optional<T>> {
  static std::optional<T> decode(const Decoder& d) {
    if (d.value().is_null()) return std::nullopt;
    return d.decode<T>();
  }
};

template <class T>
struct Decodable<std::vector<T>> {
  static std::vector<T> decode(const Decoder& d) {
    d.requireNonNull("Array");
    if (!d.value().is_array()) d.typeMismatch("Array");
    const auto& array = d.value().get_array();
    std::vector<T> result;
    result.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i) {
      result.push_back(d.child(i, array[i]).template decode<T>());
    }
    return result;
  }
};

// Maps keep their JSON member names verbatim (no key conversion).
template <class T>
struct Decodable<std::map<std::string, T>> {
  static std::map<std::string, T> decode(const Decoder& d) {
    d.requireNonNull("Dictionary");
    if (!d.value().is_object()) d.typeMismatch("Dictionary");
    std::map<std::string, T> result;
    for (const auto& member : d.value().get_object()) {
      const std::string_view key = member.key();
      result.insert_or_assign(std::string(key), d.child(key, member.value()).template decode<T>());
    }
    return result;
  }
};

}  // namespace quib::platform::json
