#include "host/cloud_sync.hpp"

#include "host/server_list_adoption.hpp"
#include "platform/cloud/configuration.hpp"
#include "platform/log.hpp"
#include "server/instance_storage.hpp"
#include "settings/icloud.hpp"

namespace quib::host {

namespace {
void line(const std::string& text) {
  platform::log::debugPrint("HostCloudSync | " + text);
}
}  // namespace

HostCloudSync::~HostCloudSync() {
  stopping_ = true;
  if (starter_.joinable()) starter_.join();
}

bool HostCloudSync::start() {
  const auto choice = platform::cloud::readStoreChoice();
  if (choice.kind == platform::cloud::StoreChoice::Kind::off || starter_.joinable()) return false;
  std::shared_ptr<platform::cloud::KeyValueStore> store;
  try {
    store = platform::cloud::openStore(choice);
    // Pulled lists are taken in before anything can be pulled.
    adoptPulledServerLists();
    // The mirror follows the stored list (and is stamped if it moved while
    // nothing synchronised) before sides are decided on it.
    server::InstanceStorage().instances();
  } catch (const std::exception& e) {
    line(std::string("not synchronising: ") + e.what());
    return false;
  }
  Defaults::iCloud::isDebug = true;
  starter_ = std::thread([this, store] {
    while (!store->waitUntilReady(std::chrono::milliseconds(500))) {
      if (stopping_) return;
    }
    if (stopping_) return;
    running_ = true;
    // The keys made with their cloud flag join this synchroniser at once.
    Defaults::iCloud::setRemoteStorage(store);
    Defaults::iCloud::synchronizer();
    line("synchronising with " + store->description());
  });
  return true;
}

}  // namespace quib::host
