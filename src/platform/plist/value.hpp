#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "platform/date.hpp"

namespace quib::platform::plist {

using Bytes = std::vector<std::uint8_t>;
class Value;
using Array = std::vector<Value>;
using Dictionary = std::map<std::string, Value>;

// An unsigned integer above the signed 64-bit range. Every integer that fits a
// signed 64-bit integer is held as std::int64_t, so equal numbers compare equal
// whatever type they were made from.
struct BigUnsigned {
  std::uint64_t value = 0;
  bool operator==(const BigUnsigned&) const = default;
};

// A stored form: what a settings suite can hold.
class Value {
 public:
  using Storage = std::variant<Bytes, Date, bool, std::int64_t, BigUnsigned, double, std::string,
                               Array, Dictionary>;

  enum class Kind { bytes, date, boolean, integer, real, text, array, dictionary };

  Value() : storage_(std::string()) {}
  Value(Bytes b) : storage_(std::move(b)) {}
  Value(Date d) : storage_(d) {}
  Value(bool b) : storage_(b) {}
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T v) : storage_(fromInteger(v)) {}
  Value(double d) : storage_(d) {}
  Value(float f) : storage_(static_cast<double>(f)) {}
  Value(std::string s) : storage_(std::move(s)) {}
  Value(const char* s) : storage_(std::string(s)) {}
  Value(Array a) : storage_(std::move(a)) {}
  Value(Dictionary d) : storage_(std::move(d)) {}

  Kind kind() const;
  const Storage& storage() const { return storage_; }

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(storage_);
  }
  template <class T>
  const T* getIf() const {
    return std::get_if<T>(&storage_);
  }
  template <class T>
  T* getIf() {
    return std::get_if<T>(&storage_);
  }

  bool isInteger() const { return is<std::int64_t>() || is<BigUnsigned>(); }
  // Integer as signed 64-bit when it fits.
  std::optional<std::int64_t> asInt64() const;
  std::optional<std::uint64_t> asUInt64() const;

  // Readable form for people and test failures, e.g. {"a" = (1, <0a0b>, true)}.
  std::string debugDescription() const;

  bool operator==(const Value& other) const { return storage_ == other.storage_; }

 private:
  template <class T>
  static Storage fromInteger(T v) {
    if constexpr (std::is_unsigned_v<T>) {
      if (static_cast<std::uint64_t>(v) >
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return BigUnsigned{static_cast<std::uint64_t>(v)};
      }
    }
    return static_cast<std::int64_t>(v);
  }

  Storage storage_;
};

const char* kindName(Value::Kind kind);

}  // namespace quib::platform::plist
