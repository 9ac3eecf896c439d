#include "host/settings_follower.hpp"

#include "host/placement_store.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "settings/observation.hpp"

namespace quib::host {

SettingsFollower::~SettingsFollower() {
  stop();
}

bool SettingsFollower::start(std::shared_ptr<platform::Suite> placements,
                             std::shared_ptr<platform::Suite> servers) {
  std::lock_guard startLock(startMutex_);
  if (started_) return startedWell_;
  started_ = true;
  std::vector<std::shared_ptr<Defaults::DefaultsObservation>> made;
  try {
    if (!placements) placements = platform::Suite::open(PlacementStore::kSuiteName);
    if (!servers) servers = server::appGroupSuiteOrStandard();
    // Watching first, with the dispatch the observations would hand in, so
    // that a suite that cannot be watched (no inotify left) is found here and
    // the caller keeps polling instead of hearing nothing.
    for (const auto& suite : {placements, servers}) {
      suite->watchExternalChanges(
          [](std::function<void()> work) { platform::runtime::postToMain(std::move(work)); });
    }
    const auto observe = [&](const std::shared_ptr<platform::Suite>& suite, const char* name,
                             bool isServers) {
      auto observation = Defaults::DefaultsObservation::make(
          suite, name,
          [state = state_, isServers](const Defaults::SuiteKeyPair&, const Defaults::BaseChange&) {
            state->changed(isServers);
          });
      observation->beginObserving({});
      made.push_back(std::move(observation));
    };
    observe(placements, PlacementStore::kPlacementsKey, false);
    observe(servers, server::InstanceStorage::kStorageKey, true);
  } catch (const std::exception& e) {
    for (const auto& observation : made) observation->endObserving();
    platform::log::debugPrint(std::string("SettingsFollower | cannot follow the settings: ") +
                              e.what());
    return false;
  }
  observations_ = std::move(made);
  suites_ = {placements, servers};
  startedWell_ = true;
  return true;
}

void SettingsFollower::connect(Targets targets) {
  std::lock_guard lock(state_->mutex);
  state_->targets = std::move(targets);
}

void SettingsFollower::stop() {
  std::vector<std::shared_ptr<Defaults::DefaultsObservation>> observations;
  {
    std::lock_guard startLock(startMutex_);
    observations.swap(observations_);
    suites_.clear();
  }
  for (const auto& observation : observations) observation->endObserving();
  // A notice already past its registration may still be on its way: it waits
  // for this lock and then finds no targets.
  std::lock_guard lock(state_->mutex);
  state_->targets = {};
}

void SettingsFollower::State::changed(bool servers) {
  std::lock_guard lock(mutex);
  const auto& target = servers ? targets.serversChanged : targets.placementsChanged;
  if (target) target();
}

}  // namespace quib::host
