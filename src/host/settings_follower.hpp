#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/suite/suite.hpp"

// Follows the settings the running host depends on (its placements, the stored
// server list) by observation: a change made by this process, by another one
// (`quib widget add`, `quib instances add`) or by cloud synchronisation reaches
// the host as soon as it is committed, without reading the lists on a timer.
//
//   SettingsFollower follower;
//   const bool following = follower.start();     // false: keep polling instead
//   follower.connect({.placementsChanged = [&] { host.placementsChanged(); },
//                     .serversChanged = [&] { host.reloadAllTimelines(); }});
//   ...
//   follower.stop();                              // before the host goes
//
// Writes in this process are announced on the writing thread, other
// processes' writes on the main actor (which must be running). The targets are
// called with the follower's lock held: they must return at once (post, not
// work), and must not call stop().
namespace Defaults {
class DefaultsObservation;
}

namespace quib::host {

class SettingsFollower {
 public:
  struct Targets {
    // The placement list changed: read it again.
    std::function<void()> placementsChanged;
    // The stored server list changed: widgets may show another server now,
    // and the faces' server lists are out of date.
    std::function<void()> serversChanged;
  };

  SettingsFollower() = default;
  ~SettingsFollower();
  SettingsFollower(const SettingsFollower&) = delete;
  SettingsFollower& operator=(const SettingsFollower&) = delete;

  // Observes the placements' entry in `placements` and the server list's in
  // `servers` (nothing: the host's own suite and the shared suite, as the
  // stores read them). False, observing nothing, when either suite cannot be
  // opened or watched; a second call returns what the first did.
  bool start(std::shared_ptr<platform::Suite> placements = nullptr,
             std::shared_ptr<platform::Suite> servers = nullptr);
  // Where changes go from now on; changes before this are dropped (the host
  // reads everything when it starts anyway).
  void connect(Targets targets);
  // Ends the observation. Once it returns no target runs or will run.
  void stop();

 private:
  // Shared with the observations' callbacks, which may still be finishing on
  // another thread when the follower goes.
  struct State {
    std::mutex mutex;  // held while a target runs
    Targets targets;
    void changed(bool servers);
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::mutex startMutex_;
  bool started_ = false;
  bool startedWell_ = false;
  std::vector<std::shared_ptr<Defaults::DefaultsObservation>> observations_;
  // Observations hold their suites weakly: a suite nobody else keeps open
  // would close, and its watch with it.
  std::vector<std::shared_ptr<platform::Suite>> suites_;
};

}  // namespace quib::host
