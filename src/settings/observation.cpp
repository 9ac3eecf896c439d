/*
 * Observes single suite entries and groups of them, and ends observations when an object they are
 * bound to goes away. A DefaultsObservation registers with its suite in beginObserving. It keeps
 * only notices for its own name that do not arrive on a thread currently inside
 * withoutPropagation, and passes them to its callback as a BaseChange; endObserving removes the
 * registration. The composite and single wrappers forward begin and end to their
 * DefaultsObservation objects, then release their ObservationLifetime. A LifetimeOwner holds
 * trackers whose destruction runs a handler that ends the bound observation, unless
 * LifetimeAssociation::detach disarmed it first.
 */
#include "settings/observation.hpp"

#include <algorithm>

#include "platform/runtime/runtime.hpp"

namespace Defaults {

using quib::platform::SuiteChange;

// Old and new values are always requested, so every BaseChange built in deliver can carry both.
unsigned observingOptions(const ObservationOptions& options) {
  using namespace quib::platform;
  unsigned raw = kObserveOld | kObserveNew;
  if (options.contains(ObservationOption::initial)) {
    raw |= kObserveInitial;
  } else if (options.contains(ObservationOption::prior)) {
    raw |= kObservePrior;
  }
  return raw;
}

std::map<std::string, bool>& threadDictionary() {
  // thread_local gives each thread its own map, created empty on first use, so a flag set by
  // withoutPropagation only silences deliver calls running on that same thread.
  thread_local std::map<std::string, bool> dictionary;
  return dictionary;
}

// ---- Lifetimes -------------------------------------------------------------------

LifetimeOwner::~LifetimeOwner() {
  // Handlers run outside the lock: one may detach another association.
  std::vector<std::shared_ptr<ObjectLifetimeTracker>> trackers;
  {
    std::lock_guard lock(state_->mutex);
    trackers.swap(state_->trackers);
  }
  // Dropping the state before the trackers means associations, which hold it only weakly, can no
  // longer lock it, so handlers that call detach or release skip the owner's mutex instead of
  // taking it again.
  state_.reset();
  // Destroying the trackers runs each handler not yet disarmed, which ends the bound observation.
  trackers.clear();
}

LifetimeAssociation::LifetimeAssociation(LifetimeOwner& owner, std::function<void()> handler) {
  // The owner's list holds the only lasting strong reference to the tracker; the association keeps
  // weak ones to tracker and state, so it keeps neither alive.
  auto tracker = std::make_shared<ObjectLifetimeTracker>(std::move(handler));
  wrappedObject_ = tracker;
  owner_ = owner.state_;
  std::lock_guard lock(owner.state_->mutex);
  owner.state_->trackers.push_back(std::move(tracker));
}

void LifetimeAssociation::detach() {
  std::shared_ptr<ObjectLifetimeTracker> removed;
  // An expired state means the owner already released its trackers and ran their handlers, so
  // there is nothing to take out.
  if (const auto owner = owner_.lock()) {
    std::lock_guard lock(owner->mutex);
    if (const auto tracker = wrappedObject_.lock()) {
      auto& list = owner->trackers;
      const auto it = std::find(list.begin(), list.end(), tracker);
      if (it != list.end()) {
        removed = *it;
        list.erase(it);
      }
    }
  }
  // Disarming before the last reference goes means destroying the tracker here does not run its
  // handler.
  if (removed) removed->disarm();
  removed.reset();
  owner_.reset();
  wrappedObject_.reset();
}

void ObservationLifetime::bind(LifetimeOwner& owner,
                               std::weak_ptr<_DefaultsObservation> observation) {
  // The observation is captured weakly so the owner's tracker does not keep it alive; if it is
  // gone when the owner dies, the handler does nothing.
  auto association = std::make_unique<LifetimeAssociation>(owner, [observation] {
    if (const auto self = observation.lock()) self->endObserving();
  });
  std::unique_ptr<LifetimeAssociation> previous;
  {
    std::lock_guard lock(mutex_);
    // The new association is installed under the lock, and the one it replaces is detached below.
    previous = std::exchange(association_, std::move(association));
  }
  // Outside the lock: detaching takes the owner's lock.
  if (previous) previous->detach();
}

void ObservationLifetime::release() {
  std::unique_ptr<LifetimeAssociation> association;
  {
    std::lock_guard lock(mutex_);
    association = std::move(association_);
  }
  if (association) association->detach();
}

// ---- DefaultsObservation -----------------------------------------------------

std::shared_ptr<DefaultsObservation> DefaultsObservation::make(const SuitePtr& suite,
                                                               std::string name,
                                                               ObservationCallback callback) {
  // Uses new rather than make_shared because the constructor is private; the callbacks rely on
  // weak_from_this, so instances must live in a shared_ptr.
  return std::shared_ptr<DefaultsObservation>(
      new DefaultsObservation(suite, std::move(name), std::move(callback)));
}

// suiteIdentity_ keeps the suite's address so sameTarget can still compare after suite_ has
// expired or been reset by endObserving.
DefaultsObservation::DefaultsObservation(const SuitePtr& suite, std::string name,
                                         ObservationCallback callback)
    : suite_(suite),
      suiteIdentity_(suite.get()),
      name_(std::move(name)),
      callback_(std::move(callback)) {}

DefaultsObservation::~DefaultsObservation() {
  endObserving();
}

bool DefaultsObservation::isObserving() const {
  std::lock_guard guard(lock_);
  return isObserving_;
}

bool DefaultsObservation::sameTarget(const DefaultsObservation& other) const {
  return suiteIdentity_ == other.suiteIdentity_ && name_ == other.name_;
}

void DefaultsObservation::beginObserving(const ObservationOptions& options) {
  SuitePtr suite;
  {
    std::lock_guard guard(lock_);
    if (isObserving_) return;
    // Set under the lock before registering, so a concurrent second call returns early and at most
    // one registration is made.
    isObserving_ = true;
    suite = suite_.lock();
    if (!suite) return;
  }
  // Other processes' writes reach this process's observers on the main actor.
  suite->watchExternalChanges(
      [](std::function<void()> work) { quib::platform::runtime::postToMain(std::move(work)); });
  // Registered outside the lock: with `initial` the suite calls back at once,
  // and the callback may end this very observation.
  std::weak_ptr<DefaultsObservation> weak = weak_from_this();
  const auto id =
      suite->addObserver(name_, observingOptions(options), [weak](const SuiteChange& change) {
        if (const auto self = weak.lock()) self->deliver(change);
      });
  bool ended = false;
  {
    std::lock_guard guard(lock_);
    if (isObserving_) {
      // Kept only if no endObserving ran meanwhile; with initial the suite may call back at once
      // and the callback may end this observation, and that endObserving found registration_ empty
      // and removed nothing, so the id is removed below instead.
      registration_ = id;
    } else {
      ended = true;  // ended while registering
    }
  }
  if (ended) suite->removeObserver(id);
}

void DefaultsObservation::endObserving() {
  std::optional<Suite::ObserverId> registration;
  SuitePtr suite;
  {
    std::lock_guard guard(lock_);
    if (!isObserving_) return;
    isObserving_ = false;
    // Clearing the registration and the suite under the lock lets only the first caller remove the
    // observer.
    registration = std::exchange(registration_, std::nullopt);
    suite = suite_.lock();
    suite_.reset();
  }
  if (suite && registration) suite->removeObserver(*registration);
}

void DefaultsObservation::deliver(const SuiteChange& change) {
  // A notice that finds the suite gone ends the observation; after endObserving, that call returns
  // at once because isObserving_ is already false.
  const auto suite = suite_.lock();
  if (!suite) {
    endObserving();
    return;
  }
  if (change.key != name_) return;
  // Uses find rather than operator[] so no entry is inserted for threads that never used
  // withoutPropagation; notices are dropped only while the flag is true.
  const auto& dictionary = threadDictionary();
  if (const auto it = dictionary.find(kThreadUpdatingValuesFlag);
      it != dictionary.end() && it->second) {
    return;
  }
  // kind is always setting and indexes stay empty; the suite's values are passed on in their
  // stored forms.
  BaseChange base;
  base.kind = KeyValueChange::setting;
  base.isPrior = change.isPrior;
  base.newValue = change.newValue;
  base.oldValue = change.oldValue;
  callback_(SuiteKeyPair{suite, name_}, base);
}

// ---- CompositeDefaultsObservation ---------------------------------------------

CompositeDefaultsObservation::~CompositeDefaultsObservation() {
  endObserving();
}

// Returns a copy taken under the lock, so begin and end iterate without holding mutex_, and
// callbacks they trigger may call add or remove.
std::vector<std::shared_ptr<DefaultsObservation>> CompositeDefaultsObservation::observations()
    const {
  std::lock_guard lock(mutex_);
  return observations_;
}

void CompositeDefaultsObservation::beginObserving(const ObservationOptions& options) {
  for (const auto& observation : observations()) observation->beginObserving(options);
}

void CompositeDefaultsObservation::endObserving() {
  for (const auto& observation : observations()) observation->endObserving();
  // Released after ending each observation so the owner's tracker is detached and its handler will
  // not run.
  lifetime_.release();
}

void CompositeDefaultsObservation::bindLifetime(LifetimeOwner& owner) {
  lifetime_.bind(owner, weak_from_this());
}

std::shared_ptr<DefaultsObservation> CompositeDefaultsObservation::add(const SuitePtr& suite,
                                                                       const std::string& name) {
  ObservationCallback forward = callback_;
  auto observation = DefaultsObservation::make(
      suite, name, [forward](const SuiteKeyPair& pair, const BaseChange& change) {
        if (forward) forward(pair, change);
      });
  std::lock_guard lock(mutex_);
  for (const auto& existing : observations_) {
    // A duplicate (same suite address and name) is dropped unstarted and nullptr returned; add
    // never begins an observation, beginObserving on the composite does.
    if (existing->sameTarget(*observation)) return nullptr;
  }
  observations_.push_back(observation);
  return observation;
}

std::shared_ptr<DefaultsObservation> CompositeDefaultsObservation::remove(const SuitePtr& suite,
                                                                          const std::string& name) {
  std::lock_guard lock(mutex_);
  for (auto it = observations_.begin(); it != observations_.end(); ++it) {
    // Matches through suite(), which is empty once that observation has ended; the removed
    // observation is not ended here.
    if ((*it)->name() == name && (*it)->suite() == suite) {
      auto found = *it;
      observations_.erase(it);
      return found;
    }
  }
  return nullptr;
}

// ---- DefaultsObservationWithLifeTime ------------------------------------------

DefaultsObservationWithLifeTime::~DefaultsObservationWithLifeTime() {
  endObserving();
}

void DefaultsObservationWithLifeTime::beginObserving(const ObservationOptions& options) {
  observation_->beginObserving(options);
}

void DefaultsObservationWithLifeTime::endObserving() {
  observation_->endObserving();
  lifetime_.release();
}

void DefaultsObservationWithLifeTime::bindLifetime(LifetimeOwner& owner) {
  lifetime_.bind(owner, weak_from_this());
}

// ---- Observing keys --------------------------------------------------------------

std::shared_ptr<CompositeDefaultsObservation> observe(
    const std::vector<std::reference_wrapper<const _AnyKey>>& keys, ObservationOptions options,
    std::function<void()> handler) {
  auto composite = std::make_shared<CompositeDefaultsObservation>(
      [handler = std::move(handler)](const SuiteKeyPair&, const BaseChange&) { handler(); });
  // Duplicate keys are ignored by add; the composite returned is not bound to any owner.
  for (const auto& key : keys) composite->add(key.get().suite(), key.get().name());
  composite->beginObserving(options);
  return composite;
}

}  // namespace Defaults
