#pragma once

#include <boost/describe/enum.hpp>
#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/key_value_store.hpp"

namespace quib::platform::cloud {

// Which store settings are kept in step through: the user's choice, itself a
// setting ("cloudStore") of the data home's standard suite. A Redis password
// is never part of it: it comes from the named file, or else from the
// environment variable QUIB_REDIS_PASSWORD.
struct StoreChoice {
  enum class Kind { off, folder, redis };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, off, folder, redis)
  Kind kind = Kind::off;
  std::string location;      // the folder, or the Redis URL
  std::string passwordFile;  // Redis only; empty: the environment variable
  bool operator==(const StoreChoice&) const = default;
};

inline constexpr const char* kStoreChoiceKey = "cloudStore";
inline constexpr const char* kRedisPasswordVariable = "QUIB_REDIS_PASSWORD";

// An unreadable or unknown choice reads as off.
StoreChoice readStoreChoice();
void writeStoreChoice(const StoreChoice& choice);

// The store of a choice. Throws CloudStoreError when it cannot be used.
std::shared_ptr<KeyValueStore> openStore(const StoreChoice& choice);
// The chosen store; when it cannot be opened, the off store (nothing is
// exchanged) and the reason on the log.
std::shared_ptr<KeyValueStore> openChosenStore();

// Synchronisation switched off: holds nothing, drops every write.
class OffStore : public KeyValueStore {
 public:
  std::optional<plist::Value> object(const std::string&) override { return std::nullopt; }
  void set(const std::string&, const plist::Value&) override {}
  void removeObject(const std::string&) override {}
  void synchronize() override {}
  void setNoticeHandler(NoticeHandler) override {}
  bool waitUntilSent(std::chrono::milliseconds) override { return true; }
  std::string description() const override { return "off"; }
};

}  // namespace quib::platform::cloud
