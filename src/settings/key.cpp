/*
 * Implements the untyped key, a process-wide registry of keys marked for the cloud, bulk removal,
 * and writeEntry, the write through which typed keys change an entry. The registry keeps keys and
 * listeners under one mutex and calls listeners after unlocking, so a listener can call back into
 * it. writeEntry asks the registry whether a key is synchronised and only then writes a time stamp
 * beside the entry, so a key must be registered before its writes count as newer than the cloud
 * copy.
 */
#include "settings/key.hpp"

#include <algorithm>
#include <mutex>

#include "settings/icloud.hpp"

namespace Defaults {

_AnyKey::_AnyKey(std::string name, SuitePtr suite)
    : name_(std::move(name)), suite_(std::move(suite)) {}

void _AnyKey::reset() const {
  // Goes through writeEntry, so removing a synchronised entry is stamped as a change.
  detail::writeEntry(suite_, name_, std::nullopt);
}

std::size_t _AnyKey::hash() const {
  // Mixes the name's hash with the suite's address, matching operator==, which compares name and
  // suite.
  const std::size_t h = std::hash<std::string>{}(name_);
  return h ^ (std::hash<const void*>{}(suite_.get()) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

namespace {
struct CloudRegistry {
  std::mutex mutex;
  std::vector<CloudKey> keys;
  std::vector<std::function<void(const CloudKey&)>> listeners;
};
CloudRegistry& cloudRegistry() {
  static CloudRegistry registry;
  return registry;
}
}  // namespace

void CloudKeys::add(const CloudKey& key) {
  auto& registry = cloudRegistry();
  std::vector<std::function<void(const CloudKey&)>> listeners;
  {
    std::lock_guard lock(registry.mutex);
    for (const auto& known : registry.keys) {
      // A key already registered is ignored, and listeners are not called again for it.
      if (known.key == key.key) return;
    }
    registry.keys.push_back(key);
    listeners = registry.listeners;
  }
  // Listeners run on a copy, outside the lock, so they may call into the registry.
  for (const auto& listener : listeners) listener(key);
}

void CloudKeys::add(const _AnyKey& key) {
  // A plain copy of name and suite is captured; the key counts as default when nothing is stored.
  const _AnyKey copy(key.name(), key.suite());
  add(CloudKey{copy, [copy] { return !copy.suite()->storedObject(copy.name()); }});
}

bool CloudKeys::contains(const _AnyKey& key) {
  auto& registry = cloudRegistry();
  std::lock_guard lock(registry.mutex);
  for (const auto& known : registry.keys) {
    if (known.key == key) return true;
  }
  return false;
}

std::vector<CloudKey> CloudKeys::all() {
  auto& registry = cloudRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.keys;
}

void CloudKeys::onAdd(std::function<void(const CloudKey&)> listener) {
  auto& registry = cloudRegistry();
  std::vector<CloudKey> existing;
  {
    // Registering and taking the snapshot under one lock means a key added concurrently reaches
    // this listener exactly once, either by the snapshot or by add.
    std::lock_guard lock(registry.mutex);
    registry.listeners.push_back(listener);
    existing = registry.keys;
  }
  for (const auto& key : existing) listener(key);
}

namespace detail {
void registerDefault(const SuitePtr& suite, const std::string& name, const StoredForm& form) {
  suite->registerDefaults({{name, form}});
}
}  // namespace detail

void reset(const std::vector<std::reference_wrapper<const _AnyKey>>& keys) {
  for (const auto& key : keys) key.get().reset();
}

void reset(const std::vector<std::string>& names, const SuitePtr& suite) {
  // Calls removeObject directly rather than writeEntry, so no stamp is written, even for
  // synchronised keys.
  for (const auto& name : names) suite->removeObject(name);
}

void removeAll(const SuitePtr& suite) {
  // This also bypasses writeEntry, so no stamps are written.
  for (const auto& [name, value] : suite->dictionaryRepresentation()) suite->removeObject(name);
}

bool isValidKeyPath(std::string_view name) {
  // "@count", "a.b" and any name with a non-ASCII byte fail; the empty name passes.
  if (!name.empty() && name.front() == '@') return false;
  for (const char c : name) {
    if (c == '.' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void detail::writeEntry(const SuitePtr& suite, const std::string& name,
                        const std::optional<StoredForm>& form) {
  // Rewriting the same value writes no stamp, so it does not make the local side newer than the
  // cloud.
  if (!CloudKeys::contains(_AnyKey(name, suite)) || suite->storedObject(name) == form) {
    // Not synchronised, or not changed: nothing newer to stamp.
    suite->set(name, form);
    return;
  }
  const auto stampName = name + iCloudSynchronizer::defaultsSyncKey;
  const StoredForm stamp(quib::platform::Clock::now());
  if (form) {
    // The value and its stamp go in one setEntries call.
    suite->setEntries({{name, *form}, {stampName, stamp}});
  } else {
    // Stamped first: a crash in between leaves the old value marked newer,
    // which is sent again, never lost.
    suite->set(stampName, stamp);
    suite->removeObject(name);
  }
}

}  // namespace Defaults
