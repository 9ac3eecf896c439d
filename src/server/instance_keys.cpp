/*
 * Hands out the mirrored "instances" key, one per data home. Each key is created at its first
 * request under a mutex and kept for the life of the process, so the references returned stay
 * valid.
 */
#include "server/instance_keys.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "platform/paths.hpp"
#include "server/app_group.hpp"

namespace Defaults::Keys {

const Key<std::vector<quib::server::QUIB_Instance>>& instances() {
  using InstancesKey = Key<std::vector<quib::server::QUIB_Instance>>;
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<InstancesKey>> byHome;
  std::lock_guard lock(mutex);
  auto& key = byHome[quib::platform::quibHome().string()];
  if (!key) {
    // If Suite::open throws, the map entry stays null and the next call tries again.
    key = std::make_unique<InstancesKey>(
        "instances", std::vector<quib::server::QUIB_Instance>{},
        quib::platform::Suite::open(quib::server::kAppGroupSuiteName), /*iCloud=*/true);
  }
  return *key;
}

}  // namespace Defaults::Keys
