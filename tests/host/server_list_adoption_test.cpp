/*
 * Checks how a server list pulled from a cloud key-value store is adopted into the locally stored
 * instance list. It does this first one pulled value at a time, then with two data homes
 * ("machines") sharing one folder or Redis store through their own synchronisers, and last through
 * the host's HostCloudSync. The pulled form is the serialisable Defaults value of a list, while
 * the stored form is the JSON-encoded list kept as bytes in the app-group suite. Helpers build
 * both forms and read the stored names back. Process-wide state follows the home override, so each
 * machine step calls enter first.
 */
#include "host/server_list_adoption.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "host/cloud_sync.hpp"
#include "platform/cloud/configuration.hpp"
#include "platform/cloud/folder_store.hpp"
#include "platform/cloud/redis_store.hpp"
#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/app_group.hpp"
#include "server/instance_keys.hpp"
#include "server/instance_list_edit.hpp"
#include "server/instance_storage.hpp"
#include "settings/icloud.hpp"
#include "settings/redis_server.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using namespace std::chrono_literals;
using platform::Date;
using platform::Suite;
using platform::plist::Array;
using platform::plist::Bytes;
using platform::plist::Value;
using server::QUIB_Instance;
using Servers = std::vector<QUIB_Instance>;

// Each call draws a random id, so two instances share an id only when a test copies it.
QUIB_Instance instance(const std::string& name, std::int64_t position = 0) {
  QUIB_Instance i;
  i.id = platform::Uuid::random();
  i.name = name;
  i.host = "127.0.0.1";
  i.port = 8080;
  i.apiPath = "/control";
  i.username = "admin";
  i.password = "pw-" + name;
  i.positionOrder = position;
  return i;
}

// The form a list takes in the synchronised mirror, as pulled from the store.
Value mirrorForm(const Servers& list) {
  return *Defaults::toSerializable<Servers>(list);
}

// The form kept under the storage key: the encoded JSON as bytes.
Value storedForm(const Servers& list) {
  const auto json = server::encodeInstanceList(list);
  return Value(Bytes(json.begin(), json.end()));
}

std::vector<std::string> names(const std::shared_ptr<Suite>& suite) {
  std::vector<std::string> result;
  for (const auto& i : server::decodeStoredInstanceList(
           suite->storedObject(server::InstanceStorage::kStorageKey))) {
    result.push_back(i.name);
  }
  return result;
}

// ---- One pulled list against the stored one ----------------------------------------

class AdoptServerListTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  std::shared_ptr<Suite> suite = Suite::open(server::kAppGroupSuiteName);
  quib::platform::log::CapturedLines lines;
};

TEST_F(AdoptServerListTest, WhatDoesNotReadIsRefusedAndNothingIsLost) {
  const auto kept = instance("kept");
  auto twin = instance("twin");
  auto twinAgain = instance("twin again");
  // Giving the second server the first one's id makes a list with a duplicate id.
  twinAgain.id = twin.id;
  // A valid one-server list with an element appended that is no server.
  Array withGarbage = *mirrorForm({instance("fine")}).getIf<Array>();
  withGarbage.push_back(Value("not a server"));
  Array withForeignRecord = *mirrorForm({instance("fine")}).getIf<Array>();
  // A string shaped like a record, but whose name is a number.
  withForeignRecord.push_back(Value(std::string(R"({"name": 5})")));
  const struct {
    const char* what;
    Value pulled;
  } cases[] = {
      {"a text", Value("servers")},
      {"a number", Value(std::int64_t{7})},
      {"a list with something else in it", Value(withGarbage)},
      {"a list with a record of another shape", Value(withForeignRecord)},
      {"two servers under one id", mirrorForm({twin, twinAgain})},
      {"deeply nested lists", Value(Array{Value(Array{Value(Array{Value(Array{})})})})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the same stored list, so a case that wrongly wrote would show here.
    suite->set(server::InstanceStorage::kStorageKey, storedForm({kept}));
    EXPECT_FALSE(adoptServerList(suite, c.pulled));
    EXPECT_EQ(names(suite), std::vector<std::string>{"kept"});
  }
}

TEST_F(AdoptServerListTest, AStoredListThatDoesNotReadIsNeverOverwritten) {
  // Bytes that do not decode as a stored list.
  suite->set(server::InstanceStorage::kStorageKey, Value(Bytes{'{', '[', 0x01}));
  EXPECT_FALSE(adoptServerList(suite, mirrorForm({instance("pulled")})));
  // The unreadable bytes are left exactly as they were.
  EXPECT_EQ(suite->storedObject(server::InstanceStorage::kStorageKey),
            Value(Bytes{'{', '[', 0x01}));
}

TEST_F(AdoptServerListTest, ANewListIsWrittenAnEqualOneIsLeftAlone) {
  const Servers pulled{instance("one", 0), instance("two", 1)};
  suite->set(server::InstanceStorage::kStorageKey, storedForm({instance("old")}));
  int writes = 0;
  // Counts writes to the storage key through its change notices.
  const auto id = suite->addObserver(server::InstanceStorage::kStorageKey, platform::kObserveNew,
                                     [&](const platform::SuiteChange&) { ++writes; });
  ASSERT_TRUE(adoptServerList(suite, mirrorForm(pulled)));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(
      server::decodeStoredInstanceList(suite->storedObject(server::InstanceStorage::kStorageKey)),
      pulled);
  // The same list again: taken, without a write that would announce a change.
  ASSERT_TRUE(adoptServerList(suite, mirrorForm(pulled)));
  // An equal list is accepted without writing, so no change notice goes out.
  EXPECT_EQ(writes, 1);
  // And the empty list of a machine whose servers were all removed.
  ASSERT_TRUE(adoptServerList(suite, mirrorForm({})));
  EXPECT_TRUE(names(suite).empty());
  suite->removeObserver(id);
}

// ---- Two data homes on one store ------------------------------------------------

std::string writePasswordFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text << "\n";
  // Narrowed to owner read and write before the path is handed to the Redis store.
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path.string();
}

// Waits for a suite's stored server list to satisfy a condition; the signal
// is the entry's change notice.
class ListWatch {
 public:
  // The observer is registered here and removed in the destructor, so it lives only as long as the
  // watch.
  explicit ListWatch(std::shared_ptr<Suite> suite) : suite_(std::move(suite)) {
    id_ = suite_->addObserver(server::InstanceStorage::kStorageKey, platform::kObserveNew,
                              [this](const platform::SuiteChange&) {
                                // The mutex is taken before notifying, because the predicate runs
                                // under it; a notice cannot then fall between a check and the
                                // wait.
                                std::lock_guard lock(mutex_);
                                changed_.notify_all();
                              });
  }
  ~ListWatch() { suite_->removeObserver(id_); }
  bool waitFor(const std::vector<std::string>& expected) {
    std::unique_lock lock(mutex_);
    // The predicate is checked first, so an already-met condition returns at once; after 20
    // seconds without it, the result is false.
    return changed_.wait_for(lock, 20s, [&] { return names(suite_) == expected; });
  }

 private:
  std::shared_ptr<Suite> suite_;
  Suite::ObserverId id_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
};

// One data home with its own synchroniser: a machine.
struct Machine {
  Machine(const std::filesystem::path& home,
          std::function<std::shared_ptr<platform::cloud::KeyValueStore>()> makeStore)
      : home(home), makeStore(std::move(makeStore)) {
    // enter comes first so the suite and all later steps use this machine's home.
    enter();
    suite = Suite::open(server::kAppGroupSuiteName);
    adoptPulledServerLists();
    goOnline();
  }
  // The process-wide state (the instance store, the mirror's key) follows the
  // current data home.
  void enter() const { platform::setHomeOverride(home); }
  void goOnline() {
    enter();
    auto store = makeStore();
    // The store must be ready before a synchroniser is built over it.
    EXPECT_TRUE(store->waitUntilReady(20s));
    sync = Defaults::iCloudSynchronizer::make(store);
    // Only the instances key is synchronised.
    sync->add({Defaults::Keys::instances().cloudKey()});
  }
  // Dropping the synchroniser stands for a stopped host: changes stay local.
  void goOffline() { sync.reset(); }
  void add(const std::string& name) {
    enter();
    auto i = instance(name);
    server::appendStoredInstance(i);
  }
  // Blocks until one synchronisation pass has finished.
  void settle() const { platform::runtime::runBlocking(sync->sync()); }

  std::filesystem::path home;
  std::function<std::shared_ptr<platform::cloud::KeyValueStore>()> makeStore;
  std::shared_ptr<Suite> suite;
  std::shared_ptr<Defaults::iCloudSynchronizer> sync;
};

class TwoMachinesTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // For the Redis case, a password-protected server runs under the temporary home, and the
    // password is also written to the file the store is opened with.
    if (std::string(GetParam()) == "redis") {
      redis.emplace(home.path() / "redis", "s3cret-Pa55");
      passwordFile = writePasswordFile(home.path() / "password", "s3cret-Pa55");
    }
  }
  std::shared_ptr<platform::cloud::KeyValueStore> makeStore() {
    // Each call opens a fresh store object over the same shared backing, one for each machine.
    if (redis) return platform::cloud::RedisStore::open(redis->url(), passwordFile);
    return std::make_shared<platform::cloud::FolderStore>(home.path() / "cloud");
  }
  Machine machine(const char* name) {
    // Each machine's home lies under the test's temporary home, named after the machine.
    return Machine(home.path() / name, [this] { return makeStore(); });
  }

  quib::testing::TempHome home;
  quib::testing::MainActor main;
  std::optional<quib::testing::RedisServer> redis;
  std::string passwordFile;
};

TEST_P(TwoMachinesTest, AServerAddedOnOneIsStoredOnTheOtherBothWays) {
  auto first = machine("first");
  auto second = machine("second");
  ListWatch atSecond(second.suite), atFirst(first.suite);
  first.add("alpha");
  ASSERT_TRUE(atSecond.waitFor({"alpha"}));
  second.add("beta");
  ASSERT_TRUE(atFirst.waitFor({"alpha", "beta"}));
  // Both machines settle so that no pass is still running when the lists are compared.
  first.settle();
  second.settle();
  // Taken in, the list is not sent back again and again: both mirrors hold
  // what both stored lists hold.
  for (auto* m : {&first, &second}) {
    m->enter();
    EXPECT_EQ(server::InstanceStorage().instances().size(), 2u);
    // The mirrored value matches the stored list on both machines.
    EXPECT_EQ(Defaults::get(Defaults::Keys::instances()), server::InstanceStorage().instances());
  }
}

TEST_P(TwoMachinesTest, AServerAddedWhileNothingSynchronisedSurvivesTheOthersOlderList) {
  auto first = machine("first");
  auto second = machine("second");
  ListWatch atSecond(second.suite), atFirst(first.suite);
  first.add("alpha");
  ASSERT_TRUE(atSecond.waitFor({"alpha"}));
  first.settle();

  // The first machine's host is stopped: `quib instances add` there.
  first.goOffline();
  // Offline, the addition reaches only the first machine's stored list.
  first.add("added offline");
  EXPECT_EQ(names(first.suite), (std::vector<std::string>{"alpha", "added offline"}));

  first.goOnline();
  // Back online, the offline addition reaches the second machine rather than being replaced by the
  // older list there.
  ASSERT_TRUE(atSecond.waitFor({"alpha", "added offline"}));
  first.settle();
  EXPECT_EQ(names(first.suite), (std::vector<std::string>{"alpha", "added offline"}));
}

TEST_P(TwoMachinesTest, AMalformedListFromTheStoreIsNotTakenIn) {
  auto first = machine("first");
  first.add("alpha");
  first.settle();
  const auto mirrorBefore = first.suite->storedObject("instances");

  // Another machine writes something newer that is no server list.
  auto other = makeStore();
  ASSERT_TRUE(other->waitUntilReady(20s));
  // An hour ahead, so this entry counts as newer than the first machine's.
  const Date later{platform::Clock::now().secondsSinceReferenceDate + 3600};
  // Store entries pair a modification date with the value, as here and in the host test below;
  // this value is no server list.
  other->set("instances", Value(Array{Value(later), Value(Array{Value("garbage")})}));
  other->synchronize();
  ASSERT_TRUE(other->waitUntilSent(20s));
  // Asks for a pull from the remote side of the instances key.
  first.sync->syncWithoutWaiting({Defaults::Keys::instances()},
                                 Defaults::iCloudSynchronizer::DataSource::remote);
  first.settle();
  EXPECT_EQ(names(first.suite), std::vector<std::string>{"alpha"});
  // Neither the stored list nor the local mirror took in the malformed value.
  EXPECT_EQ(first.suite->storedObject("instances"), mirrorBefore);
}

// ---- The host's own synchronisation --------------------------------------------

TEST(HostCloudSyncTest, WithAStoreChosenTheHostTakesInTheListFromIt) {
  quib::testing::TempHome home;
  quib::testing::MainActor main;
  quib::platform::log::CapturedLines lines;
  const auto folder = home.path() / "cloud";
  {
    HostCloudSync off;
    // With no store choice written, start returns false.
    EXPECT_FALSE(off.start());  // nothing chosen: nothing runs
  }
  // Choosing a folder store lets the next start find something to run.
  platform::cloud::writeStoreChoice(
      {platform::cloud::StoreChoice::Kind::folder, folder.string(), {}});
  // What another machine left in the store.
  platform::cloud::FolderStore elsewhere(folder);
  const Date later{platform::Clock::now().secondsSinceReferenceDate + 60};
  // A newer entry left by another machine, which the host should adopt.
  elsewhere.set("instances", Value(Array{Value(later), mirrorForm({instance("from elsewhere")})}));

  const auto suite = Suite::open(server::kAppGroupSuiteName);
  ListWatch watch(suite);
  HostCloudSync sync;
  ASSERT_TRUE(sync.start());
  // On failure, the captured log lines are printed.
  ASSERT_TRUE(watch.waitFor({"from elsewhere"})) << ::testing::PrintToString(lines.lines());
  EXPECT_TRUE(sync.running());
}

// Each two-machine test runs once over a folder store and once over a Redis store.
INSTANTIATE_TEST_SUITE_P(Stores, TwoMachinesTest, ::testing::Values("folder", "redis"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace quib::host
