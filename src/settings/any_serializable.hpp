#pragma once

#include <cstddef>
#include <functional>
#include <optional>

#include "settings/serialization.hpp"

namespace Defaults {

// Holds one stored form of any type, or the empty marker. Built from any
// storable value (its stored form) or from a literal, which is held as is.
class AnySerializable {
 public:
  AnySerializable() = default;  // the empty marker
  AnySerializable(std::nullptr_t) {}
  AnySerializable(const char* text) : value_(StoredForm(text)) {}
  template <class T>
  requires(Serializable<T> && !std::same_as<T, AnySerializable> && !std::same_as<T, StoredForm>)
      AnySerializable(const T& value)
      : value_(toSerializable(value)) {}
  static AnySerializable holding(StoredForm form) {
    AnySerializable any;
    any.value_ = std::move(form);
    return any;
  }

  // The held form converted to T; nothing when it does not convert.
  template <Serializable T>
  std::optional<T> get() const {
    if (!value_) return std::nullopt;
    return fromSerializable<T>(*value_);
  }
  template <Serializable T>
  void set(const T& value) {
    value_ = toSerializable(value);
  }

  const std::optional<StoredForm>& value() const { return value_; }
  bool _defaults_isNil() const { return !value_; }

  // Equal when both hold values of the same basic type that are equal (maps by
  // keys and values, lists element by element); the empty marker equals nothing.
  bool operator==(const AnySerializable& other) const;
  std::size_t hash() const;

 private:
  std::optional<StoredForm> value_;
};

struct AnyBridge {
  using Value = AnySerializable;
  using Serializable = StoredForm;
  static std::optional<StoredForm> serialize(const std::optional<AnySerializable>& value) {
    if (!value) return std::nullopt;
    return value->value();
  }
  static std::optional<AnySerializable> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    return AnySerializable::holding(*stored);
  }
};

}  // namespace Defaults

template <>
struct std::hash<Defaults::AnySerializable> {
  std::size_t operator()(const Defaults::AnySerializable& any) const noexcept { return any.hash(); }
};
