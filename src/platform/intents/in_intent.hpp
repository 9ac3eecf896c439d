#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/archive/keyed_archive.hpp"
#include "platform/intents/in_object.hpp"
#include "platform/plist/value.hpp"

// A configuration intent: a class name and optional properties by name, all
// stored with the placed widget by the host.
//
//   class ToggleProtectionWidgetIntent : public intents::INIntent {
//    public:
//     static constexpr const char* kArchiveClassName = "ToggleProtectionWidgetIntent";
//     ToggleProtectionWidgetIntent() : INIntent(kArchiveClassName) {}
//     std::optional<WidgetInstance> instance() const {
//       return objectForKey<WidgetInstance>("instance");
//     }
//     void setInstance(std::optional<WidgetInstance> v) { setObject("instance", v); }
//   };
//
//   plist::Bytes bytes = intent.archivedData();
//   auto back = INIntent::unarchived<ToggleProtectionWidgetIntent>(bytes);  // nothing for
//                                                                        // another class
//
// A property of the wrong stored type reads as absent, never as a guess.
namespace quib::platform::intents {

class INIntent {
 public:
  explicit INIntent(std::string className) : className_(std::move(className)) {}
  virtual ~INIntent() = default;
  INIntent(const INIntent&) = default;
  INIntent& operator=(const INIntent&) = default;
  INIntent(INIntent&&) = default;
  INIntent& operator=(INIntent&&) = default;

  const std::string& intentClassName() const { return className_; }

  // Every stored property by name.
  const plist::Dictionary& properties() const { return properties_; }
  std::optional<plist::Value> valueForKey(const std::string& key) const;
  // Nothing removes the property.
  void setValue(const std::string& key, std::optional<plist::Value> value);

  std::optional<bool> boolForKey(const std::string& key) const;
  void setBool(const std::string& key, std::optional<bool> value);
  std::optional<std::int64_t> integerForKey(const std::string& key) const;
  void setInteger(const std::string& key, std::optional<std::int64_t> value);
  std::optional<std::string> stringForKey(const std::string& key) const;
  void setString(const std::string& key, std::optional<std::string> value);

  // An object property of exactly class T; nothing when absent or of another class.
  template <class T>
  std::optional<T> objectForKey(const std::string& key) const {
    const auto* fields = objectFields(key, T::kArchiveClassName);
    if (!fields) return std::nullopt;
    return T::decode(archive::KeyedUnarchiver::over(*fields));
  }
  // An object property of any INObject class, read as the base object (what a
  // host needs to show a choice without knowing its class).
  std::optional<INObject> anyObjectForKey(const std::string& key) const;
  template <class T>
  void setObject(const std::string& key, const std::optional<T>& object) {
    if (!object) return setValue(key, std::nullopt);
    archive::KeyedArchiver archiver;
    object->encode(archiver);
    setObjectFields(key, object->archiveClassName(), archiver.fields());
  }

  // The stored form: a keyed archive of the class name and properties.
  plist::Bytes archivedData() const;
  // The intent of class T from its stored form; nothing for another class or
  // bytes that are no archive.
  template <class T>
  static std::optional<T> unarchived(const plist::Bytes& bytes) {
    auto fields = archive::unarchiveFields(bytes, T::kArchiveClassName);
    if (!fields) return std::nullopt;
    T intent;
    static_cast<INIntent&>(intent).properties_ = std::move(*fields);
    return intent;
  }

  // <ToggleProtectionWidgetIntent instance=<WidgetInstance ...>>
  std::string debugDescription() const;

  bool operator==(const INIntent&) const = default;

 private:
  // The stored fields of an object property (of that class, unless empty).
  const plist::Dictionary* objectFields(const std::string& key, std::string_view className) const;
  void setObjectFields(const std::string& key, const std::string& className,
                       const plist::Dictionary& fields);

  std::string className_;
  plist::Dictionary properties_;
};

}  // namespace quib::platform::intents
