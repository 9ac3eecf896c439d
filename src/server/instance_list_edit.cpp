#include "server/instance_list_edit.hpp"

#include <algorithm>

#include "server/app_group.hpp"
#include "server/instance_storage.hpp"

namespace quib::server {

using platform::plist::Bytes;
using platform::plist::Value;

std::vector<QUIB_Instance> decodeStoredInstanceList(const std::optional<Value>& stored) {
  if (!stored) return {};
  const auto* bytes = stored->getIf<Bytes>();
  if (!bytes) {
    throw InstanceListEditError(std::string("\"") + InstanceStorage::kStorageKey +
                                "\" holds something other than data; not changing it");
  }
  if (bytes->empty()) return {};
  try {
    return decodeInstanceList(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  } catch (const platform::json::DecodingError& e) {
    throw InstanceListEditError(std::string("the stored instance list cannot be read (") +
                                e.what() + "); not changing it");
  }
}

void updateStoredInstanceList(const std::function<void(std::vector<QUIB_Instance>&)>& change) {
  appGroupSuiteOrStandard()->update(InstanceStorage::kStorageKey,
                                    [&](std::optional<Value> stored) -> std::optional<Value> {
                                      auto list = decodeStoredInstanceList(stored);
                                      change(list);
                                      const std::string json = encodeInstanceList(list);
                                      return Value(Bytes(json.begin(), json.end()));
                                    });
  // Read the list back through the store, as every reader does: that brings
  // the mirrored "instances" list, which some actions read, up to date at once.
  InstanceStorage().instances();
}

QUIB_Instance appendStoredInstance(QUIB_Instance instance) {
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    std::int64_t position = 0;
    for (const auto& existing : list) position = std::max(position, existing.positionOrder + 1);
    instance.positionOrder = position;
    list.push_back(instance);
  });
  return instance;
}

void removeStoredInstance(const platform::Uuid& id) {
  updateStoredInstanceList([&](std::vector<QUIB_Instance>& list) {
    const auto it =
        std::find_if(list.begin(), list.end(), [&](const QUIB_Instance& i) { return i.id == id; });
    if (it == list.end()) throw InstanceListEditError("no instance with id " + id.uuidString());
    list.erase(it);
  });
}

}  // namespace quib::server
