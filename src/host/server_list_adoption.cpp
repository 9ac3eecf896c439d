#include "host/server_list_adoption.hpp"

#include <set>

#include "platform/log.hpp"
#include "server/app_group.hpp"
#include "server/instance_keys.hpp"
#include "server/instance_list_edit.hpp"
#include "server/instance_storage.hpp"
#include "settings/icloud.hpp"

namespace quib::host {

namespace {

using server::QUIB_Instance;

void line(const std::string& text) {
  platform::log::debugPrint("ServerListAdoption | " + text);
}

// Every element must read: the mirror's own reading drops elements it cannot
// read, which here would drop a server.
std::optional<std::vector<QUIB_Instance>> strictList(const platform::plist::Value& pulled) {
  const auto* array = pulled.getIf<platform::plist::Array>();
  if (!array) return std::nullopt;
  std::vector<QUIB_Instance> list;
  std::set<platform::Uuid> ids;
  for (const auto& item : *array) {
    auto instance = Defaults::fromSerializable<QUIB_Instance>(item);
    // Two servers under one id: one would hide the other.
    if (!instance || !ids.insert(instance->id).second) return std::nullopt;
    list.push_back(std::move(*instance));
  }
  return list;
}

}  // namespace

bool adoptServerList(const std::shared_ptr<platform::Suite>& suite,
                     const platform::plist::Value& pulled) {
  const auto list = strictList(pulled);
  if (!list) {
    line("the pulled server list does not read; keeping this machine's");
    return false;
  }
  // Thrown to leave an equal list as it is: rewriting it would announce a
  // change that is none.
  struct Unchanged {};
  try {
    // Read and written in one transaction, so a server added here meanwhile
    // is not overwritten unseen. Written as is, without reading it back
    // through the instance store: that would write the mirror ahead of the pull.
    suite->update(
        server::InstanceStorage::kStorageKey,
        [&](std::optional<platform::plist::Value> stored) -> std::optional<platform::plist::Value> {
          // A stored list that does not read is never overwritten
          // (this throws and leaves it).
          if (server::decodeStoredInstanceList(stored) == *list) throw Unchanged{};
          const auto json = server::encodeInstanceList(*list);
          return platform::plist::Value(platform::plist::Bytes(json.begin(), json.end()));
        });
  } catch (const Unchanged&) {
    return true;
  } catch (const std::exception& e) {
    line(std::string("cannot take the pulled server list: ") + e.what());
    return false;
  }
  line("took the pulled server list (" + std::to_string(list->size()) + " servers)");
  return true;
}

void adoptPulledServerLists() {
  // Registered before the mirror's key exists: once it does, it may join a
  // running synchroniser and be pulled at once.
  Defaults::iCloud::setPullAdopter(
      Defaults::_AnyKey("instances", platform::Suite::open(server::kAppGroupSuiteName)),
      [](const Defaults::_AnyKey& key, const platform::plist::Value& value) {
        return adoptServerList(key.suite(), value);
      });
  (void)Defaults::Keys::instances();
}

}  // namespace quib::host
