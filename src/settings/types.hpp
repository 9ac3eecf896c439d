#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/date.hpp"
#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"

namespace Defaults {

using StoredForm = quib::platform::plist::Value;
using Data = quib::platform::plist::Bytes;
using Date = quib::platform::Date;
using Suite = quib::platform::Suite;
using SuitePtr = std::shared_ptr<Suite>;

// ---- Markers a type sets to steer how it is stored ----------------------------

// Store a Codable raw-value type as its raw value rather than its JSON text.
template <class T>
inline constexpr bool PreferRawRepresentable = false;

// Store a Codable type that also archives as its keyed archive.
template <class T>
inline constexpr bool PreferNSSecureCoding = false;

// A type with a raw value opts in by specialising this:
//   using RawValue = ...;                       (a storable type)
//   static RawValue rawValue(const T&);
//   static std::optional<T> fromRawValue(const RawValue&);
//   static constexpr bool codable = ...;        (its JSON form is its raw value's)
template <class T>
struct RawRepresentable;

// A custom collection (stored in collection order) or custom set type opts in:
//   using Element = ...; static T make(std::vector<Element>);  and T is iterable.
template <class T>
struct CollectionSerializable;
template <class T>
struct SetAlgebraSerializable;

template <class T>
concept HasRawValue = requires {
  typename RawRepresentable<T>::RawValue;
};
template <class T>
concept IsCollectionSerializable = requires {
  typename CollectionSerializable<T>::Element;
};
template <class T>
concept IsSetAlgebraSerializable = requires {
  typename SetAlgebraSerializable<T>::Element;
};

// A range of bounds, half-open and closed.
template <class Bound>
struct Range {
  Bound lowerBound;
  Bound upperBound;
  bool operator==(const Range&) const = default;
};
template <class Bound>
struct ClosedRange {
  Bound lowerBound;
  Bound upperBound;
  bool operator==(const ClosedRange&) const = default;
};

}  // namespace Defaults
