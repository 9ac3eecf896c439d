#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/cloud/key_value_store.hpp"
#include "platform/runtime/tasks.hpp"
#include "settings/key.hpp"
#include "settings/lock.hpp"
#include "settings/observation.hpp"
#include "settings/task_queue.hpp"

namespace Defaults {

using DefaultsKeyValueStore = quib::platform::cloud::KeyValueStore;

// The time stamp every write of the running synchronisation step carries:
// bound on the step's thread while its code runs, absent elsewhere.
std::optional<Date> currentSyncTime();

// Keeps chosen keys in step between their local suite and a remote store.
// Every entry carries a time stamp on both sides and the newer side wins; the
// work runs on one serial queue, one step at a time.
class iCloudSynchronizer : public std::enable_shared_from_this<iCloudSynchronizer> {
 public:
  enum class DataSource { local, remote };
  static constexpr const char* defaultsSyncKey = "__DEFAULTS__synchronizeTimestamp";

  // Subscribes to the store's notices and synchronises it once.
  static std::shared_ptr<iCloudSynchronizer> make(
      std::shared_ptr<DefaultsKeyValueStore> remoteStorage);
  ~iCloudSynchronizer();
  iCloudSynchronizer(const iCloudSynchronizer&) = delete;
  iCloudSynchronizer& operator=(const iCloudSynchronizer&) = delete;

  void add(const std::vector<CloudKey>& keys);
  void remove(const std::vector<_AnyKey>& keys);
  void removeAll();
  std::vector<_AnyKey> keys() const;

  // Queues a step for each key (every synchronised key when none are given),
  // from the given source or else the one the time stamps decide.
  void syncWithoutWaiting(const std::vector<_AnyKey>& keys = {},
                          std::optional<DataSource> source = std::nullopt);
  // Returns when every step queued before the call has finished.
  quib::platform::runtime::Awaitable<void> sync();
  void waitUntilSynced();

  std::optional<DataSource> dataSource(const _AnyKey& key) const;
  // The external-change notice of the remote store.
  void handleStoreNotice(const quib::platform::cloud::StoreNotice& notice);
  // The application comes to the foreground: exchange with the remote side.
  void willEnterForeground();

  DefaultsKeyValueStore& remoteStorage() const { return *remoteStorage_; }

 private:
  explicit iCloudSynchronizer(std::shared_ptr<DefaultsKeyValueStore> remoteStorage);
  void start();
  std::optional<CloudKey> findKey(const SuitePtr& suite, const std::string& name) const;
  bool isRemoteSyncing(const _AnyKey& key) const;
  void enqueue(const CloudKey& key, DataSource source, bool stampFirst);
  void localKeyChanged(const SuiteKeyPair& pair);
  std::optional<Date> remoteTimestamp(const std::string& name) const;
  static std::optional<Date> localTimestamp(const _AnyKey& key);

  quib::platform::runtime::Awaitable<void> step(CloudKey key, DataSource source, bool stampFirst);
  void push(const CloudKey& key, std::optional<Date> syncTime);
  quib::platform::runtime::Awaitable<void> pull(CloudKey key, std::optional<Date> syncTime);

  std::shared_ptr<DefaultsKeyValueStore> remoteStorage_;
  TaskQueue backgroundQueue_{TaskQueue::Priority::utility};
  _DefaultsAtomic<std::vector<CloudKey>> _keys;
  _DefaultsAtomic<std::vector<_AnyKey>> _remoteSyncingKeys;
  mutable std::mutex monitorMutex_;
  std::shared_ptr<CompositeDefaultsObservation> localKeysMonitor_;
};

// The process-wide synchronisation of settings.
namespace iCloud {

// While set, every step writes its debug lines to the log.
inline std::atomic<bool> isDebug{false};

// The synchroniser, made on first use with the store chosen in the data home
// (nothing is exchanged when synchronisation is off). Keys created with their
// cloud flag join it as soon as it exists.
std::shared_ptr<iCloudSynchronizer> synchronizer();
// Replaces the synchroniser by one on this store; the keys carry over.
void setRemoteStorage(std::shared_ptr<DefaultsKeyValueStore> store);

void add(const std::vector<CloudKey>& keys);
template <class... Keys>
requires(sizeof...(Keys) > 0 &&
         (std::derived_from<Keys, _AnyKey> && ...)) void add(const Keys&... keys) {
  add(std::vector<CloudKey>{keys.cloudKey()...});
}
void remove(const std::vector<_AnyKey>& keys);
template <class... Keys>
requires(sizeof...(Keys) > 0 &&
         (std::derived_from<Keys, _AnyKey> && ...)) void remove(const Keys&... keys) {
  remove(std::vector<_AnyKey>{_AnyKey(keys.name(), keys.suite())...});
}
void removeAll();
std::vector<_AnyKey> keys();

// Sees a value pulled from the store before it is written into the local
// suite (on the main actor, the sync time bound), so that what an application
// keeps beside the key follows it first and no reader finds the two apart (the
// server list beside its mirror). False refuses the value: the local suite
// keeps what it had. One per key; a null adopter removes it.
using PullAdopter = std::function<bool(const _AnyKey& key, const StoredForm& value)>;
void setPullAdopter(const _AnyKey& key, PullAdopter adopter);
// Queues a step for every synchronised key.
void syncAll();
quib::platform::runtime::Awaitable<void> waitForSyncCompletion();
void willEnterForeground();

}  // namespace iCloud

// The text of a stored form for a debug line, with passwords, tokens and
// header values hidden.
std::string describeForLog(const StoredForm& value);

}  // namespace Defaults
