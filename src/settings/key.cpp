#include "settings/key.hpp"

#include <algorithm>
#include <mutex>

namespace Defaults {

_AnyKey::_AnyKey(std::string name, SuitePtr suite)
    : name_(std::move(name)), suite_(std::move(suite)) {}

void _AnyKey::reset() const {
  suite_->removeObject(name_);
}

std::size_t _AnyKey::hash() const {
  const std::size_t h = std::hash<std::string>{}(name_);
  return h ^ (std::hash<const void*>{}(suite_.get()) + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2));
}

namespace {
struct CloudRegistry {
  std::mutex mutex;
  std::vector<_AnyKey> keys;
  std::vector<std::function<void(const _AnyKey&)>> listeners;
};
CloudRegistry& cloudRegistry() {
  static CloudRegistry registry;
  return registry;
}
}  // namespace

void CloudKeys::add(const _AnyKey& key) {
  auto& registry = cloudRegistry();
  std::vector<std::function<void(const _AnyKey&)>> listeners;
  {
    std::lock_guard lock(registry.mutex);
    if (std::find(registry.keys.begin(), registry.keys.end(), key) != registry.keys.end()) return;
    registry.keys.emplace_back(key.name(), key.suite());
    listeners = registry.listeners;
  }
  for (const auto& listener : listeners) listener(key);
}

bool CloudKeys::contains(const _AnyKey& key) {
  auto& registry = cloudRegistry();
  std::lock_guard lock(registry.mutex);
  return std::find(registry.keys.begin(), registry.keys.end(), key) != registry.keys.end();
}

std::vector<_AnyKey> CloudKeys::all() {
  auto& registry = cloudRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.keys;
}

void CloudKeys::onAdd(std::function<void(const _AnyKey&)> listener) {
  auto& registry = cloudRegistry();
  std::vector<_AnyKey> existing;
  {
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
  for (const auto& name : names) suite->removeObject(name);
}

void removeAll(const SuitePtr& suite) {
  for (const auto& [name, value] : suite->dictionaryRepresentation()) suite->removeObject(name);
}

bool isValidKeyPath(std::string_view name) {
  if (!name.empty() && name.front() == '@') return false;
  for (const char c : name) {
    if (c == '.' || static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace Defaults
