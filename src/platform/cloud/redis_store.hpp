#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/cloud/key_value_store.hpp"
#include "platform/cloud/redis_address.hpp"

namespace quib::platform::cloud {

// A store on a Redis server, for machines that share one. Entries live under
// the address's key prefix as binary property lists; every write also
// publishes the entry's name on the address's channel, and a subscription to
// that channel tells this store what other machines changed (keyspace
// notifications may be off on the server).
//
// Reads and writes act on the store's copy at once; a background connection
// (its own Asio thread, the protocol through hiredis's command formatter and
// reply reader) sends the writes in order and keeps the copy current. A
// dropped connection is retried with back-off and resubscribed; writes made
// meanwhile wait and go out, in order, once it is back, and the copy is
// reloaded then (what changed meanwhile is announced).
class RedisStore : public KeyValueStore {
 public:
  static constexpr std::size_t kMaxEntryBytes = 16u << 20;

  // The password comes from `passwordFile` when given (a regular file only its
  // owner can read, at most 4 KiB; one trailing line break is dropped), else
  // from QUIB_REDIS_PASSWORD, else there is none. Throws CloudStoreError for
  // an unusable URL or password file; an unreachable server is not an error.
  static std::shared_ptr<RedisStore> open(const std::string& url,
                                          const std::string& passwordFile = {});
  static std::optional<std::string> readPassword(const std::string& passwordFile);

  RedisStore(RedisAddress address, std::optional<std::string> password);
  ~RedisStore() override;
  RedisStore(const RedisStore&) = delete;
  RedisStore& operator=(const RedisStore&) = delete;

  std::optional<plist::Value> object(const std::string& key) override;
  void set(const std::string& key, const plist::Value& value) override;
  void removeObject(const std::string& key) override;
  void synchronize() override;
  void setNoticeHandler(NoticeHandler handler) override;
  bool waitUntilReady(std::chrono::milliseconds timeout) override;
  bool waitUntilSent(std::chrono::milliseconds timeout) override;
  std::string description() const override;

  // The last connection problem, for people (never holds the password).
  std::string lastError() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::platform::cloud
