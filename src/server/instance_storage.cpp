#include "server/instance_storage.hpp"

#include <algorithm>

#include "platform/date.hpp"
#include "platform/log.hpp"
#include "server/app_group.hpp"
#include "server/instance_keys.hpp"

namespace quib::server {

platform::plist::Bytes InstanceStorage::instancesData() const {
  const auto stored = appGroupSuiteOrStandard()->object(kStorageKey);
  if (stored) {
    if (const auto* bytes = stored->getIf<platform::plist::Bytes>()) return *bytes;
  }
  return {};
}

std::vector<QUIB_Instance> InstanceStorage::instances() {
  const auto data = instancesData();
  if (data.empty()) return {};

  std::vector<QUIB_Instance> list;
  try {
    list = decodeInstanceList(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const platform::json::DecodingError&) {
    return {};
  }

  platform::log::debugPrint(platform::secondsFieldOnly(platform::Clock::now()) +
                            " 💿 InstanceStorage get | CACHE MISS");

  std::stable_sort(list.begin(), list.end(), [](const QUIB_Instance& a, const QUIB_Instance& b) {
    return a.positionOrder < b.positionOrder;
  });
  instancesCached = list;
  instancesLastFetchedOn = platform::Clock::now().secondsSinceReferenceDate;

  try {
    const auto& mirror = Defaults::Keys::instances();
    if (Defaults::get(mirror) != list) Defaults::set(mirror, list);
  } catch (const platform::SuiteError&) {
    // Without the shared suite there is no mirror to keep.
  }
  return list;
}

const QUIB_Instance* findInstance(const std::vector<QUIB_Instance>& instances,
                                  const std::string& identifier) {
  for (const auto& instance : instances) {
    if (instance.identifier() == identifier) return &instance;
  }
  return nullptr;
}

}  // namespace quib::server
