#include "server/instance_storage.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/date.hpp"
#include "platform/log.hpp"
#include "server/app_group.hpp"
#include "server/instance_keys.hpp"

namespace quib::server {

platform::plist::Bytes InstanceStorage::instancesData() const {
  auto stored = appGroupSuiteOrStandard()->object(kStorageKey);
  if (stored) {
    if (auto* bytes = stored->getIf<platform::plist::Bytes>()) return std::move(*bytes);
  }
  return {};
}

namespace {

// Decoding is a pure function of the stored bytes, and so is the answer to
// "does the mirror hold this list": both are remembered for the last bytes
// seen, so that a host asking for a thousand timelines reads the suite a
// thousand times but decodes an unchanged list once. Every read still reads
// both entries afresh and behaves exactly as a full decode would.
struct DecodedListMemo {
  using List = std::vector<QUIB_Instance>;
  std::mutex mutex;
  platform::plist::Bytes bytes;
  std::shared_ptr<const List> sorted;
  // The mirror's stored encoding when it was last found to hold `sorted`.
  std::optional<platform::plist::Bytes> mirrorHoldingSorted;
};

DecodedListMemo& memo() {
  static DecodedListMemo m;
  return m;
}

std::shared_ptr<const DecodedListMemo::List> decodeSorted(const platform::plist::Bytes& data) {
  {
    std::lock_guard lock(memo().mutex);
    if (memo().sorted && memo().bytes == data) return memo().sorted;
  }
  DecodedListMemo::List list;
  try {
    list = decodeInstanceList(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const platform::json::DecodingError&) {
    return nullptr;
  }
  std::stable_sort(list.begin(), list.end(), [](const QUIB_Instance& a, const QUIB_Instance& b) {
    return a.positionOrder < b.positionOrder;
  });
  auto sorted = std::make_shared<const DecodedListMemo::List>(std::move(list));
  std::lock_guard lock(memo().mutex);
  memo().bytes = data;
  memo().sorted = sorted;
  memo().mirrorHoldingSorted.reset();
  return sorted;
}

// Writes the sorted list to the mirror unless it already holds an equal list.
void keepMirror(const platform::plist::Bytes& data, const DecodedListMemo::List& list) {
  using List = DecodedListMemo::List;
  const auto& mirror = Defaults::Keys::instances();
  const auto& suite = mirror.suite();
  {
    const auto encoding = suite->storedEncoding(mirror.name());
    std::lock_guard lock(memo().mutex);
    if (encoding && memo().bytes == data && memo().mirrorHoldingSorted == encoding) return;
  }
  // What reading the key gives: the stored list, or the default when nothing
  // usable is stored.
  const auto stored = suite->object(mirror.name());
  const List current =
      stored ? Defaults::fromSerializable<List>(*stored).value_or(mirror.defaultValue())
             : mirror.defaultValue();
  if (current != list) Defaults::set(mirror, list);
  const auto encoding = suite->storedEncoding(mirror.name());
  std::lock_guard lock(memo().mutex);
  if (memo().bytes == data) memo().mirrorHoldingSorted = encoding;
}

const std::shared_ptr<const DecodedListMemo::List>& noInstances() {
  static const auto empty = std::make_shared<const DecodedListMemo::List>();
  return empty;
}

}  // namespace

std::vector<QUIB_Instance> InstanceStorage::instances() {
  return *sharedInstances();
}

std::shared_ptr<const std::vector<QUIB_Instance>> InstanceStorage::sharedInstances() {
  const auto data = instancesData();
  if (data.empty()) return noInstances();

  auto list = decodeSorted(data);
  if (!list) return noInstances();

  // Debug lines print texts in their debug form: quoted, escaped.
  platform::log::debugPrint(platform::log::debugQuoted(
      platform::secondsFieldOnly(platform::Clock::now()) + " 💿 InstanceStorage get | CACHE MISS"));

  if (list != cachedFrom_) {
    instancesCached = *list;
    cachedFrom_ = list;
  }
  instancesLastFetchedOn = platform::Clock::now().secondsSinceReferenceDate;

  try {
    keepMirror(data, *list);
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
