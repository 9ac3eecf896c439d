#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/plist/value.hpp"

namespace quib::platform::cloud {

// The notice a store sends when another device changed entries: its name and
// its user information, which lists the changed entry names (texts) under
// kChangedKeysKey.
struct StoreNotice {
  std::string name;
  std::optional<plist::Dictionary> userInfo;
};
inline constexpr const char* kDidChangeExternallyNotification =
    "NSUbiquitousKeyValueStoreDidChangeExternallyNotification";
inline constexpr const char* kChangedKeysKey = "NSUbiquitousKeyValueStoreChangedKeysKey";

StoreNotice changedExternally(const std::vector<std::string>& names);

// A key-value store shared between devices. Reads and writes act on what this
// device holds at once; synchronize() exchanges with the other side when it
// can. Entry values are stored forms.
class KeyValueStore {
 public:
  using NoticeHandler = std::function<void(const StoreNotice&)>;

  virtual ~KeyValueStore() = default;
  virtual std::optional<plist::Value> object(const std::string& key) = 0;
  virtual void set(const std::string& key, const plist::Value& value) = 0;
  virtual void removeObject(const std::string& key) = 0;
  virtual void synchronize() = 0;

  // Where external-change notices go, from any thread; nullptr stops them.
  virtual void setNoticeHandler(NoticeHandler handler) = 0;
  // Waits until the store holds what the other side had when it became
  // reachable (at once for a store without a separate remote side).
  virtual bool waitUntilReady(std::chrono::milliseconds) { return true; }
  // Waits until every write made so far has reached the other side, or the
  // time is up; returns whether it did.
  virtual bool waitUntilSent(std::chrono::milliseconds timeout) = 0;
  // Says which store this is, for people ("folder /path", "redis host:port");
  // never a password.
  virtual std::string description() const = 0;
};

}  // namespace quib::platform::cloud
