/*
 * Tests synchronising settings between two data homes through a shared store, either a private
 * Redis server or a folder. TwoDevices opens one suite, key, store and iCloudSynchronizer per
 * home. convergeBothWays writes at each side and waits for the other side's Recorder to see the
 * value. RedisSyncTest starts a redis-server in the test's home and writes an owner-only password
 * file, which open() uses with the server's Unix-socket URL. The other tests cover oversized
 * entries, a store released inside its own notice, a server restart, a wrong password, URL parsing
 * and password reading.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>

#include "platform/cloud/configuration.hpp"
#include "platform/cloud/folder_store.hpp"
#include "platform/cloud/redis_store.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "settings/icloud.hpp"
#include "settings/recorder.hpp"
#include "settings/redis_server.hpp"
#include "support/killed_mid_test.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace {

using Defaults::iCloudSynchronizer;
using quib::platform::Suite;
using quib::platform::cloud::CloudStoreError;
using quib::platform::cloud::FolderStore;
using quib::platform::cloud::KeyValueStore;
using quib::platform::cloud::RedisStore;
using quib::platform::plist::Value;
using quib::platform::runtime::runBlocking;
using namespace std::chrono_literals;

// The later test checks that this password never appears in log lines or descriptions.
constexpr const char* kPassword = "s3cret-Pa55";

using quib::testing::Recorder;

// Makes the file owner-only, because readPassword refuses a file that others may read.
std::string writePasswordFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path) << text << "\n";
  std::filesystem::permissions(
      path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  return path.string();
}

// Two data homes on one machine, each with its own synchroniser on its own
// connection to one store: two devices.
class TwoDevices {
 public:
  using Servers = std::vector<std::string>;
  TwoDevices(const std::filesystem::path& root,
             const std::function<std::shared_ptr<KeyValueStore>()>& makeStore) {
    // Each Suite::open follows a home override, so the two suites live in separate folders.
    quib::platform::setHomeOverride(root / "first");
    firstSuite = Suite::open("group");
    quib::platform::setHomeOverride(root / "second");
    secondSuite = Suite::open("group");
    first = std::make_unique<Defaults::Key<Servers>>("servers", Servers{}, firstSuite);
    second = std::make_unique<Defaults::Key<Servers>>("servers", Servers{}, secondSuite);
    firstStore = makeStore();
    secondStore = makeStore();
    EXPECT_TRUE(firstStore->waitUntilReady(20s));
    EXPECT_TRUE(secondStore->waitUntilReady(20s));
    firstSync = iCloudSynchronizer::make(firstStore);
    secondSync = iCloudSynchronizer::make(secondStore);
    // Each synchroniser is told only its own key's cloud key.
    firstSync->add({first->cloudKey()});
    secondSync->add({second->cloudKey()});
  }
  std::shared_ptr<Suite> firstSuite, secondSuite;
  std::unique_ptr<Defaults::Key<Servers>> first, second;
  std::shared_ptr<KeyValueStore> firstStore, secondStore;
  std::shared_ptr<iCloudSynchronizer> firstSync, secondSync;
};

void convergeBothWays(TwoDevices& devices) {
  // The recorders are attached before the writes so that they see each change.
  Recorder<TwoDevices::Servers> atSecond(*devices.second);
  Recorder<TwoDevices::Servers> atFirst(*devices.first);
  Defaults::set(*devices.first, TwoDevices::Servers{"alpha", "beta"});
  ASSERT_TRUE(atSecond.waitFor({"alpha", "beta"}));
  Defaults::set(*devices.second, TwoDevices::Servers{"gamma"});
  ASSERT_TRUE(atFirst.waitFor({"gamma"}));
  // After a sync on each side, both hold "gamma", the later of the two writes.
  runBlocking(devices.firstSync->sync());
  runBlocking(devices.secondSync->sync());
  EXPECT_EQ(Defaults::get(*devices.first), TwoDevices::Servers{"gamma"});
  EXPECT_EQ(Defaults::get(*devices.second), TwoDevices::Servers{"gamma"});
}

class RedisSyncTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  quib::testing::MainActor main;
  // Declared after home, so the server's folder exists under the temporary home before start().
  quib::testing::RedisServer server{home.path() / "redis", kPassword};
  std::string passwordFile = writePasswordFile(home.path() / "password", kPassword);
  std::shared_ptr<KeyValueStore> open() { return RedisStore::open(server.url(), passwordFile); }
};

TEST_F(RedisSyncTest, TwoDataHomesConvergeThroughRedis) {
  TwoDevices devices(home.path(), [&] { return open(); });
  convergeBothWays(devices);
}

TEST_F(RedisSyncTest, OversizedOrDamagedEntriesFromOthersAreNoEntries) {
  auto mine = open();
  auto theirs = open();
  ASSERT_TRUE(mine->waitUntilReady(20s));
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> noticed;
  mine->setNoticeHandler([&](const quib::platform::cloud::StoreNotice& notice) {
    std::lock_guard lock(mutex);
    for (const auto& name : *notice.userInfo->at(quib::platform::cloud::kChangedKeysKey)
                                 .getIf<quib::platform::plist::Array>()) {
      noticed.push_back(*name.getIf<std::string>());
    }
    changed.notify_all();
  });
  // One byte over the store's entry limit.
  theirs->set("huge", Value(quib::platform::plist::Bytes(RedisStore::kMaxEntryBytes + 1, 7)));
  theirs->set("after", Value("ok"));
  ASSERT_TRUE(theirs->waitUntilSent(60s));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 60s, [&] {
    return std::find(noticed.begin(), noticed.end(), "after") != noticed.end();
  }));
  // The oversized entry was never announced and reads as absent.
  EXPECT_THAT(noticed, ::testing::Not(::testing::Contains("huge")));
  EXPECT_EQ(mine->object("huge"), std::nullopt);
  EXPECT_EQ(mine->object("after"), Value("ok"));
}

// Whoever holds a store may let go of it from inside its own notice (a
// synchronizer replaced meanwhile does so): the store then ends on its own
// thread, without joining itself.
TEST_F(RedisSyncTest, AStoreLetGoFromInsideItsOwnNoticeEndsCleanly) {
  auto mine = open();
  auto theirs = open();
  ASSERT_TRUE(mine->waitUntilReady(20s));
  std::promise<void> letGo;
  // The handler holds a copy of holder, so resetting the inner pointer drops the store's last
  // reference from inside its own notice.
  auto holder = std::make_shared<std::shared_ptr<KeyValueStore>>(std::move(mine));
  (*holder)->setNoticeHandler([holder, &letGo](const quib::platform::cloud::StoreNotice&) {
    // Guards against a further notice after the store has been let go.
    if (!*holder) return;
    holder->reset();  // the last reference: the store ends here, on its thread
    letGo.set_value();
  });
  theirs->set("nudge", Value("1"));
  ASSERT_TRUE(theirs->waitUntilSent(60s));
  EXPECT_EQ(letGo.get_future().wait_for(60s), std::future_status::ready);
}

TEST(FolderSyncTest, TwoDataHomesConvergeThroughOneFolder) {
  quib::testing::TempHome home;
  quib::testing::MainActor main;
  TwoDevices devices(home.path(),
                     [&] { return std::make_shared<FolderStore>(home.path() / "cloud"); });
  convergeBothWays(devices);
}

TEST_F(RedisSyncTest, ARestartInTheMiddleLosesNothing) {
  TwoDevices devices(home.path(), [&] { return open(); });
  Recorder<TwoDevices::Servers> atSecond(*devices.second);
  server.stop();
  // Written and pushed while the server is away: the step completes, the
  // store keeps the write until it can send it.
  Defaults::set(*devices.first, TwoDevices::Servers{"while", "down"});
  runBlocking(devices.firstSync->sync());
  // Not sent while the server is down.
  EXPECT_FALSE(devices.firstStore->waitUntilSent(200ms));
  // Restarted in the same folder, so its append-only file still has the earlier data.
  server.start();
  EXPECT_TRUE(devices.firstStore->waitUntilSent(20s));
  ASSERT_TRUE(atSecond.waitFor({"while", "down"}));
}

TEST_F(RedisSyncTest, WrongPasswordNeverConnectsAndIsNeverShown) {
  quib::platform::log::CapturedLines lines;
  // Enables debug output so that there are log lines to check for the password.
  Defaults::iCloud::isDebug = true;
  const auto wrong = writePasswordFile(home.path() / "wrong", "not-the-password");
  auto store = RedisStore::open(server.url(), wrong);
  // With the wrong password, the store never becomes ready.
  EXPECT_FALSE(store->waitUntilReady(500ms));
  store->set("x", Value("y"));
  EXPECT_FALSE(store->waitUntilSent(200ms));
  // The error is reported, but without the wrong password's text.
  EXPECT_THAT(store->lastError(), ::testing::Not(::testing::HasSubstr("not-the-password")));
  EXPECT_FALSE(store->lastError().empty());

  // A right one: values pushed with the debug lines on; neither the
  // password nor the description names it.
  auto good = open();
  auto synchronizer = iCloudSynchronizer::make(good);
  Defaults::Key<std::string> key{"note", "", Suite::open("plain")};
  synchronizer->add({key.cloudKey()});
  Defaults::set(key, std::string("hello"));
  runBlocking(synchronizer->sync());
  EXPECT_TRUE(good->waitUntilSent(20s));
  // Switched off again before the checks, since this setting is shared across tests.
  Defaults::iCloud::isDebug = false;
  EXPECT_FALSE(lines.lines().empty());
  for (const auto& line : lines.lines())
    EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(kPassword)));
  EXPECT_THAT(good->description(), ::testing::Not(::testing::HasSubstr(kPassword)));
}

// A test killed in the middle takes its redis-server along: nothing is left
// to hold the output ctest waits on, and the next server starts in the same
// folder over the socket file the killed one left.
TEST(RedisServerFixtureTest, ItsServerDiesWithTheTestThatStartedIt) {
  quib::testing::TempHome home;
  const auto folder = home.path() / "redis";
  // The closure runs in a process that gets killed. The server is deliberately leaked so that only
  // the kill can end it.
  const auto after = quib::testing::killMidTest([&] {
    // Never stopped: the test is killed with it running.
    return (new quib::testing::RedisServer(folder, kPassword))->pid();
  });
  ASSERT_TRUE(after.started) << "the server did not start";
  EXPECT_TRUE(after.died) << "redis-server outlived the test that started it";
  EXPECT_TRUE(after.outputClosed) << "something still holds the test's output";

  // The killed server left its socket file, which the next server must start over.
  ASSERT_TRUE(std::filesystem::exists(folder / "redis.sock"));
  // Throws unless it says it accepts connections.
  quib::testing::RedisServer again(folder, kPassword);
}

TEST(RedisAddressTest, RefusesUnsafeOrMalformedUrls) {
  const char* refused[] = {
      "redis://:pw@localhost",           // a password on the command line
      "redis://user:pw@localhost:6379",  //
      "redis://192.168.1.5",             // off this machine without TLS
      "redis://example.org:6379",        //
      "http://localhost",                // not Redis
      "redis://localhost/0",             // a path
      "redis://localhost:0",             // no port
      "redis://localhost?color=red",     // unknown parameter
      "unix://relative/socket",          //
      "not a url",
  };
  for (const char* url : refused) {
    EXPECT_THROW(quib::platform::cloud::parseRedisUrl(url), CloudStoreError) << url;
  }
  // rediss selects TLS, and prefix is read from the query.
  const auto tls = quib::platform::cloud::parseRedisUrl("rediss://example.org:6380?prefix=me:");
  EXPECT_TRUE(tls.tls);
  EXPECT_EQ(tls.port, 6380);
  EXPECT_EQ(tls.prefix, "me:");
  // Loopback hosts, with or without a port, and absolute socket paths are accepted.
  for (const char* url : {"redis://localhost", "redis://127.0.0.2:7000", "redis://[::1]:7000",
                          "unix:///run/redis.sock"}) {
    EXPECT_NO_THROW(quib::platform::cloud::parseRedisUrl(url)) << url;
  }
}

TEST(RedisPasswordTest, FromAPrivateFileOrTheEnvironmentOnly) {
  quib::testing::TempHome home;
  const auto file = writePasswordFile(home.path() / "pw", "abc");
  EXPECT_EQ(RedisStore::readPassword(file), "abc");
  std::filesystem::permissions(file, std::filesystem::perms::others_read,
                               std::filesystem::perm_options::add);
  // Once others may read the file, it is refused.
  EXPECT_THROW(RedisStore::readPassword(file), CloudStoreError);  // others may read it
  EXPECT_THROW(RedisStore::readPassword((home.path() / "missing").string()), CloudStoreError);
  const auto big = writePasswordFile(home.path() / "big", std::string(5000, 'x'));
  EXPECT_THROW(RedisStore::readPassword(big), CloudStoreError);
  // A folder is refused as a password file.
  EXPECT_THROW(RedisStore::readPassword(home.path().string()), CloudStoreError);  // a folder
  ::setenv("QUIB_REDIS_PASSWORD", "from-env", 1);
  // An empty path falls back to the environment variable.
  EXPECT_EQ(RedisStore::readPassword(""), "from-env");
  ::unsetenv("QUIB_REDIS_PASSWORD");
  // With neither a file nor the variable, there is no password.
  EXPECT_EQ(RedisStore::readPassword(""), std::nullopt);
}

}  // namespace
