/*
 * Keeps an intent's properties in one plist dictionary by name and reads them back by type. Each
 * typed getter goes through valueForKey and gives nothing when the stored value has another type.
 * An object property is held as a nested dictionary of a class name and its encoded fields.
 * objectFields checks that shape, and the class, before any decoder sees the fields. archivedData
 * hands the class name and the whole dictionary to the archiver, and debugDescription walks the
 * properties, showing object-shaped ones through INObject.
 */
#include "platform/intents/in_intent.hpp"

#include "platform/intents/in_object_collection.hpp"

namespace quib::platform::intents {
namespace {
// How an object property is held among the intent's properties.
constexpr const char* kClassKey = "$class";
constexpr const char* kFieldsKey = "$fields";
}  // namespace

std::optional<plist::Value> INIntent::valueForKey(const std::string& key) const {
  // Returns a copy of the stored value, so callers cannot change the intent through it.
  if (auto it = properties_.find(key); it != properties_.end()) return it->second;
  return std::nullopt;
}

// An empty optional erases the entry, so a later read gives nothing, the same as a key never set.
void INIntent::setValue(const std::string& key, std::optional<plist::Value> value) {
  if (value) {
    properties_[key] = std::move(*value);
  } else {
    properties_.erase(key);
  }
}

std::optional<bool> INIntent::boolForKey(const std::string& key) const {
  const auto v = valueForKey(key);
  if (!v) return std::nullopt;
  if (const auto* b = v->getIf<bool>()) return *b;
  // Flags held as number objects: 0 and 1 are the only numbers that mean one.
  if (const auto n = v->asInt64(); n && (*n == 0 || *n == 1)) return *n == 1;
  return std::nullopt;
}

void INIntent::setBool(const std::string& key, std::optional<bool> value) {
  setValue(key, value ? std::optional<plist::Value>(*value) : std::nullopt);
}

std::optional<std::int64_t> INIntent::integerForKey(const std::string& key) const {
  const auto v = valueForKey(key);
  if (!v) return std::nullopt;
  // Which stored values count as integers is left to asInt64; whatever it refuses reads as absent.
  return v->asInt64();
}

void INIntent::setInteger(const std::string& key, std::optional<std::int64_t> value) {
  setValue(key, value ? std::optional<plist::Value>(*value) : std::nullopt);
}

std::optional<std::string> INIntent::stringForKey(const std::string& key) const {
  const auto v = valueForKey(key);
  if (!v) return std::nullopt;
  // Only a stored string counts: a number or bool under this key reads as absent, never as text.
  if (const auto* s = v->getIf<std::string>()) return *s;
  return std::nullopt;
}

void INIntent::setString(const std::string& key, std::optional<std::string> value) {
  setValue(key, value ? std::optional<plist::Value>(std::move(*value)) : std::nullopt);
}

const plist::Dictionary* INIntent::objectFields(const std::string& key,
                                                std::string_view className) const {
  // Every shape check below ends in nullptr rather than an error. For example, a property stored
  // with class "WidgetInstance" and asked for as "INObject" gives nullptr here.
  const auto it = properties_.find(key);
  if (it == properties_.end()) return nullptr;
  const auto* dict = it->second.getIf<plist::Dictionary>();
  if (!dict) return nullptr;
  const auto cls = dict->find(kClassKey);
  const auto fields = dict->find(kFieldsKey);
  if (cls == dict->end() || fields == dict->end()) return nullptr;
  const auto* name = cls->second.getIf<std::string>();
  const auto* values = fields->second.getIf<plist::Dictionary>();
  if (!name || !values) return nullptr;
  // An empty className, as anyObjectForKey passes, accepts an object of any class.
  if (!className.empty() && *name != className) return nullptr;
  return values;
}

void INIntent::setObjectFields(const std::string& key, const std::string& className,
                               const plist::Dictionary& fields) {
  // Replaces whatever was under the key, including a plain value of another type.
  properties_[key] = plist::Dictionary{{kClassKey, className}, {kFieldsKey, fields}};
}

std::optional<INObject> INIntent::anyObjectForKey(const std::string& key) const {
  const auto* fields = objectFields(key, {});
  if (!fields) return std::nullopt;
  // objectFields has just confirmed that this entry is a dictionary whose class entry is a string,
  // so these lookups find what they expect.
  const auto& dict = *properties_.at(key).getIf<plist::Dictionary>();
  // Keeps the stored class name, so the object still says what it is.
  INObject object(*dict.at(kClassKey).getIf<std::string>(), std::nullopt, "", std::nullopt);
  // decodeInto overwrites the empty display text, or gives nothing when the fields do not decode.
  return INObject::decodeInto(std::move(object), archive::KeyedUnarchiver::over(*fields));
}

plist::Bytes INIntent::archivedData() const {
  return archive::archive(className_, properties_);
}

std::string INIntent::debugDescription() const {
  std::string out = "<" + className_;
  for (const auto& [key, value] : properties_) {
    out += " " + key + "=";
    // An object property whose fields fail to decode falls back to the plist value's own
    // description.
    if (const auto object = anyObjectForKey(key)) {
      out += object->debugDescription();
    } else {
      out += value.debugDescription();
    }
  }
  return out + ">";
}

}  // namespace quib::platform::intents
