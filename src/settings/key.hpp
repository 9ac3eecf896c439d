#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "settings/any_serializable.hpp"
#include "settings/serialization.hpp"

namespace Defaults {

// A named entry of a suite. Keys compare by name and suite.
class _AnyKey {
 public:
  _AnyKey(std::string name, SuitePtr suite);
  virtual ~_AnyKey() = default;

  const std::string& name() const { return name_; }
  const SuitePtr& suite() const { return suite_; }

  // Removes the key's entry from its suite.
  void reset() const;

  bool operator==(const _AnyKey& other) const {
    return name_ == other.name_ && suite_ == other.suite_;
  }
  std::size_t hash() const;

 private:
  std::string name_;
  SuitePtr suite_;
};

// A key as cloud synchronisation sees it: its name and suite, and whether its
// value is its default now (the typed comparison, or the stored forms' when
// the type cannot be compared).
struct CloudKey {
  _AnyKey key;
  std::function<bool()> isDefaultValue;
};

// Keys marked for the cloud are handed here when they are created; the
// synchroniser that keeps them in step with the cloud store attaches later.
class CloudKeys {
 public:
  static void add(const CloudKey& key);
  // A key whose value counts as its default when nothing is stored.
  static void add(const _AnyKey& key);
  static bool contains(const _AnyKey& key);
  static std::vector<CloudKey> all();
  // Called for every key added from now on (and once for each key already in).
  static void onAdd(std::function<void(const CloudKey&)> listener);
};

namespace detail {
void registerDefault(const SuitePtr& suite, const std::string& name, const StoredForm& form);
// Writes (nothing: removes) an entry. An entry synchronised with the cloud
// store gets the time of this change beside it, so that a change made while
// nothing synchronises still counts as newer than the store's copy.
void writeEntry(const SuitePtr& suite, const std::string& name,
                const std::optional<StoredForm>& form);
}  // namespace detail

// A typed key: its value type, its default and its suite.
template <Serializable T>
class Key : public _AnyKey {
 public:
  using Value = T;

  // A key with a fixed default, registered with the suite so that reads find
  // it while nothing is written.
  Key(std::string name, T defaultValue, SuitePtr suite = Suite::standard(), bool iCloud = false)
      : _AnyKey(std::move(name), std::move(suite)),
        defaultValueGetter_([value = std::move(defaultValue)] { return value; }) {
    bool isEmptyOptional = false;
    if constexpr (detail::IsOptional<T>::value) isEmptyOptional = !defaultValueGetter_();
    if (!isEmptyOptional) {
      if (auto form = toSerializable<T>(defaultValueGetter_())) {
        detail::registerDefault(this->suite(), this->name(), *form);
      }
    }
    if (iCloud) CloudKeys::add(cloudKey());
  }

  // A key whose default is computed each time it is needed; nothing is
  // registered with the suite.
  Key(std::string name, SuitePtr suite, std::function<T()> defaultValueGetter, bool iCloud = false)
      : _AnyKey(std::move(name), std::move(suite)),
        defaultValueGetter_(std::move(defaultValueGetter)) {
    if (iCloud) CloudKeys::add(cloudKey());
  }

  // A key for an optional value; its default is the empty optional.
  explicit Key(std::string name, SuitePtr suite = Suite::standard(),
               bool iCloud = false) requires detail::IsOptional<T>::value
      : Key(std::move(name), T(), std::move(suite), iCloud) {}

  T defaultValue() const { return defaultValueGetter_(); }

  bool isDefaultValue() const requires std::equality_comparable<T>;

  // This key for cloud synchronisation.
  CloudKey cloudKey() const;

 private:
  std::function<T()> defaultValueGetter_;
};

// ---- Reading and writing --------------------------------------------------------

// suite[key]: the entry under the key's name in the given suite.
template <Serializable T>
T get(const SuitePtr& suite, const Key<T>& key) {
  const auto stored = suite->object(key.name());
  if (!stored) return key.defaultValue();
  if (auto value = fromSerializable<T>(*stored)) return std::move(*value);
  return key.defaultValue();
}

template <Serializable T>
void set(const SuitePtr& suite, const Key<T>& key, const T& value) {
  if constexpr (detail::IsOptional<T>::value) {
    if (!value) {
      detail::writeEntry(suite, key.name(), std::nullopt);
      return;
    }
  }
  if constexpr (std::same_as<T, AnySerializable>) {
    if (value._defaults_isNil()) {
      detail::writeEntry(suite, key.name(), std::nullopt);
      return;
    }
  }
  detail::writeEntry(suite, key.name(), toSerializable<T>(value));
}

// Defaults[key]: the same on the key's own suite.
template <Serializable T>
T get(const Key<T>& key) {
  return get(key.suite(), key);
}
template <Serializable T>
void set(const Key<T>& key, const T& value) {
  set(key.suite(), key, value);
}

// Reads, lets the caller change the value, writes it back.
template <Serializable T, class F>
void modify(const SuitePtr& suite, const Key<T>& key, F&& change) {
  T value = get(suite, key);
  std::forward<F>(change)(value);
  set(suite, key, value);
}
template <Serializable T, class F>
void modify(const Key<T>& key, F&& change) {
  modify(key.suite(), key, std::forward<F>(change));
}

// A suite seen through keys: `Defaults::in(suite)[key] = value`.
template <Serializable T>
class Entry {
 public:
  Entry(SuitePtr suite, const Key<T>& key) : suite_(std::move(suite)), key_(key) {}
  T get() const { return Defaults::get(suite_, key_); }
  operator T() const { return get(); }
  Entry& operator=(const T& value) {
    Defaults::set(suite_, key_, value);
    return *this;
  }
  template <class F>
  void modify(F&& change) {
    Defaults::modify(suite_, key_, std::forward<F>(change));
  }

 private:
  SuitePtr suite_;
  const Key<T>& key_;
};

class SuiteView {
 public:
  explicit SuiteView(SuitePtr suite) : suite_(std::move(suite)) {}
  template <Serializable T>
  Entry<T> operator[](const Key<T>& key) const {
    return Entry<T>(suite_, key);
  }

 private:
  SuitePtr suite_;
};
inline SuiteView in(SuitePtr suite) {
  return SuiteView(std::move(suite));
}
template <Serializable T>
Entry<T> at(const Key<T>& key) {
  return Entry<T>(key.suite(), key);
}

template <Serializable T>
bool Key<T>::isDefaultValue() const requires std::equality_comparable<T> {
  return Defaults::get(*this) == defaultValue();
}

template <Serializable T>
CloudKey Key<T>::cloudKey() const {
  const Key<T> copy = *this;
  return CloudKey{_AnyKey(name(), suite()), [copy] {
                    if constexpr (std::equality_comparable<T>) {
                      return copy.isDefaultValue();
                    } else {
                      return copy.suite()->object(copy.name()) ==
                             toSerializable<T>(copy.defaultValue());
                    }
                  }};
}

// ---- Removal ---------------------------------------------------------------------

void reset(const std::vector<std::reference_wrapper<const _AnyKey>>& keys);
template <class... Keys>
requires(std::derived_from<Keys, _AnyKey>&&...) void reset(const Keys&... keys) {
  (keys.reset(), ...);
}
void reset(const std::vector<std::string>& names, const SuitePtr& suite);
inline void reset(std::initializer_list<std::string> names, const SuitePtr& suite) {
  reset(std::vector<std::string>(names), suite);
}
// Removes every entry the suite lists; registered defaults keep answering.
void removeAll(const SuitePtr& suite);

// Whether a key name can also serve as an observation path: no leading "@",
// no ".", ASCII only.
bool isValidKeyPath(std::string_view name);

}  // namespace Defaults

template <>
struct std::hash<Defaults::_AnyKey> {
  std::size_t operator()(const Defaults::_AnyKey& key) const noexcept { return key.hash(); }
};
