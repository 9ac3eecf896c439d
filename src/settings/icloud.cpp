/*
 * Keeps selected settings keys in step between their local suite and a remote key-value store,
 * with a time stamp on each side and the newer side winning. Keys join through add, which also
 * starts observing their local entry. Local changes, external-change notices from the store and
 * explicit syncs each become a step on one serial background queue. A step either pushes the local
 * value to the store as a [date, value] array, or pulls that array and writes it back on the main
 * actor, through an optional per-key adopter. Thread-local state binds the step's time and marks
 * the pull's own write, so that neither is echoed back as a new change.
 */
#include "settings/icloud.hpp"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "platform/cloud/configuration.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"

namespace asio = boost::asio;
using quib::platform::Clock;
using quib::platform::cloud::StoreNotice;
using quib::platform::runtime::Awaitable;

namespace Defaults {

namespace {

// Bound only inside a SyncTimeScope; handleStoreNotice ignores store notices that arrive on a
// thread where it is set, so the notices a step's own writes raise there queue no further steps.
thread_local std::optional<Date> tCurrentSyncTime;
// Set on the main actor while a pull writes the local suite: the notices of
// that write arrive synchronously on this thread, and only they are the
// pull's own. A write another thread makes meanwhile is a local change.
thread_local bool tWritingPulledValue = false;

// Binds the current sync time on this thread for one stretch of a step.
class SyncTimeScope {
 public:
  // Saving the outer value and restoring it in the destructor lets scopes nest on one thread.
  explicit SyncTimeScope(std::optional<Date> time) : previous_(tCurrentSyncTime) {
    tCurrentSyncTime = time;
  }
  ~SyncTimeScope() { tCurrentSyncTime = previous_; }
  SyncTimeScope(const SyncTimeScope&) = delete;
  SyncTimeScope& operator=(const SyncTimeScope&) = delete;

 private:
  std::optional<Date> previous_;
};

void debugLine(const std::string& message) {
  if (!iCloud::isDebug) return;
  quib::platform::log::debugPrint("[Defaults.iCloud] " + message);
}

const char* sourceText(iCloudSynchronizer::DataSource source) {
  return source == iCloudSynchronizer::DataSource::local ? "from local" : "from remote";
}

bool sameKey(const _AnyKey& a, const _AnyKey& b) {
  return a == b;
}

// ---- Keeping secrets out of debug lines -------------------------------------------

bool secretName(std::string name) {
  // Lowercased so the match ignores case, and matched as a substring: "apiToken" and "HTTPHeaders"
  // both count as secret.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const char* word : {"password", "secret", "token", "authorization", "headers"}) {
    if (name.find(word) != std::string::npos) return true;
  }
  return false;
}

// A member with a secret name is replaced whole by the text "<redacted>" and is not descended
// into; every other member and each array element is searched recursively.
void redactJson(boost::json::value& value) {
  if (auto* object = value.if_object()) {
    for (auto& member : *object) {
      if (secretName(std::string(member.key()))) {
        member.value() = "<redacted>";
      } else {
        redactJson(member.value());
      }
    }
  } else if (auto* array = value.if_array()) {
    for (auto& element : *array) redactJson(element);
  }
}

StoredForm redacted(const StoredForm& value) {
  using namespace quib::platform::plist;
  if (const auto* text = value.getIf<std::string>()) {
    // Records are stored as JSON text: hide their secret members.
    boost::system::error_code ec;
    auto json = boost::json::parse(*text, ec);
    // Text that fails to parse, or parses to a scalar such as "hello" or "42", is returned
    // unchanged.
    if (ec || !(json.is_object() || json.is_array())) return value;
    redactJson(json);
    return StoredForm(boost::json::serialize(json));
  }
  // Arrays and dictionaries are copied element by element, and a dictionary key is judged like a
  // JSON member name; any other form comes back as it is.
  if (const auto* array = value.getIf<Array>()) {
    Array copy;
    for (const auto& element : *array) copy.push_back(redacted(element));
    return StoredForm(std::move(copy));
  }
  if (const auto* dictionary = value.getIf<Dictionary>()) {
    Dictionary copy;
    for (const auto& [key, element] : *dictionary) {
      copy.emplace(key, secretName(key) ? StoredForm("<redacted>") : redacted(element));
    }
    return StoredForm(std::move(copy));
  }
  return value;
}

// When each key was last pushed and pulled, for `quib cloud status`.
void recordSync(const _AnyKey& key, const char* what, Date when) {
  // The history lives in the standard suite under "cloudSyncHistory", keyed by "<suite name>/<key
  // name>": a push at time T of key "servers" in suite "app" sets history["app/servers"]["push"] =
  // T. A stored value of the wrong shape is replaced by a fresh dictionary.
  try {
    Suite::standard()->update(
        "cloudSyncHistory", [&](std::optional<StoredForm> stored) -> std::optional<StoredForm> {
          quib::platform::plist::Dictionary history;
          if (stored && stored->is<quib::platform::plist::Dictionary>()) {
            history = *stored->getIf<quib::platform::plist::Dictionary>();
          }
          auto& entry = history[key.suite()->name() + "/" + key.name()];
          if (!entry.is<quib::platform::plist::Dictionary>()) {
            entry = quib::platform::plist::Dictionary{};
          }
          (*entry.getIf<quib::platform::plist::Dictionary>())[what] = StoredForm(when);
          return StoredForm(std::move(history));
        });
  } catch (const std::exception&) {
    // The history is for people; a step never fails over it.
  }
}

std::optional<Date> storedStamp(const _AnyKey& key) {
  try {
    // The local stamp sits in the key's own suite, under the key's name followed by
    // defaultsSyncKey; a missing entry, a non-date value or a throwing read all give no stamp.
    const auto stamp = key.suite()->object(key.name() + iCloudSynchronizer::defaultsSyncKey);
    if (stamp) {
      if (const auto* date = stamp->getIf<Date>()) return *date;
    }
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

// At most one adopter per key, because setPullAdopter erases any earlier one before adding.
struct Adopters {
  std::mutex mutex;
  std::vector<std::pair<_AnyKey, iCloud::PullAdopter>> byKey;
};
Adopters& adopters() {
  static Adopters state;
  return state;
}

// Returns a copy, so the adopter is called after the mutex is released; an empty function means
// the key has none.
iCloud::PullAdopter adopterFor(const _AnyKey& key) {
  auto& state = adopters();
  std::lock_guard lock(state.mutex);
  for (const auto& [known, adopter] : state.byKey) {
    if (known == key) return adopter;
  }
  return nullptr;
}

}  // namespace

std::string describeForLog(const StoredForm& value) {
  // Redacts first, so secret members are hidden before the value is formatted.
  return redacted(value).debugDescription();
}

std::optional<Date> currentSyncTime() {
  return tCurrentSyncTime;
}

// ---- The synchroniser ---------------------------------------------------------------

std::shared_ptr<iCloudSynchronizer> iCloudSynchronizer::make(
    std::shared_ptr<DefaultsKeyValueStore> remoteStorage) {
  // The constructor is private and start runs only afterwards, because weak_from_this yields an
  // empty pointer until a shared_ptr owns the object.
  std::shared_ptr<iCloudSynchronizer> synchronizer(
      new iCloudSynchronizer(std::move(remoteStorage)));
  synchronizer->start();
  return synchronizer;
}

iCloudSynchronizer::iCloudSynchronizer(std::shared_ptr<DefaultsKeyValueStore> remoteStorage)
    : remoteStorage_(std::move(remoteStorage)) {}

void iCloudSynchronizer::start() {
  std::weak_ptr<iCloudSynchronizer> weak = weak_from_this();
  // A weak capture: the store's handler does not keep the synchroniser alive, and notices arriving
  // after it is gone are dropped.
  remoteStorage_->setNoticeHandler([weak](const StoreNotice& notice) {
    if (const auto self = weak.lock()) self->handleStoreNotice(notice);
  });
  remoteStorage_->synchronize();
}

iCloudSynchronizer::~iCloudSynchronizer() {
  // The handler is cleared first so that no notice reaches the object being destroyed. Queued
  // operations hold only weak pointers, which no longer lock here, so any steps still pending do
  // nothing.
  remoteStorage_->setNoticeHandler(nullptr);
  removeAll();
  backgroundQueue_.finish();
}

std::vector<_AnyKey> iCloudSynchronizer::keys() const {
  std::vector<_AnyKey> result;
  for (const auto& key : _keys.get()) result.push_back(key.key);
  return result;
}

std::optional<CloudKey> iCloudSynchronizer::findKey(const SuitePtr& suite,
                                                    const std::string& name) const {
  for (const auto& key : _keys.get()) {
    if (key.key.name() == name && key.key.suite() == suite) return key;
  }
  return std::nullopt;
}

bool iCloudSynchronizer::isRemoteSyncing(const _AnyKey& key) const {
  const auto syncing = _remoteSyncingKeys.get();
  return std::any_of(syncing.begin(), syncing.end(),
                     [&](const _AnyKey& other) { return sameKey(other, key); });
}

void iCloudSynchronizer::add(const std::vector<CloudKey>& keys) {
  for (const auto& key : keys) {
    // The duplicate check and the insert happen in one modify call. A key already known is skipped
    // entirely: it gets no second observation and no sync.
    const bool inserted = _keys.modify([&](std::vector<CloudKey>& known) {
      for (const auto& existing : known) {
        if (sameKey(existing.key, key.key)) return false;
      }
      known.push_back(key);
      return true;
    });
    if (!inserted) continue;

    std::shared_ptr<DefaultsObservation> added;
    {
      std::lock_guard lock(monitorMutex_);
      // The composite observation is made once, on the first key, with a weak capture of the
      // synchroniser; later keys are added to it.
      if (!localKeysMonitor_) {
        std::weak_ptr<iCloudSynchronizer> weak = weak_from_this();
        localKeysMonitor_ = std::make_shared<CompositeDefaultsObservation>(
            [weak](const SuiteKeyPair& pair, const BaseChange&) {
              if (const auto self = weak.lock()) self->localKeyChanged(pair);
            });
      }
      added = localKeysMonitor_->add(key.key.suite(), key.key.name());
    }
    // Observation starts outside monitorMutex_, on the observation that add returned.
    if (added) added->beginObserving({});

    // A key at its default only pulls when the remote stamp is newer. A changed key goes by the
    // stamps, and when neither side has a stamp syncWithoutWaiting drops it, so it is not pushed
    // either.
    if (key.isDefaultValue()) {
      // A local default never overwrites the cloud.
      if (dataSource(key.key) == DataSource::remote) enqueue(key, DataSource::remote, false);
    } else {
      syncWithoutWaiting({key.key});
    }
  }
}

void iCloudSynchronizer::remove(const std::vector<_AnyKey>& keys) {
  for (const auto& key : keys) {
    // Removal drops only the key and its observation; the remote entry and both stamps stay.
    _keys.modify([&](std::vector<CloudKey>& known) {
      std::erase_if(known, [&](const CloudKey& k) { return sameKey(k.key, key); });
    });
    std::shared_ptr<DefaultsObservation> removed;
    {
      std::lock_guard lock(monitorMutex_);
      if (localKeysMonitor_) removed = localKeysMonitor_->remove(key.suite(), key.name());
    }
    if (removed) removed->endObserving();
  }
}

void iCloudSynchronizer::removeAll() {
  // The monitor is copied under the lock and worked on outside it; it stays in localKeysMonitor_,
  // so a later add reuses it.
  std::shared_ptr<CompositeDefaultsObservation> monitor;
  {
    std::lock_guard lock(monitorMutex_);
    monitor = localKeysMonitor_;
  }
  if (monitor) {
    monitor->endObserving();
    for (const auto& observation : monitor->observations()) {
      const auto suite = observation->suite();
      monitor->remove(suite, observation->name());
    }
  }
  _keys.set({});
  _remoteSyncingKeys.set({});
}

std::optional<Date> iCloudSynchronizer::remoteTimestamp(const std::string& name) const {
  std::optional<StoredForm> entry;
  try {
    // The remote entry has the shape [date, stored form] and the stamp is its first element. A
    // throwing read, a missing entry, an empty or non-array value, or a first element that is not
    // a date all give no stamp.
    entry = remoteStorage_->object(name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!entry) return std::nullopt;
  const auto* list = entry->getIf<quib::platform::plist::Array>();
  if (!list || list->empty()) return std::nullopt;
  if (const auto* date = (*list)[0].getIf<Date>()) return *date;
  return std::nullopt;
}

std::optional<Date> iCloudSynchronizer::localTimestamp(const _AnyKey& key) {
  return storedStamp(key);
}

std::optional<iCloudSynchronizer::DataSource> iCloudSynchronizer::dataSource(
    const _AnyKey& key) const {
  const auto remote = remoteTimestamp(key.name());
  const auto local = localTimestamp(key);
  // Local wins only when strictly newer: equal stamps of 10:00:05 on both sides choose remote.
  // With one side stamped that side is chosen; with neither there is no source.
  if (remote && local) return *local > *remote ? DataSource::local : DataSource::remote;
  if (remote) return DataSource::remote;
  if (local) return DataSource::local;
  return std::nullopt;
}

void iCloudSynchronizer::syncWithoutWaiting(const std::vector<_AnyKey>& keys,
                                            std::optional<DataSource> source) {
  std::vector<CloudKey> chosen;
  const auto known = _keys.get();
  // No keys means every known key. A key that is not known is still synced, with an isDefaultValue
  // that always answers false.
  if (keys.empty()) {
    chosen = known;
  } else {
    for (const auto& key : keys) {
      const auto it = std::find_if(known.begin(), known.end(),
                                   [&](const CloudKey& k) { return sameKey(k.key, key); });
      chosen.push_back(it != known.end() ? *it : CloudKey{key, [] { return false; }});
    }
  }
  for (const auto& key : chosen) {
    // A given source applies to every chosen key and skips the stamp comparison.
    const auto decided = source ? source : dataSource(key.key);
    if (!decided) {
      debugLine("Aborting key '" + key.key.name() + "' ");
      continue;
    }
    enqueue(key, *decided, false);
  }
}

void iCloudSynchronizer::enqueue(const CloudKey& key, DataSource source, bool stampFirst) {
  std::weak_ptr<iCloudSynchronizer> weak = weak_from_this();
  // The operation holds a copy of the key and a weak pointer; if the synchroniser is gone when it
  // runs, nothing happens.
  backgroundQueue_.add(TaskQueue::Operation([weak, key, source, stampFirst]() -> Awaitable<void> {
    if (const auto self = weak.lock()) co_await self->step(key, source, stampFirst);
  }));
}

Awaitable<void> iCloudSynchronizer::sync() {
  // Awaits the queue's drain without blocking; waitUntilSynced below blocks the calling thread
  // instead.
  co_await backgroundQueue_.drain();
}

void iCloudSynchronizer::waitUntilSynced() {
  backgroundQueue_.waitUntilDrained();
}

Awaitable<void> iCloudSynchronizer::step(CloudKey key, DataSource source, bool stampFirst) {
  // One time per step: it becomes the local stamp, the pushed stamp and the stamp a pull writes.
  const Date syncTime = Clock::now();
  {
    // The scope ends before the co_await below, so that no thread-local binding is held across the
    // suspension while other work can run on this thread.
    SyncTimeScope scope(syncTime);
    try {
      // stampFirst, which is set for local changes, writes a fresh local stamp at syncTime, so the
      // local side is the newer one before the push.
      if (stampFirst) key.key.suite()->set(key.key.name() + defaultsSyncKey, StoredForm(syncTime));
    } catch (const std::exception&) {
      co_return;  // the local suite cannot be written: nothing to push from
    }
    debugLine("Try synchronizing key '" + key.key.name() + "' " + sourceText(source));
    if (source == DataSource::local) push(key, currentSyncTime());
  }
  // pull gets syncTime directly because the binding has ended; the scope after it rebinds the time
  // only for the final debug line.
  if (source == DataSource::remote) co_await pull(key, syncTime);
  SyncTimeScope scope(syncTime);
  debugLine("Complete synchronization key '" + key.key.name() + "' " + sourceText(source));
}

void iCloudSynchronizer::push(const CloudKey& key, std::optional<Date> syncTime) {
  const auto& name = key.key.name();
  try {
    // A present local value goes up as [syncTime, value], for example [T, "dark"]. An absent
    // value, or a missing syncTime, removes the remote entry. The store is asked to synchronize
    // after either change.
    const auto local = key.key.suite()->storedObject(name);
    if (local && syncTime) {
      debugLine("Synchronizing key '" + name + "' with value " + describeForLog(*local) + " " +
                sourceText(DataSource::local));
      remoteStorage_->set(name,
                          StoredForm(quib::platform::plist::Array{StoredForm(*syncTime), *local}));
      remoteStorage_->synchronize();
    } else {
      debugLine("Synchronizing key '" + name + "' with value nil " + sourceText(DataSource::local));
      remoteStorage_->removeObject(name);
      remoteStorage_->synchronize();
    }
    // History is recorded only when a time is known and the remote write did not throw.
    if (syncTime) recordSync(key.key, "push", *syncTime);
  } catch (const std::exception&) {
    // A step never throws; the next local change or sync tries again.
  }
}

namespace {
// The pull's write into the local suite, run on the main actor. A plain
// coroutine with its arguments by value: nothing in its frame refers outside.
Awaitable<void> writePulled(CloudKey key, StoredForm value, Date remoteStamp, Date time) {
  // Binds the time on the main actor's thread as well, so the adopter runs with it and store
  // notices raised here are ignored.
  SyncTimeScope scope(time);
  // The step chose the remote side earlier; a local change made since (by
  // another process, or while nothing synchronised) is newer and stays.
  if (const auto local = storedStamp(key.key); local && *local > remoteStamp) {
    debugLine("Keeping key '" + key.key.name() + "': the local value is newer");
    co_return;
  }
  const auto suite = key.key.suite();
  std::optional<StoredForm> before;
  try {
    // The value before adoption, used later to tell whether someone else wrote the entry
    // meanwhile.
    before = suite->storedObject(key.key.name());
  } catch (const std::exception&) {
    co_return;  // left for the next step
  }
  if (const auto adopter = adopterFor(key.key)) {
    bool adopted = false;
    try {
      // An adopter that throws counts as refusing, and a refusal writes neither value nor stamp.
      adopted = adopter(key.key, value);
    } catch (const std::exception&) {
      adopted = false;
    }
    if (!adopted) {
      debugLine("Refusing key '" + key.key.name() + "' with value " + describeForLog(value) + " " +
                sourceText(iCloudSynchronizer::DataSource::remote));
      co_return;
    }
  }
  debugLine("Synchronizing key '" + key.key.name() + "' with value " + describeForLog(value) + " " +
            sourceText(iCloudSynchronizer::DataSource::remote));
  // The adoption may have let a local write in (another process storing a
  // server the moment the adopted list was stored, and bringing the entry in
  // step with it): that newer value stays and goes out with its own push,
  // rather than being overwritten with the pulled one.
  struct WrittenMeanwhile {};
  // Marks the write so that localKeyChanged skips the notices it raises synchronously on this
  // thread. The flag is cleared after every path below, since both catch clauses swallow their
  // exceptions.
  tWritingPulledValue = true;
  try {
    suite->update(key.key.name(), [&](std::optional<StoredForm> current) {
      // The write goes ahead when the entry still holds its earlier value or already holds the
      // pulled one. With before "A" and pulled "B", a current "A" or "B" becomes "B", while a
      // current "C" throws out of update and is caught below, skipping stamp and history.
      if (current != before && current != value) throw WrittenMeanwhile{};
      return std::optional<StoredForm>(value);
    });
    // The local stamp is the step's time, not the remote stamp.
    suite->set(key.key.name() + iCloudSynchronizer::defaultsSyncKey, StoredForm(time));
    recordSync(key.key, "pull", time);
  } catch (const WrittenMeanwhile&) {
    debugLine("Keeping key '" + key.key.name() + "': written locally during the adoption");
  } catch (const std::exception&) {
    // Left for the next step; the local suite keeps what it had.
  }
  tWritingPulledValue = false;
  co_return;
}
}  // namespace

Awaitable<void> iCloudSynchronizer::pull(CloudKey key, std::optional<Date> syncTime) {
  // The key is listed as remote-syncing for the whole pull, including the write, so that
  // localKeyChanged can tell the pull's own write apart.
  _remoteSyncingKeys.modify([&](std::vector<_AnyKey>& syncing) { syncing.push_back(key.key); });
  std::optional<StoredForm> entry;
  try {
    entry = remoteStorage_->object(key.key.name());
  } catch (const std::exception&) {
    entry.reset();
  }
  // Only [date, stored form] is ever copied into the local suite.
  std::optional<StoredForm> value;
  // Left default-constructed; it is read only when a value was found.
  Date remoteStamp;
  // Only an array of at least two elements that starts with a date is used. [T, "dark"] gives
  // stamp T and value "dark"; "dark" alone, or ["dark"], is ignored and nothing is written.
  if (entry && syncTime) {
    if (const auto* list = entry->getIf<quib::platform::plist::Array>();
        list && list->size() >= 2 && (*list)[0].is<Date>()) {
      remoteStamp = *(*list)[0].getIf<Date>();
      value = (*list)[1];
    }
  }
  if (value) {
    // The step waits for the write, so the monitor sees the key marked.
    co_await asio::co_spawn(quib::platform::runtime::mainActor(),
                            writePulled(key, *value, remoteStamp, *syncTime), asio::use_awaitable);
  }
  _remoteSyncingKeys.modify([&](std::vector<_AnyKey>& syncing) {
    // Erases one occurrence: the one pushed at the start of this pull.
    const auto it = std::find_if(syncing.begin(), syncing.end(),
                                 [&](const _AnyKey& k) { return sameKey(k, key.key); });
    if (it != syncing.end()) syncing.erase(it);
  });
}

void iCloudSynchronizer::localKeyChanged(const SuiteKeyPair& pair) {
  // The suite is held weakly; a suite already destroyed, or a key that is not synchronised, is
  // ignored.
  const auto suite = pair.suite.lock();
  if (!suite) return;
  const auto key = findKey(suite, pair.key);
  if (!key) return;
  // Skipped only for a write on the pulling thread to a key being pulled; every other change
  // queues a push that restamps first.
  if (tWritingPulledValue && isRemoteSyncing(key->key)) return;  // the pull's own write
  enqueue(*key, DataSource::local, true);
}

void iCloudSynchronizer::handleStoreNotice(const StoreNotice& notice) {
  using namespace quib::platform;
  // Only the external-change notice that carries a changed-keys list is handled; a single
  // non-string name drops the whole notice.
  if (notice.name != cloud::kDidChangeExternallyNotification || !notice.userInfo) return;
  const auto it = notice.userInfo->find(cloud::kChangedKeysKey);
  if (it == notice.userInfo->end()) return;
  const auto* names = it->second.getIf<plist::Array>();
  if (!names) return;
  std::vector<std::string> changed;
  for (const auto& name : *names) {
    const auto* text = name.getIf<std::string>();
    if (!text) return;
    changed.push_back(*text);
  }
  // Notices raised while a step's time is bound on this thread come from that step's own writes
  // and are ignored.
  if (currentSyncTime()) return;

  for (const auto& key : _keys.get()) {
    // Names are matched without their suite, so same-named keys in different suites are all
    // checked.
    if (std::find(changed.begin(), changed.end(), key.key.name()) == changed.end()) continue;
    const auto remote = remoteTimestamp(key.key.name());
    if (!remote) continue;
    const auto local = localTimestamp(key.key);
    // Pulls only when the remote stamp exists and the local one is absent or strictly older: local
    // 10:00 against remote 10:01 pulls, while equal stamps do not.
    if (local && !(*local < *remote)) continue;
    enqueue(key, DataSource::remote, false);
  }
}

void iCloudSynchronizer::willEnterForeground() {
  // Any failure here is ignored.
  try {
    remoteStorage_->synchronize();
  } catch (const std::exception&) {
  }
}

// ---- The process-wide synchroniser ------------------------------------------------

namespace iCloud {
namespace {
struct Shared {
  // The mutex guards the synchroniser pointer and the listening flag.
  std::mutex mutex;
  std::shared_ptr<iCloudSynchronizer> synchronizer;
  bool listening = false;
};
Shared& shared() {
  static Shared state;
  return state;
}
}  // namespace

std::shared_ptr<iCloudSynchronizer> synchronizer() {
  auto& state = shared();
  std::shared_ptr<iCloudSynchronizer> current;
  bool listen = false;
  {
    std::lock_guard lock(state.mutex);
    if (!state.synchronizer) {
      state.synchronizer = iCloudSynchronizer::make(quib::platform::cloud::openChosenStore());
    }
    current = state.synchronizer;
    // The exchange lets exactly one caller register the onAdd listener.
    listen = !std::exchange(state.listening, true);
  }
  // Registered outside the mutex: onAdd calls the listener at once for every key already in, and
  // the listener calls synchronizer(), which takes the mutex again. Because the listener calls
  // synchronizer() each time, later keys reach whichever synchroniser is current.
  if (listen) {
    // Keys made with their cloud flag join whichever synchroniser is current.
    CloudKeys::onAdd([](const CloudKey& key) { synchronizer()->add({key}); });
  }
  return current;
}

void setRemoteStorage(std::shared_ptr<DefaultsKeyValueStore> store) {
  auto& state = shared();
  // The new synchroniser is made and started outside the mutex, then swapped in.
  auto next = iCloudSynchronizer::make(std::move(store));
  std::shared_ptr<iCloudSynchronizer> previous;
  {
    std::lock_guard lock(state.mutex);
    previous = std::exchange(state.synchronizer, next);
  }
  std::vector<CloudKey> keys;
  if (previous) {
    // Keys are collected before removeAll empties the previous synchroniser. They are every
    // registered cloud key, re-added by hand since the listener fires only for new ones, plus keys
    // added only to the old synchroniser, whose default is taken to be "nothing stored".
    const auto names = previous->keys();
    previous->removeAll();
    for (const auto& key : CloudKeys::all()) keys.push_back(key);
    for (const auto& key : names) {
      if (!CloudKeys::contains(key)) {
        keys.push_back(CloudKey{key, [key] { return !key.suite()->storedObject(key.name()); }});
      }
    }
  }
  // The reference is dropped before keys are added; if it was the last one, the old destructor
  // detaches its store handler and finishes its queue here.
  previous.reset();
  // With no previous synchroniser the list is empty, and registered keys then arrive through the
  // onAdd listener if synchronizer() registers it now.
  synchronizer()->add(keys);
}

void add(const std::vector<CloudKey>& keys) {
  synchronizer()->add(keys);
}
void remove(const std::vector<_AnyKey>& keys) {
  synchronizer()->remove(keys);
}
void removeAll() {
  synchronizer()->removeAll();
}
std::vector<_AnyKey> keys() {
  return synchronizer()->keys();
}
void syncAll() {
  synchronizer()->syncWithoutWaiting();
}
void setPullAdopter(const _AnyKey& key, PullAdopter adopter) {
  auto& state = adopters();
  std::lock_guard lock(state.mutex);
  // Replaces any adopter for the key; a null adopter only removes it.
  std::erase_if(state.byKey, [&](const auto& entry) { return entry.first == key; });
  if (adopter) state.byKey.emplace_back(key, std::move(adopter));
}
Awaitable<void> waitForSyncCompletion() {
  co_await synchronizer()->sync();
}
void willEnterForeground() {
  synchronizer()->willEnterForeground();
}

}  // namespace iCloud

}  // namespace Defaults
