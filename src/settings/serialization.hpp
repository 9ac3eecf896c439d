/*
 * Chooses at compile time, through Traits::select, how each type is converted, and converts values
 * to and from StoredForm with toSerializable and fromSerializable. Native types (scalars, and
 * vectors, optionals and string-keyed maps of them) are written by nativeToStored and read by
 * castNative. Every other type goes through its bridge's serialize and deserialize pair. Reading a
 * native type tries the strict native cast first and falls back to its bridge, whose collection
 * forms skip elements that fail instead of failing the whole value. Codable records and scalars
 * read back from text pass through sorted JSON.
 */
#pragma once

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <charconv>
#include <cmath>
#include <concepts>
#include <cstdio>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/archive/keyed_archive.hpp"
#include "platform/json/decoder.hpp"
#include "platform/json/encodable.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/uuid.hpp"
#include "settings/color.hpp"
#include "settings/types.hpp"

// How typed values become stored forms and back. A fixed set of basic types is
// stored as itself; every other type goes through the first bridge that fits
// it (see Traits below). Bridges turn a present value into a representation and
// back; a representation that is itself a storable type is converted again.
namespace Defaults {

class AnySerializable;

namespace detail {
// Recognisers for the standard containers and the range types; each yields the element, key or
// bound type that Traits and the native conversions need.
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Wrapped = T;
};
template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {
  using Key = K;
  using Mapped = V;
};
template <class T>
struct IsSet : std::false_type {};
template <class T, class C, class A>
struct IsSet<std::set<T, C, A>> : std::true_type {
  using Element = T;
};
template <class T, class H, class E, class A>
struct IsSet<std::unordered_set<T, H, E, A>> : std::true_type {
  using Element = T;
};
template <class T>
struct IsRange : std::false_type {};
template <class B>
struct IsRange<Range<B>> : std::true_type {
  using Bound = B;
};
template <class B>
struct IsRange<ClosedRange<B>> : std::true_type {
  using Bound = B;
};

// char is integral but is left out, so it is neither native nor picked by the Scalar branch of
// select().
template <class T>
concept Scalar = std::same_as<T, bool> ||(std::integral<T> && !std::same_as<T, char>) ||
                 std::floating_point<T> || std::same_as<T, std::string> || std::same_as<T, Data> ||
                 std::same_as<T, Date>;

// Natively supported: stored as itself.
template <class T>
struct Native : std::bool_constant<Scalar<T>> {};
// A container is native exactly when its element is: vector<int> and optional<vector<int>> are
// native, while map<int, int> and vector<URL> are not.
template <class E, class A>
struct Native<std::vector<E, A>> : Native<E> {};
template <class W>
struct Native<std::optional<W>> : Native<W> {};
template <class V, class C, class A>
struct Native<std::map<std::string, V, C, A>> : Native<V> {};

// Keys of maps stored with text keys.
template <class K>
struct KeyText;
template <>
struct KeyText<std::string> {
  static std::string toText(const std::string& k) { return k; }
  static std::optional<std::string> fromText(const std::string& t) { return t; }
};
// Integral keys other than bool use decimal text.
template <std::integral K>
requires(!std::same_as<K, bool>) struct KeyText<K> {
  static std::string toText(K k) { return std::to_string(k); }
  static std::optional<K> fromText(const std::string& t) {
    K value{};
    const auto* end = t.data() + t.size();
    const auto r = std::from_chars(t.data(), end, value);
    // The whole text must parse: "12a" stops early, "300" is out of range for std::uint8_t, and
    // the empty text is rejected, each giving nullopt; from_chars also accepts no leading + or
    // whitespace.
    if (r.ec != std::errc() || r.ptr != end || t.empty()) return std::nullopt;
    return value;
  }
};
template <>
struct KeyText<quib::platform::Uuid> {
  static std::string toText(const quib::platform::Uuid& k) { return k.uuidString(); }
  static std::optional<quib::platform::Uuid> fromText(const std::string& t) {
    return quib::platform::Uuid::parse(t);
  }
};
// A key type counts as text-convertible only when KeyText is specialised for it with a toText.
template <class K>
concept TextConvertible = requires {
  KeyText<K>::toText;
};

template <class T>
constexpr bool isCodable() {
  if constexpr (HasRawValue<T>) {
    if constexpr (requires { RawRepresentable<T>::codable; }) {
      return RawRepresentable<T>::codable;
    } else {
      return false;
    }
  } else {
    return quib::platform::json::JsonEncodable<T> && quib::platform::json::JsonDecodable<T>;
  }
}

}  // namespace detail

// ---- Bridges ------------------------------------------------------------------

template <class T>
struct TopLevelCodableBridge;
template <class W>
struct OptionalBridge;
template <class E>
struct ArrayBridge;
template <class M>
struct DictionaryBridge;
template <class V, class E, class Rebuild>
struct ElementsBridge;
namespace detail {
template <class S>
struct RebuildFromRange;
}
// Sets, custom set types and custom collections share one bridge; they differ
// only in how the value is rebuilt from its elements.
template <class S>
using SetBridge =
    ElementsBridge<S, typename detail::IsSet<S>::Element, detail::RebuildFromRange<S>>;
template <class S>
using SetAlgebraBridge =
    ElementsBridge<S, typename SetAlgebraSerializable<S>::Element, SetAlgebraSerializable<S>>;
template <class C>
using CollectionBridge =
    ElementsBridge<C, typename CollectionSerializable<C>::Element, CollectionSerializable<C>>;
template <class R>
struct RangeBridge;
struct URLBridge;
struct UUIDBridge;
struct ColorBridge;
struct AnyBridge;
template <class T>
struct RawRepresentableBridge;
template <class T>
struct NSSecureCodingBridge;

using URL = boost::urls::url;

// The conversion chosen for T: the first that fits.
template <class T>
struct Traits {
 private:
  // Each branch returns a type_identity so Bridge can name the chosen type; void marks a type with
  // no conversion, which the Serializable concept rejects.
  static auto select() {
    using namespace detail;
    if constexpr (IsOptional<T>::value) {
      return std::type_identity<OptionalBridge<typename IsOptional<T>::Wrapped>>{};
    } else if constexpr (IsVector<T>::value && !std::same_as<T, Data>) {
      return std::type_identity<ArrayBridge<typename IsVector<T>::Element>>{};
    } else if constexpr (IsMap<T>::value) {
      // Maps whose keys have no text form get no conversion at all.
      if constexpr (TextConvertible<typename IsMap<T>::Key>) {
        return std::type_identity<DictionaryBridge<T>>{};
      } else {
        return std::type_identity<void>{};
      }
    } else if constexpr (Scalar<T>) {
      // Scalars are native, so toSerializable never uses this bridge for them; fromSerializable
      // falls back to it when the native cast fails.
      return std::type_identity<TopLevelCodableBridge<T>>{};
    } else if constexpr (IsSet<T>::value) {
      return std::type_identity<SetBridge<T>>{};
    } else if constexpr (IsSetAlgebraSerializable<T>) {
      return std::type_identity<SetAlgebraBridge<T>>{};
    } else if constexpr (IsCollectionSerializable<T>) {
      return std::type_identity<CollectionBridge<T>>{};
    } else if constexpr (IsRange<T>::value) {
      return std::type_identity<RangeBridge<T>>{};
    } else if constexpr (std::same_as<T, URL>) {
      return std::type_identity<URLBridge>{};
    } else if constexpr (std::same_as<T, quib::platform::Uuid>) {
      return std::type_identity<UUIDBridge>{};
    } else if constexpr (std::same_as<T, Color>) {
      return std::type_identity<ColorBridge>{};
    } else if constexpr (std::same_as<T, AnySerializable>) {
      return std::type_identity<AnyBridge>{};
    } else if constexpr (isCodable<T>() && HasRawValue<T> && PreferRawRepresentable<T>) {
      return std::type_identity<RawRepresentableBridge<T>>{};
    } else if constexpr (isCodable<T>() && PreferNSSecureCoding<T> &&
                         quib::platform::archive::SecureCoding<T>) {
      return std::type_identity<NSSecureCodingBridge<T>>{};
    } else if constexpr (isCodable<T>()) {
      // Codable secure-coding objects and Codable raw-value types are stored as
      // JSON text like every other Codable record.
      return std::type_identity<TopLevelCodableBridge<T>>{};
    } else if constexpr (HasRawValue<T>) {
      return std::type_identity<RawRepresentableBridge<T>>{};
    } else if constexpr (quib::platform::archive::SecureCoding<T>) {
      return std::type_identity<NSSecureCodingBridge<T>>{};
    } else {
      return std::type_identity<void>{};
    }
  }

 public:
  using Bridge = typename decltype(select())::type;
  static constexpr bool isNativelySupportedType = detail::Native<T>::value;
};

template <class T>
concept Serializable = !std::is_void_v<typename Traits<T>::Bridge>;

template <Serializable T>
std::optional<StoredForm> toSerializable(const T& value);
template <Serializable T>
std::optional<T> fromSerializable(const StoredForm& stored);

namespace detail {

// The stored form of a natively supported value.
template <class T>
StoredForm nativeToStored(const T& value) {
  // Empty optionals inside arrays and maps are skipped: a vector holding 1, nullopt, 3 is stored
  // as the two-element array [1, 3].
  if constexpr (IsVector<T>::value && !std::same_as<T, Data>) {
    quib::platform::plist::Array array;
    array.reserve(value.size());
    for (const auto& item : value) {
      if constexpr (IsOptional<typename IsVector<T>::Element>::value) {
        if (!item) continue;
        array.push_back(nativeToStored(*item));
      } else {
        array.push_back(nativeToStored(item));
      }
    }
    return StoredForm(std::move(array));
  } else if constexpr (IsMap<T>::value) {
    quib::platform::plist::Dictionary dict;
    for (const auto& [key, item] : value) {
      if constexpr (IsOptional<typename IsMap<T>::Mapped>::value) {
        if (!item) continue;
        dict.emplace(key, nativeToStored(*item));
      } else {
        dict.emplace(key, nativeToStored(item));
      }
    }
    return StoredForm(std::move(dict));
  } else {
    return StoredForm(value);
  }
}

// The stored form read as a natively supported type, when it is one. Numbers
// convert between integer and floating point only when the value is exact.
template <class T>
std::optional<T> castNative(const StoredForm& stored) {
  if constexpr (IsOptional<T>::value) {
    // A stored form of the wrong type gives nullopt; a match is wrapped in an engaged optional.
    auto inner = castNative<typename IsOptional<T>::Wrapped>(stored);
    if (!inner) return std::nullopt;
    return T(std::move(*inner));
  } else if constexpr (std::same_as<T, bool>) {
    if (const auto* b = stored.getIf<bool>()) return *b;
    return std::nullopt;
  } else if constexpr (std::integral<T>) {
    // Integers come from any stored integer that fits: int64 300 read as std::uint8_t gives
    // nullopt, and unsigned values held as BigUnsigned pass the same range test.
    if (const auto* i = stored.getIf<std::int64_t>()) {
      if (std::in_range<T>(*i)) return static_cast<T>(*i);
      return std::nullopt;
    }
    if (const auto* u = stored.getIf<quib::platform::plist::BigUnsigned>()) {
      if (std::in_range<T>(u->value)) return static_cast<T>(u->value);
      return std::nullopt;
    }
    if (const auto* d = stored.getIf<double>()) {
      // A double converts only when whole and in range, with max + 1 as an exclusive bound: for
      // std::int8_t, 127.0 is accepted, but 128.0 and 1.5 are not, and NaN fails the trunc test
      // because NaN never equals itself.
      if (std::trunc(*d) != *d || *d < static_cast<double>(std::numeric_limits<T>::min()) ||
          *d >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) {
        return std::nullopt;
      }
      return static_cast<T>(*d);
    }
    return std::nullopt;
  } else if constexpr (std::floating_point<T>) {
    if (const auto* d = stored.getIf<double>()) {
      if constexpr (std::same_as<T, float>) {
        const auto f = static_cast<float>(*d);
        // A float must round-trip exactly: 0.5 does and 0.1 does not; infinities and NaN pass
        // because the test applies only to finite values.
        if (static_cast<double>(f) != *d && std::isfinite(*d)) return std::nullopt;
        return f;
      } else {
        return static_cast<T>(*d);
      }
    }
    if (const auto* i = stored.getIf<std::int64_t>()) {
      const auto f = static_cast<T>(*i);
      // The integer must survive the round trip: 9007199254740993 (2^53 + 1) becomes 2^53 as a
      // double, so it gives nullopt.
      if (static_cast<std::int64_t>(f) != *i) return std::nullopt;
      return f;
    }
    return std::nullopt;
  } else if constexpr (IsVector<T>::value && !std::same_as<T, Data>) {
    const auto* array = stored.getIf<quib::platform::plist::Array>();
    if (!array) return std::nullopt;
    T result;
    result.reserve(array->size());
    for (const auto& item : *array) {
      auto element = castNative<typename IsVector<T>::Element>(item);
      // One element of the wrong type fails the whole vector; fromSerializable then falls back to
      // ArrayBridge, which skips that element instead.
      if (!element) return std::nullopt;
      result.push_back(std::move(*element));
    }
    return result;
  } else if constexpr (IsMap<T>::value) {
    const auto* dict = stored.getIf<quib::platform::plist::Dictionary>();
    if (!dict) return std::nullopt;
    T result;
    for (const auto& [key, item] : *dict) {
      auto element = castNative<typename IsMap<T>::Mapped>(item);
      // The same all-or-nothing rule for map values; keys are copied as they are.
      if (!element) return std::nullopt;
      result.emplace(key, std::move(*element));
    }
    return result;
  } else {
    // The remaining scalars (std::string, Data, Date) must be held as exactly that type.
    if (const auto* x = stored.getIf<T>()) return *x;
    return std::nullopt;
  }
}

// JSON forms of Codable types, as the platform encoder writes them: sorted
// member names, "/" escaped.
bool containsNonFinite(const boost::json::value& value);

template <class T>
boost::json::value jsonForm(const T& value) {
  // A raw-value type's JSON is its raw value's JSON, applied recursively.
  if constexpr (HasRawValue<T>) {
    return jsonForm(RawRepresentable<T>::rawValue(value));
  } else {
    return quib::platform::json::encodeValue(value);
  }
}

template <class T>
std::optional<T> fromJsonForm(const boost::json::value& json) {
  if constexpr (HasRawValue<T>) {
    auto raw = fromJsonForm<typename RawRepresentable<T>::RawValue>(json);
    if (!raw) return std::nullopt;
    return RawRepresentable<T>::fromRawValue(*raw);
  } else {
    // Only DecodingError becomes nullopt; any other exception propagates.
    try {
      return quib::platform::json::decodeValue<T>(json);
    } catch (const quib::platform::json::DecodingError&) {
      return std::nullopt;
    }
  }
}

}  // namespace detail

template <class T>
struct TopLevelCodableBridge {
  using Value = T;
  using Serializable = std::string;

  static std::optional<std::string> serialize(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    const boost::json::value json = detail::jsonForm(*value);
    if (detail::containsNonFinite(json)) {
      // The platform encoder refuses non-finite numbers; say so and store nothing.
      quib::platform::log::debugPrint(
          "invalidValue: unable to encode a non-finite floating-point value to JSON");
      return std::nullopt;
    }
    // Sorted keys keep the text independent of member order.
    return quib::platform::json::write(json, {.sortedKeys = true, .escapeSlashes = true});
  }

  static std::optional<T> deserialize(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // Parsing allocates from this 4096-byte stack buffer first and asks the heap only for more;
    // arena is declared before json so it outlives the parsed value.
    unsigned char scratch[4096];
    boost::json::monotonic_resource arena(scratch, sizeof scratch);
    boost::json::value json;
    try {
      json = quib::platform::json::parse(*text, &arena);
    } catch (const quib::platform::json::DecodingError&) {
      return std::nullopt;
    }
    return detail::fromJsonForm<T>(json);
  }
};

template <class W>
struct OptionalBridge {
  using Value = std::optional<W>;
  using Serializable = StoredForm;

  static std::optional<StoredForm> serialize(const std::optional<Value>& value) {
    // An absent outer value and an empty optional both store nothing, so reading back gives
    // nullopt rather than an engaged empty optional.
    if (!value || !*value) return std::nullopt;
    return toSerializable<W>(**value);
  }
  static std::optional<Value> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    auto wrapped = fromSerializable<W>(*stored);
    // A stored form that does not convert to W also gives nullopt.
    if (!wrapped) return std::nullopt;
    return Value(std::move(*wrapped));
  }
};

template <class E>
struct ArrayBridge {
  using Value = std::vector<E>;
  using Serializable = StoredForm;

  static std::optional<StoredForm> serialize(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    quib::platform::plist::Array array;
    array.reserve(value->size());
    for (const auto& element : *value) {
      // Elements that fail are left out, so [a, b, c] with b failing is stored as [a, c]; reading
      // skips bad items the same way, but a stored form that is not an array gives nullopt.
      if (auto form = toSerializable<E>(element)) array.push_back(std::move(*form));
    }
    return StoredForm(std::move(array));
  }
  static std::optional<Value> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    const auto* array = stored->getIf<quib::platform::plist::Array>();
    if (!array) return std::nullopt;
    Value result;
    result.reserve(array->size());
    for (const auto& item : *array) {
      if (auto element = fromSerializable<E>(item)) result.push_back(std::move(*element));
    }
    return result;
  }
};

template <class M>
struct DictionaryBridge {
  using Value = M;
  using Serializable = StoredForm;
  using Key = typename detail::IsMap<M>::Key;
  using Mapped = typename detail::IsMap<M>::Mapped;

  static std::optional<StoredForm> serialize(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    quib::platform::plist::Dictionary dict;
    for (const auto& [key, item] : *value) {
      if (auto form = toSerializable<Mapped>(item)) {
        // Keys become text through KeyText; items that fail to convert are left out together with
        // their keys.
        dict.insert_or_assign(detail::KeyText<Key>::toText(key), std::move(*form));
      }
    }
    return StoredForm(std::move(dict));
  }
  static std::optional<Value> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    const auto* dict = stored->getIf<quib::platform::plist::Dictionary>();
    if (!dict) return std::nullopt;
    Value result;
    for (const auto& [text, item] : *dict) {
      // Keys whose text does not parse are skipped; distinct texts that parse to one key, such as
      // "7" and "07", collapse, and the one visited later wins.
      auto key = detail::KeyText<Key>::fromText(text);
      if (!key) continue;
      if (auto element = fromSerializable<Mapped>(item)) {
        result.insert_or_assign(std::move(*key), std::move(*element));
      }
    }
    return result;
  }
};

namespace detail {
template <class S>
struct RebuildFromRange {
  template <class E>
  static S make(std::vector<E> elements) {
    // Built from moved elements; for sets, duplicate elements collapse, so three stored items may
    // rebuild a two-element set.
    return S(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  }
};
}  // namespace detail

// A list of the element forms in iteration order; elements that fail to
// convert are left out both ways.
template <class V, class E, class Rebuild>
struct ElementsBridge {
  using Value = V;
  using Serializable = StoredForm;
  using Element = E;

  static std::optional<StoredForm> serialize(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    quib::platform::plist::Array array;
    // Iteration order is the container's own, which for unordered_set is unspecified.
    for (const auto& element : *value) {
      if (auto form = toSerializable<Element>(element)) array.push_back(std::move(*form));
    }
    return StoredForm(std::move(array));
  }
  static std::optional<Value> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    const auto* array = stored->getIf<quib::platform::plist::Array>();
    if (!array) return std::nullopt;
    std::vector<Element> elements;
    for (const auto& item : *array) {
      if (auto element = fromSerializable<Element>(item)) elements.push_back(std::move(*element));
    }
    return Rebuild::make(std::move(elements));
  }
};

template <class R>
struct RangeBridge {
  using Value = R;
  using Serializable = StoredForm;
  using Bound = typename detail::IsRange<R>::Bound;

  static std::optional<StoredForm> serialize(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    // Stored as the two-item array [lower, upper]; if either bound fails, nothing is stored.
    auto lower = toSerializable<Bound>(value->lowerBound);
    auto upper = toSerializable<Bound>(value->upperBound);
    if (!lower || !upper) return std::nullopt;
    return StoredForm(quib::platform::plist::Array{std::move(*lower), std::move(*upper)});
  }
  static std::optional<Value> deserialize(const std::optional<StoredForm>& stored) {
    if (!stored) return std::nullopt;
    const auto* array = stored->getIf<quib::platform::plist::Array>();
    // Needs exactly two items that both convert; any other count gives nullopt.
    if (!array || array->size() != 2) return std::nullopt;
    auto lower = fromSerializable<Bound>((*array)[0]);
    auto upper = fromSerializable<Bound>((*array)[1]);
    if (!lower || !upper) return std::nullopt;
    return Value{std::move(*lower), std::move(*upper)};
  }
};

// URLs go through text, which toSerializable then stores as a native string.
struct URLBridge {
  using Value = URL;
  using Serializable = std::string;
  static std::optional<std::string> serialize(const std::optional<URL>& value);
  static std::optional<URL> deserialize(const std::optional<std::string>& text);
};

struct UUIDBridge {
  using Value = quib::platform::Uuid;
  using Serializable = std::string;
  // Stored as the uuidString text and read back through Uuid::parse.
  static std::optional<std::string> serialize(const std::optional<Value>& value) {
    if (!value) return std::nullopt;
    return value->uuidString();
  }
  static std::optional<Value> deserialize(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return quib::platform::Uuid::parse(*text);
  }
};

// This bridge works on StoredForm directly, so its output is stored as it is.
struct ColorBridge {
  using Value = Color;
  using Serializable = StoredForm;
  static std::optional<StoredForm> serialize(const std::optional<Color>& value);
  static std::optional<Color> deserialize(const std::optional<StoredForm>& stored);
};

template <class T>
struct RawRepresentableBridge {
  using Value = T;
  using Serializable = typename RawRepresentable<T>::RawValue;
  // Stored as the raw value, which is then converted again; for example, an enum with an int raw
  // value is stored as a plain integer.
  static std::optional<Serializable> serialize(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return RawRepresentable<T>::rawValue(*value);
  }
  static std::optional<T> deserialize(const std::optional<Serializable>& raw) {
    if (!raw) return std::nullopt;
    return RawRepresentable<T>::fromRawValue(*raw);
  }
};

template <class T>
struct NSSecureCodingBridge {
  using Value = T;
  using Serializable = Data;
  // Stored as the archive's Data, itself a native scalar.
  static std::optional<Data> serialize(const std::optional<T>& value) {
    if (!value) return std::nullopt;
    return quib::platform::archive::archivedData(*value);
  }
  static std::optional<T> deserialize(const std::optional<Data>& bytes) {
    if (!bytes) return std::nullopt;
    return quib::platform::archive::unarchivedObject<T>(*bytes);
  }
};

// ---- Conversions ----------------------------------------------------------------

template <Serializable T>
std::optional<StoredForm> toSerializable(const T& value) {
  // Native types skip the bridges; an empty top-level optional stores nothing.
  if constexpr (Traits<T>::isNativelySupportedType) {
    if constexpr (detail::IsOptional<T>::value) {
      if (!value) return std::nullopt;
      return detail::nativeToStored(*value);
    } else {
      return detail::nativeToStored(value);
    }
  } else {
    using Bridge = typename Traits<T>::Bridge;
    using S = typename Bridge::Serializable;
    // Otherwise the bridge output is converted again unless it is already a StoredForm: a URL
    // becomes text, then a native string.
    auto representation = Bridge::serialize(std::optional<T>(value));
    if (!representation) return std::nullopt;
    if constexpr (std::same_as<S, StoredForm>) {
      return std::move(*representation);
    } else {
      return toSerializable<S>(*representation);
    }
  }
}

template <Serializable T>
std::optional<T> fromSerializable(const StoredForm& stored) {
  // Native types try the direct cast first and fall through to their bridge when it fails; for
  // example, a vector<int> stored as [1, "x"] fails the cast, and ArrayBridge<int> then returns
  // [1].
  if constexpr (Traits<T>::isNativelySupportedType) {
    if (auto value = detail::castNative<T>(stored)) return value;
  }
  using Bridge = typename Traits<T>::Bridge;
  using S = typename Bridge::Serializable;
  if constexpr (std::same_as<S, StoredForm>) {
    return Bridge::deserialize(stored);
  } else if constexpr (std::same_as<S, T> || !Serializable<S>) {
    // For std::string, whose bridge reads std::string itself, recursing would not end, so the
    // stored text is cast directly and parsed as JSON.
    return Bridge::deserialize(detail::castNative<S>(stored));
  } else {
    // Otherwise S is read through its own conversion first: for int, a stored string "42" fails
    // the native cast, is read as text, and TopLevelCodableBridge parses it as the JSON number 42.
    return Bridge::deserialize(fromSerializable<S>(stored));
  }
}

}  // namespace Defaults
