#include "settings/icloud.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/cloud/configuration.hpp"
#include "platform/cloud/folder_store.hpp"
#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
#include "platform/runtime/tasks.hpp"
#include "settings/recorder.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace {

using Defaults::iCloudSynchronizer;
using quib::platform::Date;
using quib::platform::ScopedClock;
using quib::platform::Suite;
using quib::platform::cloud::FolderStore;
using quib::platform::plist::Array;
using quib::platform::plist::Dictionary;
using quib::platform::plist::Value;
using quib::platform::runtime::runBlocking;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr const char* kStamp = "__DEFAULTS__synchronizeTimestamp";

using quib::testing::Recorder;

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() { Defaults::iCloud::isDebug = true; }
  ~SyncTest() override { Defaults::iCloud::isDebug = false; }

  std::filesystem::path folder() const { return home.path() / "shared-folder"; }
  Value remoteEntry(Date date, Value value) { return Value(Array{Value(date), std::move(value)}); }
  std::optional<Date> localStamp() {
    const auto stamp = suite->object(std::string("count") + kStamp);
    if (!stamp || !stamp->is<Date>()) return std::nullopt;
    return *stamp->getIf<Date>();
  }
  void sync() { runBlocking(synchronizer->sync()); }

  quib::testing::TempHome home;
  quib::testing::MainActor main;
  quib::platform::log::CapturedLines lines;
  ScopedClock clock{Date{1000}};
  std::shared_ptr<Suite> suite = Suite::open("synced");
  Defaults::Key<std::int64_t> count{"count", 5, suite};
  // This device's store, and another device's view of the same folder.
  std::shared_ptr<FolderStore> store = std::make_shared<FolderStore>(folder());
  FolderStore otherDevice{folder()};
  std::shared_ptr<iCloudSynchronizer> synchronizer = iCloudSynchronizer::make(store);
};

TEST_F(SyncTest, DefaultLocallyAndStampedInTheCloudPullsOnAdd) {
  otherDevice.set("count", remoteEntry(Date{500}, Value(42)));
  synchronizer->add({count.cloudKey()});
  sync();  // returns only once the queued pull has finished
  EXPECT_EQ(Defaults::get(count), 42);
  EXPECT_EQ(localStamp(), Date{1000});  // the pull's time, not the cloud's
  EXPECT_THAT(lines.lines(), ::testing::Contains("[Defaults.iCloud] Try synchronizing key "
                                                 "'count' from remote"));
}

TEST_F(SyncTest, DefaultLocallyAndNothingInTheCloudQueuesNothing) {
  synchronizer->add({count.cloudKey()});
  sync();
  EXPECT_EQ(store->object("count"), std::nullopt);
  EXPECT_EQ(localStamp(), std::nullopt);
  EXPECT_TRUE(lines.lines().empty());
}

TEST_F(SyncTest, NoStampsAnywhereAbortsTheKey) {
  Defaults::set(count, std::int64_t{7});
  synchronizer->add({count.cloudKey()});
  sync();
  EXPECT_EQ(store->object("count"), std::nullopt);
  EXPECT_THAT(lines.lines(), ::testing::ElementsAre("[Defaults.iCloud] Aborting key 'count' "));
}

TEST_F(SyncTest, LocalWritesArePushedWithTheStepsTime) {
  synchronizer->add({count.cloudKey()});
  Defaults::set(count, std::int64_t{8});
  sync();
  EXPECT_EQ(localStamp(), Date{1000});
  EXPECT_EQ(otherDevice.object("count"), remoteEntry(Date{1000}, Value(8)));

  // Two quick writes: two pushes in order, the cloud ends with the second.
  lines.clear();
  Defaults::set(count, std::int64_t{9});
  Defaults::set(count, std::int64_t{10});
  sync();
  EXPECT_EQ(otherDevice.object("count"), remoteEntry(Date{1000}, Value(10)));
  std::vector<std::string> pushes;
  for (const auto& line : lines.lines()) {
    if (line.find("with value") != std::string::npos) pushes.push_back(line);
  }
  // Each push sends what the entry holds when it runs: the first may
  // already see the second value; the last always does.
  ASSERT_EQ(pushes.size(), 2u);
  EXPECT_EQ(pushes[1], "[Defaults.iCloud] Synchronizing key 'count' with value 10 from local");

  // Removing the local entry removes the cloud's.
  count.reset();
  sync();
  EXPECT_EQ(otherDevice.object("count"), std::nullopt);
}

TEST_F(SyncTest, RemoteChangesArePulledOnlyWhenNewer) {
  synchronizer->add({count.cloudKey()});
  Defaults::set(count, std::int64_t{1});
  sync();  // local stamp 1000
  ASSERT_EQ(localStamp(), Date{1000});

  // Older or equal stamps from another device are ignored.
  for (const double stamp : {999.0, 1000.0}) {
    otherDevice.set("count", remoteEntry(Date{stamp}, Value(99)));
    synchronizer->handleStoreNotice(quib::platform::cloud::changedExternally({"count"}));
    sync();
    EXPECT_EQ(Defaults::get(count), 1) << stamp;
  }
  // A newer one is pulled, through the store's own notice.
  Recorder<std::int64_t> recorder(count);
  ScopedClock later{Date{2000}};
  otherDevice.set("count", remoteEntry(Date{1001}, Value(77)));
  ASSERT_TRUE(recorder.waitFor(77));
  sync();
  EXPECT_EQ(localStamp(), Date{2000});
  // The pull's own write is not pushed back.
  EXPECT_EQ(store->object("count"), remoteEntry(Date{1001}, Value(77)));
}

TEST_F(SyncTest, MalformedNoticesAreIgnored) {
  synchronizer->add({count.cloudKey()});
  // Written through this device's own store, which announces nothing: only
  // the notices below could make it pulled.
  store->set("count", remoteEntry(Date{5000}, Value(3)));
  using quib::platform::cloud::StoreNotice;
  const StoreNotice notices[] = {
      {"SomeOtherNotification",
       Dictionary{{quib::platform::cloud::kChangedKeysKey, Value(Array{Value("count")})}}},
      {quib::platform::cloud::kDidChangeExternallyNotification, std::nullopt},
      {quib::platform::cloud::kDidChangeExternallyNotification, Dictionary{}},
      {quib::platform::cloud::kDidChangeExternallyNotification,
       Dictionary{{quib::platform::cloud::kChangedKeysKey, Value("count")}}},
      {quib::platform::cloud::kDidChangeExternallyNotification,
       Dictionary{
           {quib::platform::cloud::kChangedKeysKey, Value(Array{Value("count"), Value(1)})}}},
  };
  for (const auto& notice : notices) synchronizer->handleStoreNotice(notice);
  sync();
  EXPECT_EQ(Defaults::get(count), 5);
}

TEST_F(SyncTest, MalformedRemoteEntriesAreNeverCopied) {
  const struct {
    const char* what;
    Value entry;
  } cases[] = {
      {"not a list", Value(42)},
      {"first entry not a date", Value(Array{Value(1000.0), Value(42)})},
      {"one entry", Value(Array{Value(Date{900})})},
      {"empty list", Value(Array{})},
  };
  synchronizer->add({count.cloudKey()});
  for (const auto& c : cases) {
    otherDevice.set("count", c.entry);
    synchronizer->syncWithoutWaiting({count}, iCloudSynchronizer::DataSource::remote);
    synchronizer->handleStoreNotice(quib::platform::cloud::changedExternally({"count"}));
    sync();
    EXPECT_EQ(Defaults::get(count), 5) << c.what;
    EXPECT_EQ(localStamp(), std::nullopt) << c.what;
  }
  // A file that is no property list, or far too large, is no entry either.
  const auto path = folder() / "count.plist";
  for (const std::string& content :
       {std::string("bplist00garbage"), std::string(FolderStore::kMaxEntryBytes + 1, 'x')}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    EXPECT_EQ(store->object("count"), std::nullopt);
    synchronizer->syncWithoutWaiting({count}, iCloudSynchronizer::DataSource::remote);
    sync();
    EXPECT_EQ(Defaults::get(count), 5);
  }
}

TEST_F(SyncTest, SyncToolLeftoversInTheFolderAreIgnored) {
  synchronizer->add({count.cloudKey()});
  Recorder<std::int64_t> recorder(count);
  const auto newer = quib::platform::plist::encodeBinary(remoteEntry(Date{9000}, Value(66)));
  for (const char* name : {".count.plist.tmp", "count (conflicted copy).plist",
                           "count.sync-conflict-20261213-101010.plist", "count.plist~",
                           "count%2.plist", "count%41.plist", "~count.plist"}) {
    std::ofstream(folder() / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(newer.data()), static_cast<long>(newer.size()));
  }
  // A real change after them is pulled; what they hold never was.
  otherDevice.set("count", remoteEntry(Date{9001}, Value(67)));
  ASSERT_TRUE(recorder.waitFor(67));
  sync();
  EXPECT_THAT(recorder.values(), ::testing::ElementsAre(67));
}

TEST(SharedSynchronizerTest, CloudFlaggedKeysJoinOnFirstUse) {
  quib::testing::TempHome home;
  quib::testing::MainActor main;
  Defaults::iCloud::setRemoteStorage(std::make_shared<FolderStore>(home.path() / "cloud"));
  const auto suite = Suite::open("flagged");
  Defaults::Key<std::int64_t> flagged{"flagged", 0, suite, /*iCloud=*/true};
  Defaults::Key<std::int64_t> plain{"plain", 0, suite};
  const auto keys = Defaults::iCloud::keys();
  EXPECT_THAT(keys, ::testing::Contains(Defaults::_AnyKey("flagged", suite)));
  EXPECT_THAT(keys, ::testing::Not(::testing::Contains(Defaults::_AnyKey("plain", suite))));
  Defaults::set(flagged, std::int64_t{4});
  runBlocking(Defaults::iCloud::waitForSyncCompletion());
  EXPECT_EQ(FolderStore(home.path() / "cloud").object("flagged").has_value(), true);
  Defaults::iCloud::removeAll();
  EXPECT_TRUE(Defaults::iCloud::keys().empty());
  Defaults::iCloud::setRemoteStorage(std::make_shared<quib::platform::cloud::OffStore>());
}

TEST(FolderStoreNames, EntryNamesAndFileNamesRoundTripStrictly) {
  const struct {
    std::string key;
    std::string file;
  } cases[] = {
      {"instances", "instances.plist"},
      {"a.b/c", "a%2Eb%2Fc.plist"},
      {"..", "%2E%2E.plist"},
      {"caf\xC3\xA9", "caf%C3%A9.plist"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FolderStore::fileNameFor(c.key), c.file);
    EXPECT_EQ(FolderStore::keyForFileName(c.file), c.key);
  }
  for (const char* foreign : {".instances.plist", "instances.plist.tmp", "instances (1).plist",
                              "%2e.plist", "%41.plist", "%4.plist", ".plist", "x.plist.plist"}) {
    EXPECT_EQ(FolderStore::keyForFileName(foreign), std::nullopt) << foreign;
  }
  EXPECT_EQ(FolderStore::fileNameFor(std::string(300, 'a')), std::nullopt);
  EXPECT_EQ(FolderStore::fileNameFor(""), std::nullopt);
}

// The choice of store is a setting anyone can write: only a known kind with a
// place reads as a store, anything else as off.
TEST(StoreChoiceSetting, ReadsOnlyAKnownKindWithAPlace) {
  using quib::platform::cloud::StoreChoice;
  quib::testing::TempHome home;
  const StoreChoice folder{StoreChoice::Kind::folder, "/srv/cloud", ""};
  const StoreChoice redis{StoreChoice::Kind::redis, "redis://h", "/run/pw"};
  for (const auto& choice : {folder, redis}) {
    quib::platform::cloud::writeStoreChoice(choice);
    EXPECT_EQ(quib::platform::cloud::readStoreChoice(), choice);
  }
  const struct {
    const char* what;
    Value stored;
  } cases[] = {
      {"off", Value(Dictionary{{"kind", Value("off")}, {"location", Value("/srv")}})},
      {"upper case", Value(Dictionary{{"kind", Value("FOLDER")}, {"location", Value("/srv")}})},
      {"a longer word", Value(Dictionary{{"kind", Value(std::string("folder\0x", 8))},
                                         {"location", Value("/srv")}})},
      {"not text",
       Value(Dictionary{{"kind", Value(std::int64_t{1})}, {"location", Value("/srv")}})},
      {"no place", Value(Dictionary{{"kind", Value("folder")}})},
      {"not a dictionary", Value("folder")},
  };
  for (const auto& c : cases) {
    Suite::standard()->set(quib::platform::cloud::kStoreChoiceKey, c.stored);
    EXPECT_EQ(quib::platform::cloud::readStoreChoice(), StoreChoice{}) << c.what;
  }
}

TEST(FolderStoreFiles, PrivateAtomicAndNotFooledByLinksOrPipes) {
  quib::testing::TempHome home;
  const auto folder = home.path() / "cloud";
  ::umask(022);
  FolderStore store(folder);
  store.set("instances", Value("secret"));
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((folder / "instances.plist").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Nothing but the entry file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);

  // A link to a file elsewhere is not read, a pipe does not block.
  std::ofstream(home.path() / "elsewhere") << "x";
  std::filesystem::create_symlink(home.path() / "elsewhere", folder / "link.plist");
  ASSERT_EQ(::mkfifo((folder / "pipe.plist").c_str(), 0600), 0);
  EXPECT_EQ(store.object("link"), std::nullopt);
  EXPECT_EQ(store.object("pipe"), std::nullopt);

  // Removing twice is fine; the entry is gone.
  store.removeObject("instances");
  store.removeObject("instances");
  EXPECT_EQ(store.object("instances"), std::nullopt);
}

TEST(SyncLogTest, SecretsNeverReachADebugLine) {
  const Value instances(
      Array{Value(R"({"host":"a","password":"hunter2","headers":{"X-Api":"tok3n"}})"),
            Value(Dictionary{{"Password", Value("hunter3")}, {"name", Value("b")}})});
  const auto text = Defaults::describeForLog(instances);
  for (const char* secret : {"hunter2", "tok3n", "hunter3"}) {
    EXPECT_THAT(text, ::testing::Not(HasSubstr(secret)));
  }
  EXPECT_THAT(text, HasSubstr("<redacted>"));
  EXPECT_THAT(text, HasSubstr("\\\"host\\\""));
}

// Two data homes on one machine pointing at one folder are two devices.
TEST(SyncConvergence, TwoDataHomesConvergeThroughOneFolder) {
  quib::testing::TempHome shared;
  quib::platform::log::CapturedLines lines;
  Defaults::iCloud::isDebug = true;
  quib::testing::MainActor main;
  const auto folder = shared.path() / "cloud";
  const auto open = [&](const char* name) {
    quib::platform::setHomeOverride(shared.path() / name);
    return Suite::open("group");
  };
  const auto firstSuite = open("first");
  const auto secondSuite = open("second");
  Defaults::Key<std::vector<std::string>> first{"servers", {}, firstSuite};
  Defaults::Key<std::vector<std::string>> second{"servers", {}, secondSuite};
  auto firstSync = iCloudSynchronizer::make(std::make_shared<FolderStore>(folder));
  auto secondSync = iCloudSynchronizer::make(std::make_shared<FolderStore>(folder));
  firstSync->add({first.cloudKey()});
  secondSync->add({second.cloudKey()});

  Recorder<std::vector<std::string>> atSecond(second);
  Recorder<std::vector<std::string>> atFirst(first);
  Defaults::set(first, std::vector<std::string>{"alpha", "beta"});
  ASSERT_TRUE(atSecond.waitFor({"alpha", "beta"})) << ::testing::PrintToString(lines.lines());

  // And back the other way.
  Defaults::set(second, std::vector<std::string>{"gamma"});
  ASSERT_TRUE(atFirst.waitFor({"gamma"})) << ::testing::PrintToString(lines.lines());
  runBlocking(firstSync->sync());
  runBlocking(secondSync->sync());
  EXPECT_EQ(Defaults::get(first), (std::vector<std::string>{"gamma"}));
  EXPECT_EQ(Defaults::get(second), (std::vector<std::string>{"gamma"}));
}

// ---- Changes made while nothing synchronised ---------------------------------------

// A clock the test moves on.
class MovingClock {
 public:
  explicit MovingClock(Date start) : now_(start.secondsSinceReferenceDate) {}
  void set(Date date) { now_ = date.secondsSinceReferenceDate; }
  Date now() const { return Date{now_.load()}; }

 private:
  std::atomic<double> now_;
  ScopedClock scoped_{[this] { return now(); }};
};

// Both sides agreed at 1000; then this machine changed the value with no
// synchroniser running (the host stopped). The change must count as newer
// than the store's copy when synchronisation starts again.
TEST(OfflineChanges, ALocalChangeMadeWhileNothingSynchronisedWinsOverTheOlderCopy) {
  using Servers = std::vector<std::string>;
  const struct {
    const char* what;
    std::optional<Servers> change;  // nothing: the key is reset
  } cases[] = {
      {"a server added", Servers{"agreed", "mine"}},
      {"the list emptied", Servers{}},
      {"the entry removed", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    quib::testing::TempHome home;
    quib::testing::MainActor main;
    MovingClock clock{Date{1000}};
    const auto suite = Suite::open("group");
    Defaults::Key<Servers> key{"servers", Servers{}, suite, /*iCloud=*/true};
    FolderStore otherDevice(home.path() / "cloud");
    otherDevice.set("servers", Value(Array{Value(Date{1000}), Value(Array{Value("agreed")})}));
    suite->setEntries({{"servers", Value(Array{Value("agreed")})},
                       {std::string("servers") + kStamp, Value(Date{1000})}});

    clock.set(Date{2000});
    if (c.change) {
      Defaults::set(key, *c.change);
    } else {
      key.reset();
    }
    const auto expected = c.change.value_or(Servers{});

    clock.set(Date{3000});
    auto synchronizer =
        iCloudSynchronizer::make(std::make_shared<FolderStore>(home.path() / "cloud"));
    synchronizer->add({key.cloudKey()});
    runBlocking(synchronizer->sync());
    // The older copy never comes back over the change.
    EXPECT_EQ(Defaults::get(key), expected);
    const auto remote = FolderStore(home.path() / "cloud").object("servers");
    ASSERT_TRUE(remote && remote->is<Array>());
    if (expected.empty()) {
      // A key at its default joins without sending it: the store keeps its copy.
      EXPECT_EQ(remote->getIf<Array>()->at(1), Value(Array{Value("agreed")}));
    } else {
      EXPECT_EQ(*remote,
                Value(Array{Value(Date{3000}), *Defaults::toSerializable<Servers>(expected)}));
    }
  }
}

TEST(OfflineChanges, RewritingTheSameValueIsNoNewerChange) {
  quib::testing::TempHome home;
  MovingClock clock{Date{1000}};
  const auto suite = Suite::open("group");
  Defaults::Key<std::int64_t> key{"count", 0, suite, /*iCloud=*/true};
  Defaults::set(key, std::int64_t{7});
  EXPECT_EQ(suite->object(std::string("count") + kStamp), Value(Date{1000}));
  clock.set(Date{2000});
  Defaults::set(key, std::int64_t{7});
  EXPECT_EQ(suite->object(std::string("count") + kStamp), Value(Date{1000}));
  // A key not marked for the cloud carries no stamp.
  Defaults::Key<std::int64_t> local{"local", 0, suite};
  Defaults::set(local, std::int64_t{1});
  EXPECT_EQ(suite->object(std::string("local") + kStamp), std::nullopt);
}

// The step chose to pull, then a local change came before the pull's write:
// the newer local change stays, and is what goes out.
TEST_F(SyncTest, ALocalChangeAfterThePullWasChosenIsKept) {
  Defaults::Key<std::int64_t> flagged{"flagged", 0, suite, /*iCloud=*/true};
  // Pulled at 2500, so the store's notice of its 2000 copy, whenever it comes,
  // finds nothing newer to pull.
  MovingClock time{Date{2500}};
  suite->setEntries(
      {{"flagged", Value(std::int64_t{1})}, {std::string("flagged") + kStamp, Value(Date{1000})}});
  otherDevice.set("flagged", remoteEntry(Date{2000}, Value(std::int64_t{2})));
  synchronizer->add({flagged.cloudKey()});
  sync();
  ASSERT_EQ(Defaults::get(flagged), 2);

  // The main actor, where pulls write, waits until the local change is in;
  // every pull of the newer remote copy is decided before it.
  std::promise<void> release;
  quib::platform::runtime::postToMain([gate = release.get_future().share()] { gate.wait(); });
  time.set(Date{3000});
  otherDevice.set("flagged", remoteEntry(Date{3000}, Value(std::int64_t{3})));
  synchronizer->syncWithoutWaiting({flagged}, iCloudSynchronizer::DataSource::remote);
  time.set(Date{4000});
  Defaults::set(flagged, std::int64_t{4});
  release.set_value();
  sync();
  EXPECT_EQ(Defaults::get(flagged), 4) << ::testing::PrintToString(lines.lines());
  EXPECT_EQ(store->object("flagged"), remoteEntry(Date{4000}, Value(std::int64_t{4})));
}

TEST_F(SyncTest, APullAdopterSeesTheValueFirstAndMayRefuseIt) {
  enum class Answer { take, refuse, fail };
  MovingClock time{Date{1000}};
  for (const auto answer : {Answer::take, Answer::refuse, Answer::fail}) {
    SCOPED_TRACE(static_cast<int>(answer));
    const std::int64_t before = Defaults::get(count);
    const std::int64_t pulled = before + 10;
    std::optional<std::int64_t> seenLocal;
    std::optional<Value> seenValue;
    Defaults::iCloud::setPullAdopter(count, [&](const Defaults::_AnyKey& key, const Value& value) {
      seenLocal = Defaults::get(count);
      seenValue = value;
      EXPECT_EQ(key, count);
      if (answer == Answer::fail) throw std::runtime_error("cannot");
      return answer == Answer::take;
    });
    time.set(Date{time.now().secondsSinceReferenceDate + 1000});
    otherDevice.set("count", remoteEntry(time.now(), Value(pulled)));
    synchronizer->syncWithoutWaiting({count}, iCloudSynchronizer::DataSource::remote);
    sync();
    EXPECT_EQ(seenLocal, before);  // called before the write
    EXPECT_EQ(seenValue, Value(pulled));
    EXPECT_EQ(Defaults::get(count), answer == Answer::take ? pulled : before);
  }
  Defaults::iCloud::setPullAdopter(count, nullptr);
}

// Another process writes the key the moment the pulled value is adopted
// (`quib instances add` just after a pulled server list was stored, bringing
// the mirror in step with its list): that newer value stays, and its own push
// carries it out.
TEST_F(SyncTest, AWriteMadeWhileTheValueIsAdoptedIsKeptAndPushed) {
  MovingClock time{Date{1000}};
  synchronizer->add({count.cloudKey()});
  sync();
  const std::int64_t written = Defaults::get(count) + 5;
  const std::int64_t pulled = written + 10;
  Defaults::iCloud::setPullAdopter(count, [&](const Defaults::_AnyKey&, const Value&) {
    time.set(Date{time.now().secondsSinceReferenceDate + 1});
    // From outside the step, as another process's write is.
    std::thread([&] { Defaults::set(count, written); }).join();
    return true;
  });
  const auto remoteValue = [&]() -> std::optional<Value> {
    const auto entry = otherDevice.object("count");
    if (!entry || !entry->is<Array>() || entry->getIf<Array>()->size() < 2) return std::nullopt;
    return entry->getIf<Array>()->at(1);
  };
  time.set(Date{time.now().secondsSinceReferenceDate + 1000});
  // The other device's write; the store's notice brings it in.
  otherDevice.set("count", remoteEntry(time.now(), Value(pulled)));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (remoteValue() != Value(written) && std::chrono::steady_clock::now() < deadline) {
    sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Defaults::iCloud::setPullAdopter(count, nullptr);
  EXPECT_EQ(Defaults::get(count), written) << ::testing::PrintToString(lines.lines());
  EXPECT_EQ(remoteValue(), Value(written)) << ::testing::PrintToString(lines.lines());
}

}  // namespace
