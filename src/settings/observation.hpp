#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/key.hpp"
#include "settings/lock.hpp"

namespace Defaults {

// ---- Options -----------------------------------------------------------------

enum class ObservationOption { initial, prior };

// A set of observation options.
class ObservationOptions {
 public:
  ObservationOptions() = default;
  ObservationOptions(std::initializer_list<ObservationOption> options) {
    for (const auto option : options) insert(option);
  }
  void insert(ObservationOption option) { bits_ |= bit(option); }
  bool contains(ObservationOption option) const { return (bits_ & bit(option)) != 0; }
  bool empty() const { return bits_ == 0; }
  bool operator==(const ObservationOptions&) const = default;

 private:
  static unsigned bit(ObservationOption option) { return 1u << static_cast<unsigned>(option); }
  unsigned bits_ = 0;
};

// The suite's observing options for a set of observation options: always the
// old and new values, plus initial (raw 7) or else prior (raw 11); 3 for none.
// Asking for both gives initial only.
unsigned observingOptions(const ObservationOptions& options);

// ---- Changes -----------------------------------------------------------------

// The platform's kinds of change; a plain entry only ever sees `setting`.
enum class KeyValueChange { setting = 1, insertion = 2, removal = 3, replacement = 4 };

// The suite and entry name a change came from.
struct SuiteKeyPair {
  std::weak_ptr<Suite> suite;
  std::string key;
  bool operator==(const SuiteKeyPair& other) const {
    return !suite.owner_before(other.suite) && !other.suite.owner_before(suite) && key == other.key;
  }
};

// One change notice as the suite gave it, values in their stored forms.
struct BaseChange {
  KeyValueChange kind = KeyValueChange::setting;
  std::optional<std::vector<std::size_t>> indexes;
  bool isPrior = false;
  std::optional<StoredForm> newValue;
  std::optional<StoredForm> oldValue;
  bool operator==(const BaseChange&) const = default;
};

// A change of one key, its values converted to the key's type: an absent
// value or one that does not convert is the key's default.
template <Serializable T>
struct KeyChange {
  KeyValueChange kind = KeyValueChange::setting;
  std::optional<std::vector<std::size_t>> indexes;
  bool isPrior = false;
  T newValue;
  T oldValue;

  KeyChange(const BaseChange& change, const Key<T>& key)
      : kind(change.kind),
        indexes(change.indexes),
        isPrior(change.isPrior),
        newValue(convert(change.newValue, key)),
        oldValue(convert(change.oldValue, key)) {}

  bool operator==(const KeyChange& other) const requires std::equality_comparable<T> {
    return kind == other.kind && indexes == other.indexes && isPrior == other.isPrior &&
           newValue == other.newValue && oldValue == other.oldValue;
  }

 private:
  static T convert(const std::optional<StoredForm>& stored, const Key<T>& key) {
    if (!stored) return key.defaultValue();
    if (auto value = fromSerializable<T>(*stored)) return std::move(*value);
    return key.defaultValue();
  }
};

using ObservationCallback = std::function<void(const SuiteKeyPair&, const BaseChange&)>;

// ---- Lifetimes -------------------------------------------------------------------

// Runs its handler when it is released.
class ObjectLifetimeTracker {
 public:
  explicit ObjectLifetimeTracker(std::function<void()> deinitHandler)
      : deinitHandler_(std::move(deinitHandler)) {}
  ~ObjectLifetimeTracker() {
    if (deinitHandler_) deinitHandler_();
  }
  ObjectLifetimeTracker(const ObjectLifetimeTracker&) = delete;
  ObjectLifetimeTracker& operator=(const ObjectLifetimeTracker&) = delete;
  void disarm() { deinitHandler_ = nullptr; }

 private:
  std::function<void()> deinitHandler_;
};

// What an object that others tie observations to carries (as a member): its
// trackers, released, and so run, when the owner goes.
class LifetimeOwner {
 public:
  LifetimeOwner() : state_(std::make_shared<State>()) {}
  ~LifetimeOwner();
  LifetimeOwner(const LifetimeOwner&) = delete;
  LifetimeOwner& operator=(const LifetimeOwner&) = delete;

 private:
  friend class LifetimeAssociation;
  struct State {
    std::mutex mutex;
    std::vector<std::shared_ptr<ObjectLifetimeTracker>> trackers;
  };
  std::shared_ptr<State> state_;
};

// Ties a handler to an owner's lifetime until detached.
class LifetimeAssociation {
 public:
  LifetimeAssociation(LifetimeOwner& owner, std::function<void()> handler);
  ~LifetimeAssociation() = default;
  LifetimeAssociation(const LifetimeAssociation&) = delete;
  LifetimeAssociation& operator=(const LifetimeAssociation&) = delete;
  // Takes the tracker off the owner (its handler will not run) and lets go of
  // the owner.
  void detach();

 private:
  std::weak_ptr<ObjectLifetimeTracker> wrappedObject_;
  std::weak_ptr<LifetimeOwner::State> owner_;
};

// ---- Observations ----------------------------------------------------------------

// Watches one entry of one suite. Create through make(); released, it ends
// its registration first.
class DefaultsObservation : public std::enable_shared_from_this<DefaultsObservation> {
 public:
  static std::shared_ptr<DefaultsObservation> make(const SuitePtr& suite, std::string name,
                                                   ObservationCallback callback);
  ~DefaultsObservation();
  DefaultsObservation(const DefaultsObservation&) = delete;
  DefaultsObservation& operator=(const DefaultsObservation&) = delete;

  // Registers with the suite unless already observing or the suite is gone;
  // it counts as observing afterwards either way.
  void beginObserving(const ObservationOptions& options);
  // Ends the registration and lets go of the suite; a second call does nothing.
  void endObserving();

  bool isObserving() const;
  SuitePtr suite() const { return suite_.lock(); }
  const std::string& name() const { return name_; }
  // Same suite and same name.
  bool sameTarget(const DefaultsObservation& other) const;

 private:
  DefaultsObservation(const SuitePtr& suite, std::string name, ObservationCallback callback);
  void deliver(const quib::platform::SuiteChange& change);

  std::weak_ptr<Suite> suite_;
  const void* suiteIdentity_ = nullptr;
  std::string name_;
  ObservationCallback callback_;
  bool isObserving_ = false;
  std::optional<Suite::ObserverId> registration_;
  mutable Lock lock_;
};

// What both grouped and single observations offer.
class _DefaultsObservation {
 public:
  virtual ~_DefaultsObservation() = default;
  virtual void beginObserving(const ObservationOptions& options) = 0;
  virtual void endObserving() = 0;
  // Ends the observation when the owner goes.
  virtual void bindLifetime(LifetimeOwner& owner) = 0;
};

// The owner an observation is bound to, one at a time: binding again lets go
// of the previous owner, and release() (which endObserving calls) of the
// current one.
class ObservationLifetime {
 public:
  // When `owner` goes first, `observation` ends, unless it is gone already.
  void bind(LifetimeOwner& owner, std::weak_ptr<_DefaultsObservation> observation);
  void release();

 private:
  std::mutex mutex_;
  std::unique_ptr<LifetimeAssociation> association_;
};

// Several observations sharing a callback, at most one per suite and name.
class CompositeDefaultsObservation
    : public _DefaultsObservation,
      public std::enable_shared_from_this<CompositeDefaultsObservation> {
 public:
  explicit CompositeDefaultsObservation(ObservationCallback callback)
      : callback_(std::move(callback)) {}
  ~CompositeDefaultsObservation() override;

  void beginObserving(const ObservationOptions& options) override;
  void endObserving() override;
  void bindLifetime(LifetimeOwner& owner) override;

  // Adds an observation of (suite, name) calling this composite's callback,
  // unless one is there already; returns the new one, or nullptr.
  std::shared_ptr<DefaultsObservation> add(const SuitePtr& suite, const std::string& name);
  // Takes out the observation of (suite, name) and returns it, or nullptr.
  std::shared_ptr<DefaultsObservation> remove(const SuitePtr& suite, const std::string& name);
  std::vector<std::shared_ptr<DefaultsObservation>> observations() const;

 private:
  ObservationCallback callback_;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<DefaultsObservation>> observations_;
  ObservationLifetime lifetime_;
};

class DefaultsObservationWithLifeTime
    : public _DefaultsObservation,
      public std::enable_shared_from_this<DefaultsObservationWithLifeTime> {
 public:
  explicit DefaultsObservationWithLifeTime(std::shared_ptr<DefaultsObservation> observation)
      : observation_(std::move(observation)) {}
  ~DefaultsObservationWithLifeTime() override;

  void beginObserving(const ObservationOptions& options) override;
  void endObserving() override;
  void bindLifetime(LifetimeOwner& owner) override;
  const DefaultsObservation& observation() const { return *observation_; }

 private:
  std::shared_ptr<DefaultsObservation> observation_;
  ObservationLifetime lifetime_;
};

// ---- Silencing -------------------------------------------------------------------

// The per-thread flag that silences notices on this thread.
inline constexpr const char* kThreadUpdatingValuesFlag =
    "_DefaultsObservation.Protocol_threadUpdatingValuesFlag";
// This thread's dictionary of flags.
std::map<std::string, bool>& threadDictionary();

// Runs `closure` with notices of writes made on this thread dropped. Writes by
// other threads still notify. The flag is restored however the closure ends.
template <class F>
decltype(auto) withoutPropagation(F&& closure) {
  struct Restore {
    bool previous;
    ~Restore() { threadDictionary()[kThreadUpdatingValuesFlag] = previous; }
  } restore{threadDictionary()[kThreadUpdatingValuesFlag]};
  threadDictionary()[kThreadUpdatingValuesFlag] = true;
  return std::forward<F>(closure)();
}

// ---- Observing keys --------------------------------------------------------------

// Calls `handler` with each change of the key's entry in its suite; the
// observation runs until the returned handle is ended or released.
template <Serializable T>
std::shared_ptr<DefaultsObservationWithLifeTime> observe(
    const Key<T>& key, ObservationOptions options,
    std::function<void(const KeyChange<T>&)> handler) {
  // The handler keeps its own copy of the key's default getter via the key.
  auto keyCopy = std::make_shared<Key<T>>(key);
  auto observation = DefaultsObservation::make(
      key.suite(), key.name(),
      [keyCopy, handler = std::move(handler)](const SuiteKeyPair&, const BaseChange& change) {
        handler(KeyChange<T>(change, *keyCopy));
      });
  auto result = std::make_shared<DefaultsObservationWithLifeTime>(std::move(observation));
  result->beginObserving(options);
  return result;
}

// Calls `handler` when any of the keys' entries changes.
std::shared_ptr<CompositeDefaultsObservation> observe(
    const std::vector<std::reference_wrapper<const _AnyKey>>& keys, ObservationOptions options,
    std::function<void()> handler);

template <class... Keys>
requires(std::derived_from<Keys, _AnyKey>&&...)
    std::shared_ptr<CompositeDefaultsObservation> observe(ObservationOptions options,
                                                          std::function<void()> handler,
                                                          const Keys&... keys) {
  return observe(std::vector<std::reference_wrapper<const _AnyKey>>{std::cref(keys)...}, options,
                 std::move(handler));
}

}  // namespace Defaults
