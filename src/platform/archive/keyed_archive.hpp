#pragma once

#include <concepts>
#include <optional>
#include <string>

#include "platform/plist/value.hpp"

namespace quib::platform::archive {

// Collects an object's fields under names while it archives itself.
class KeyedArchiver {
 public:
  void encode(const std::string& key, plist::Value value) { fields_[key] = std::move(value); }
  const plist::Dictionary& fields() const { return fields_; }

 private:
  plist::Dictionary fields_;
};

// Hands an object its archived fields back while it unarchives itself.
class KeyedUnarchiver {
 public:
  explicit KeyedUnarchiver(plist::Dictionary fields)
      : owned_(std::move(fields)), fields_(&owned_) {}
  // Reads fields kept elsewhere, without a copy; they must outlive it.
  static KeyedUnarchiver over(const plist::Dictionary& fields) {
    return KeyedUnarchiver(Borrowed{}, fields);
  }
  // Made where it is used and read there: never copied (it may point into
  // itself) nor kept.
  KeyedUnarchiver(const KeyedUnarchiver&) = delete;
  KeyedUnarchiver& operator=(const KeyedUnarchiver&) = delete;

  std::optional<plist::Value> decode(const std::string& key) const;
  // The stored value itself; nothing when absent.
  const plist::Value* find(const std::string& key) const;
  template <class T>
  std::optional<T> decodeAs(const std::string& key) const {
    const auto* value = find(key);
    if (!value) return std::nullopt;
    if (const auto* x = value->getIf<T>()) return *x;
    return std::nullopt;
  }

 private:
  struct Borrowed {};
  KeyedUnarchiver(Borrowed, const plist::Dictionary& fields) : fields_(&fields) {}
  plist::Dictionary owned_;
  const plist::Dictionary* fields_;
};

// An object that archives with secure coding: it names its class, writes its
// fields and can be rebuilt from them (nothing when they do not fit).
template <class T>
concept SecureCoding = requires(const T& object, KeyedArchiver& archiver,
                                const KeyedUnarchiver& unarchiver) {
  { T::kArchiveClassName } -> std::convertible_to<std::string_view>;
  object.encode(archiver);
  { T::decode(unarchiver) } -> std::same_as<std::optional<T>>;
};

// The archive bytes: a binary property list holding the class name and fields.
plist::Bytes archive(std::string_view className, const plist::Dictionary& fields);
// The fields when the bytes are an archive of exactly that class.
std::optional<plist::Dictionary> unarchiveFields(const plist::Bytes& bytes,
                                                 std::string_view expectedClassName);

template <SecureCoding T>
plist::Bytes archivedData(const T& object) {
  KeyedArchiver archiver;
  object.encode(archiver);
  return archive(T::kArchiveClassName, archiver.fields());
}

// Secure decoding: anything that is not an archive of T gives nothing.
template <SecureCoding T>
std::optional<T> unarchivedObject(const plist::Bytes& bytes) {
  auto fields = unarchiveFields(bytes, T::kArchiveClassName);
  if (!fields) return std::nullopt;
  return T::decode(KeyedUnarchiver(std::move(*fields)));
}

}  // namespace quib::platform::archive
