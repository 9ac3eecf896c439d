#pragma once

// Observation as lazy publishers: nothing is observed until a subscription
// starts, each subscription has its own observation, and cancelling it ends
// that observation. Values reach subscribers on the main actor.
#include "platform/reactive/publisher.hpp"
#include "settings/observation.hpp"

namespace Defaults {

template <Serializable T>
quib::platform::reactive::Publisher<KeyChange<T>> publisher(const Key<T>& key,
                                                            ObservationOptions options = {
                                                                ObservationOption::initial}) {
  using quib::platform::reactive::Emitter;
  return quib::platform::reactive::Publisher<KeyChange<T>>(
      [key, options](Emitter<KeyChange<T>> out) -> std::function<void()> {
        auto observation =
            observe<T>(key, options, [out](const KeyChange<T>& change) { out.send(change); });
        return [observation] { observation->endObserving(); };
      });
}

// An empty event for each change of any of the keys.
inline quib::platform::reactive::Publisher<quib::platform::reactive::Empty> publisher(
    const std::vector<std::reference_wrapper<const _AnyKey>>& keys,
    ObservationOptions options = {}) {
  using quib::platform::reactive::Emitter;
  using quib::platform::reactive::Empty;
  std::vector<_AnyKey> held;
  for (const auto& key : keys) held.emplace_back(key.get().name(), key.get().suite());
  return quib::platform::reactive::Publisher<Empty>(
      [held, options](Emitter<Empty> out) -> std::function<void()> {
        std::vector<std::reference_wrapper<const _AnyKey>> refs(held.begin(), held.end());
        auto composite = observe(refs, options, [out] { out.send(Empty{}); });
        return [composite] { composite->endObserving(); };
      });
}

// An event for each change of the keys, and with `initial` one at once:
// await `.value()` for the next, or sink it for all of them.
inline quib::platform::reactive::Publisher<quib::platform::reactive::Empty> updates(
    const std::vector<std::reference_wrapper<const _AnyKey>>& keys, bool initial = true) {
  ObservationOptions options;
  if (initial) options.insert(ObservationOption::initial);
  return publisher(keys, options);
}

}  // namespace Defaults
