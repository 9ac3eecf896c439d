#include "host/settings_follower.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "host/test_widget.hpp"
#include "host/widget_host.hpp"
#include "platform/plist/codec.hpp"
#include "server/app_group.hpp"
#include "server/instance.hpp"
#include "server/instance_storage.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using namespace std::chrono_literals;
using platform::plist::Bytes;
using platform::plist::Value;
using platform::view::WidgetFamily;

// Counts calls and wakes whoever waits for a count.
class Counter {
 public:
  void operator()() {
    std::lock_guard lock(mutex_);
    ++count_;
    changed_.notify_all();
  }
  bool waitFor(int count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

// Writes an entry through a connection of its own, the way another process
// does: this process's suite objects learn of it only by watching the file.
void writeFromOutside(const platform::Suite& suite, const std::string& key,
                      const std::string& bytes) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(suite.path().c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 10000);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

void writeFromOutside(const platform::Suite& suite, const std::string& key, const Value& value) {
  const auto bytes = platform::plist::encodeBinary(value);
  writeFromOutside(suite, key, std::string(bytes.begin(), bytes.end()));
}

Value serverList(const std::string& name) {
  server::QUIB_Instance instance;
  instance.id = platform::Uuid::random();
  instance.name = name;
  instance.host = "127.0.0.1";
  instance.apiPath = "/control";
  const auto json = server::encodeInstanceList({instance});
  return Value(Bytes(json.begin(), json.end()));
}

class SettingsFollowerTest : public ::testing::Test {
 protected:
  WidgetSet set() {
    return WidgetSet::from(testing::TestBundle(script), std::make_shared<testing::TestExtension>());
  }
  // The placement list as `quib widget add` would leave it, made in a scratch
  // suite so that nothing in the host's own suite announces it.
  Value placementList() {
    PlacementStore scratch(platform::Suite::open("scratch"));
    scratch.add(set(), "TestWidget", WidgetFamily::accessoryRectangular, testing::TestIntent());
    return *platform::Suite::open("scratch")->storedObject(PlacementStore::kPlacementsKey);
  }
  std::shared_ptr<platform::Suite> hostSuite() {
    return platform::Suite::open(PlacementStore::kSuiteName);
  }
  std::shared_ptr<platform::Suite> serverSuite() { return server::appGroupSuiteOrStandard(); }

  quib::testing::TempHome home;
  quib::testing::MainActor main;
  std::shared_ptr<testing::Script> script = std::make_shared<testing::Script>();
};

TEST_F(SettingsFollowerTest, WritesByAnotherProcessReachTheRightTarget) {
  struct Case {
    const char* what;
    bool servers;
  };
  for (const auto& c : {Case{"a placement", false}, Case{"a server", true}}) {
    SCOPED_TRACE(c.what);
    Counter placements, servers;
    SettingsFollower follower;
    ASSERT_TRUE(follower.start());
    follower.connect(
        {.placementsChanged = std::ref(placements), .serversChanged = std::ref(servers)});
    // An entry nobody follows says nothing; the followed one comes next, alone.
    writeFromOutside(*hostSuite(), "unrelated", Value(std::string("x")));
    writeFromOutside(*serverSuite(), "unrelated", Value(std::string("x")));
    if (c.servers) {
      writeFromOutside(*serverSuite(), server::InstanceStorage::kStorageKey, serverList(c.what));
    } else {
      writeFromOutside(*hostSuite(), PlacementStore::kPlacementsKey, placementList());
    }
    Counter& expected = c.servers ? servers : placements;
    Counter& other = c.servers ? placements : servers;
    ASSERT_TRUE(expected.waitFor(1));
    follower.stop();
    EXPECT_EQ(expected.count(), 1);
    EXPECT_EQ(other.count(), 0);
  }
}

TEST_F(SettingsFollowerTest, NothingRunsOnceStopped) {
  Counter first, second;
  SettingsFollower stopped;
  ASSERT_TRUE(stopped.start());
  stopped.connect({.placementsChanged = std::ref(first), .serversChanged = std::ref(first)});
  stopped.stop();

  // A follower still running hears the write: the stopped one had its chance.
  SettingsFollower running;
  ASSERT_TRUE(running.start());
  running.connect({.placementsChanged = std::ref(second), .serversChanged = {}});
  writeFromOutside(*hostSuite(), PlacementStore::kPlacementsKey, placementList());
  ASSERT_TRUE(second.waitFor(1));
  EXPECT_EQ(first.count(), 0);
}

TEST_F(SettingsFollowerTest, WithoutAUsableDataHomeItSaysSoAndTheCallerPolls) {
  // A data home that is a file: no suite can open there.
  const auto file = home.path() / "not-a-folder";
  std::ofstream(file) << "x";
  platform::setHomeOverride(file);
  SettingsFollower follower;
  EXPECT_FALSE(follower.start());
  EXPECT_FALSE(follower.start());  // the same answer again, nothing half started
  platform::setHomeOverride(home.path());
}

// The host itself, its timer off: what another process places or stores shows
// without a restart, and damaged entries in between do not stop it following.
class FollowingHostTest : public SettingsFollowerTest {
 protected:
  void SetUp() override {
    options.minReloadInterval = 3600;
    options.providerTimeout = 1s;
    options.placementPollInterval = 0ms;
  }
  HostOptions options;
};

TEST_F(FollowingHostTest, APlacementWrittenElsewhereAppearsWithoutPolling) {
  WidgetHost host(set(), PlacementStore(), options);
  Counter shown;
  host.onChange(std::ref(shown));
  SettingsFollower follower;
  ASSERT_TRUE(follower.start());
  follower.connect({.placementsChanged = [&] { host.placementsChanged(); },
                    .serversChanged = [&] { host.reloadAllTimelines(); }});
  host.start();
  ASSERT_TRUE(host.snapshot().empty());

  // Damaged first: not a property list, then a property list of the wrong kind.
  Counter reread;
  follower.connect({.placementsChanged =
                        [&] {
                          host.placementsChanged();
                          reread();
                        },
                    .serversChanged = [&] { host.reloadAllTimelines(); }});
  writeFromOutside(*hostSuite(), PlacementStore::kPlacementsKey, std::string("\x01garbage", 8));
  writeFromOutside(*hostSuite(), PlacementStore::kPlacementsKey, Value(std::string("a list?")));
  ASSERT_TRUE(reread.waitFor(1));
  EXPECT_TRUE(host.snapshot().empty());

  writeFromOutside(*hostSuite(), PlacementStore::kPlacementsKey, placementList());
  ASSERT_TRUE(host.waitUntilIdle(10s));
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (host.snapshot().size() != 1 && std::chrono::steady_clock::now() < deadline) {
    shown.waitFor(shown.count() + 1, 1s);
  }
  ASSERT_EQ(host.snapshot().size(), 1u);
  EXPECT_EQ(host.snapshot()[0].placement.kind, "TestWidget");

  // A server stored by another process reloads what is shown.
  const auto runs = host.counters().reloadAllRuns;
  Counter reloaded;
  follower.connect({.placementsChanged = [&] { host.placementsChanged(); },
                    .serversChanged =
                        [&] {
                          host.reloadAllTimelines();
                          reloaded();
                        }});
  writeFromOutside(*serverSuite(), server::InstanceStorage::kStorageKey, serverList("elsewhere"));
  ASSERT_TRUE(reloaded.waitFor(1));
  ASSERT_TRUE(host.waitUntilIdle(10s));
  EXPECT_GT(host.counters().reloadAllRuns, runs);
  follower.stop();
  host.onChange(nullptr);
}

}  // namespace
}  // namespace quib::host
