#include "server/instance_storage.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/date.hpp"
#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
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

using platform::plist::Bytes;
using List = std::vector<QUIB_Instance>;

// Decoding is a pure function of the stored entry, and so is the answer to
// "does the mirror hold this list": both are remembered for the last entry
// seen. On top, the whole answer is remembered with the suite's version, so
// that a host asking for a thousand timelines reads the entries only when
// something was written since; a read still sees every write made before it
// (by any process) and behaves exactly as a full decode would.
struct DecodedListMemo {
  std::mutex mutex;
  // The stored encoding of "instanceStorage" that `sorted` was decoded from.
  std::optional<Bytes> listEncoding;
  std::shared_ptr<const List> sorted;
  // The mirror's stored encoding when it was last found to hold `sorted`.
  std::optional<Bytes> mirrorHoldingSorted;
  // The suite's version when the list was last read and the mirror kept, and
  // what that read gave: while the version stays, nothing needs reading.
  std::optional<platform::Suite::Version> readAt;
  std::shared_ptr<const List> read;
};

DecodedListMemo& memo() {
  static DecodedListMemo m;
  return m;
}

// The two entries as stored, undecoded. Read with one query when the mirror
// lives in the same suite (it does unless the shared suite cannot be opened).
struct StoredEntries {
  std::optional<Bytes> list;
  std::optional<Bytes> mirror;
  bool mirrorRead = false;
};

StoredEntries readEntries(const std::shared_ptr<platform::Suite>& suite) {
  try {
    const auto& mirror = Defaults::Keys::instances();
    if (mirror.suite() == suite) {
      auto [list, mirrorEncoding] =
          suite->storedEncodings(InstanceStorage::kStorageKey, mirror.name());
      return {std::move(list), std::move(mirrorEncoding), true};
    }
  } catch (const platform::SuiteError&) {
    // No shared suite: the list is read from the standard one below.
  }
  return {suite->storedEncoding(InstanceStorage::kStorageKey), std::nullopt, false};
}

// Null when the bytes are no list of instances.
std::shared_ptr<const List> decodeSorted(const Bytes& data) {
  List list;
  try {
    list = decodeInstanceList(
        std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  } catch (const platform::json::DecodingError&) {
    return nullptr;
  }
  std::stable_sort(list.begin(), list.end(), [](const QUIB_Instance& a, const QUIB_Instance& b) {
    return a.positionOrder < b.positionOrder;
  });
  return std::make_shared<const List>(std::move(list));
}

// The list an entry holds, decoded once per stored encoding. Nothing when the
// entry cannot be read as a property list (it then reads as no entry).
std::optional<std::shared_ptr<const List>> listFromEncoding(const Bytes& encoding) {
  {
    std::lock_guard lock(memo().mutex);
    if (memo().sorted && memo().listEncoding == encoding) return memo().sorted;
  }
  platform::plist::Value value;
  try {
    value = platform::plist::decode(std::span(encoding.data(), encoding.size()));
  } catch (const platform::plist::FormatError&) {
    return std::nullopt;
  }
  const auto* data = value.getIf<Bytes>();
  auto sorted = data && !data->empty() ? decodeSorted(*data) : nullptr;
  std::lock_guard lock(memo().mutex);
  memo().listEncoding = encoding;
  memo().sorted = sorted;
  memo().mirrorHoldingSorted.reset();
  return sorted;
}

// Writes the sorted list to the mirror unless it already holds an equal list.
void keepMirror(const StoredEntries& entries, const List& list) {
  const auto& mirror = Defaults::Keys::instances();
  const auto& suite = mirror.suite();
  const auto held = entries.mirrorRead ? entries.mirror : suite->storedEncoding(mirror.name());
  const auto remember = [&](const std::optional<Bytes>& encoding) {
    std::lock_guard lock(memo().mutex);
    if (entries.list && memo().listEncoding == entries.list) memo().mirrorHoldingSorted = encoding;
  };
  {
    std::lock_guard lock(memo().mutex);
    if (held && entries.list && memo().listEncoding == entries.list &&
        memo().mirrorHoldingSorted == held) {
      return;
    }
  }
  // A mirror holding exactly what writing the list would store needs neither
  // reading back nor writing: encoding the list costs less than decoding a
  // thousand stored records (a fresh process meets this on its first read).
  if (held) {
    const auto form = Defaults::toSerializable<List>(list);
    if (form && platform::plist::encodeBinary(*form) == *held) {
      remember(held);
      return;
    }
  }
  // What reading the key gives: the stored list, or the default when nothing
  // usable is stored.
  const auto stored = suite->object(mirror.name());
  const List current =
      stored ? Defaults::fromSerializable<List>(*stored).value_or(mirror.defaultValue())
             : mirror.defaultValue();
  if (current != list) Defaults::set(mirror, list);
  remember(suite->storedEncoding(mirror.name()));
}

const std::shared_ptr<const List>& noInstances() {
  static const auto empty = std::make_shared<const List>();
  return empty;
}

}  // namespace

std::vector<QUIB_Instance> InstanceStorage::instances() {
  return *sharedInstances();
}

namespace {

// The list as stored now, read and decoded (once per stored encoding), with
// the mirror brought in step. Null when nothing usable is stored.
std::shared_ptr<const List> readList(const std::shared_ptr<platform::Suite>& suite) {
  const auto entries = readEntries(suite);
  std::optional<std::shared_ptr<const List>> decoded;
  if (entries.list) decoded = listFromEncoding(*entries.list);
  if (!decoded) {
    // Nothing stored (or an unreadable entry): a registered default may answer.
    const auto stored = suite->object(InstanceStorage::kStorageKey);
    const auto* data = stored ? stored->getIf<Bytes>() : nullptr;
    decoded = data && !data->empty() ? decodeSorted(*data) : nullptr;
  }
  std::shared_ptr<const List> list = *std::move(decoded);
  if (!list) return nullptr;
  try {
    keepMirror(entries, *list);
  } catch (const platform::SuiteError&) {
    // Without the shared suite there is no mirror to keep.
  }
  return list;
}

}  // namespace

namespace {

// The read scope of this thread: how deep, and what its first read found.
struct ReadScopeState {
  int depth = 0;
  bool read = false;
  std::shared_ptr<const List> list;
};

thread_local ReadScopeState readScope;

// The list as stored now (null when nothing usable is), read only when the
// suite's version moved since the last read.
std::shared_ptr<const List> currentList() {
  const auto suite = appGroupSuiteOrStandard();
  // Taken before reading: a write that lands during the read moves the
  // version past this one, so the next call reads again.
  const auto version = suite->version();
  {
    std::lock_guard lock(memo().mutex);
    if (memo().readAt == version) return memo().read;
  }
  auto list = readList(suite);
  std::lock_guard lock(memo().mutex);
  memo().readAt = version;
  memo().read = list;
  return list;
}

}  // namespace

InstanceListReadScope::InstanceListReadScope() {
  ++readScope.depth;
}

InstanceListReadScope::~InstanceListReadScope() {
  if (--readScope.depth == 0) {
    readScope.read = false;
    readScope.list.reset();
  }
}

std::shared_ptr<const std::vector<QUIB_Instance>> InstanceStorage::sharedInstances() {
  std::shared_ptr<const List> list;
  if (readScope.depth > 0 && readScope.read) {
    list = readScope.list;
  } else {
    list = currentList();
    if (readScope.depth > 0) {
      readScope.read = true;
      readScope.list = list;
    }
  }
  if (!list) return noInstances();

  // Debug lines print texts in their debug form: quoted, escaped. Built only
  // when the line goes somewhere.
  if (platform::log::isEnabled()) {
    platform::log::debugPrint(
        platform::log::debugQuoted(platform::secondsFieldOnly(platform::Clock::now()) +
                                   " 💿 InstanceStorage get | CACHE MISS"));
  }

  if (list != cachedFrom_) {
    instancesCached = *list;
    cachedFrom_ = list;
  }
  instancesLastFetchedOn = platform::Clock::now().secondsSinceReferenceDate;
  return list;
}

const QUIB_Instance* findInstance(const std::vector<QUIB_Instance>& instances,
                                  const std::string& identifier) {
  // Identifiers are the canonical upper-case text of an id: compare the 16
  // bytes, once the text is known to be exactly such a text.
  const auto id = platform::Uuid::parse(identifier);
  // The canonical text is the upper-case one.
  if (!id || identifier.find_first_of("abcdef") != std::string::npos) return nullptr;
  return findInstance(instances, *id);
}

const QUIB_Instance* findInstance(const std::vector<QUIB_Instance>& instances,
                                  const platform::Uuid& id) {
  for (const auto& instance : instances) {
    if (instance.id == id) return &instance;
  }
  return nullptr;
}

}  // namespace quib::server
