/*
 * Tests how settings keys report their changes: the raw option mapping, synchronous notices on the
 * writing thread, initial and prior notices, defaults for absent or unreadable values, per-thread
 * silencing, ending or releasing observations, composite observations and lifetime owners. It also
 * covers writes made by another process, which reach observers on the main actor, the TaskQueue's
 * ordering, and the atomic wrapper. Seen records each handler call together with the calling
 * thread's id, and lets a test block until enough calls have arrived. ObservationTest gives each
 * test a temporary home, the suite "observed" and two keys whose defaults are 5 and "none".
 */
#include "settings/observation.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "platform/plist/codec.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tasks.hpp"
#include "settings/defaults.hpp"
#include "support/main_actor.hpp"
#include "settings/task_queue.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

using Defaults::BaseChange;
using Defaults::KeyChange;
using Defaults::ObservationOption;
using Defaults::ObservationOptions;
using quib::platform::Suite;
using quib::platform::plist::Value;
using namespace std::chrono_literals;

// Collects what a handler saw, and lets a test wait for a count of it.
template <class T>
class Seen {
 public:
  // The item and its thread id are pushed under one lock, so items_[i] and threads_[i] always
  // describe the same call; the notify then wakes any waitFor.
  void add(T item) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(item));
    threads_.push_back(std::this_thread::get_id());
    changed_.notify_all();
  }
  // Returns a copy made under the lock, so a test can index it while handlers on other threads
  // keep adding.
  std::vector<T> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<std::thread::id> threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  // The deadline only keeps a broken build from hanging; the signal is the
  // notify in add().
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate handles spurious wakeups, and returns at once if the count was already reached
    // before the wait began. The result is false only if 20 seconds pass first.
    return changed_.wait_for(lock, 20s, [&] { return items_.size() >= count; });
  }

 private:
  // Mutable so that the const accessors can still lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> items_;
  std::vector<std::thread::id> threads_;
};

// home is declared first, so it is constructed before Suite::open runs and destroyed after the
// suite and keys.
class ObservationTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  std::shared_ptr<Suite> suite = Suite::open("observed");
  // The expectations below rely on these defaults, 5 and "none", whenever an entry is absent or
  // unreadable.
  Defaults::Key<std::int64_t> count{"count", 5, suite};
  Defaults::Key<std::string> label{"label", "none", suite};
};

// Pins each option set to the platform's raw value. The last row shows that adding prior to
// initial yields the same raw value as initial alone.
TEST(ObservationOptionsTest, MapToThePlatformsRawOptions) {
  const struct {
    ObservationOptions options;
    unsigned raw;
  } cases[] = {
      {{ObservationOption::initial}, 7},
      {{ObservationOption::prior}, 11},
      {{}, 3},
      {{ObservationOption::initial, ObservationOption::prior}, 7},
  };
  for (const auto& c : cases) EXPECT_EQ(Defaults::observingOptions(c.options), c.raw);
}

TEST_F(ObservationTest, WriteNotifiesSynchronouslyOnTheWritingThread) {
  Seen<KeyChange<std::int64_t>> seen;
  auto observation = Defaults::observe<std::int64_t>(
      count, {}, [&](const KeyChange<std::int64_t>& change) { seen.add(change); });

  // No entry exists yet, so oldValue is the key's default 5 and newValue is 8.
  Defaults::set(count, std::int64_t{8});
  // Already delivered when set() returns, on this thread.
  ASSERT_EQ(seen.items().size(), 1u);
  EXPECT_EQ(seen.threads()[0], std::this_thread::get_id());
  EXPECT_EQ(seen.items()[0].oldValue, 5);
  EXPECT_EQ(seen.items()[0].newValue, 8);
  EXPECT_FALSE(seen.items()[0].isPrior);
  EXPECT_EQ(seen.items()[0].kind, Defaults::KeyValueChange::setting);

  // Another entry of the same suite says nothing to this observer.
  Defaults::set(label, std::string("x"));
  // Still one item: the label write reached no handler on count.
  EXPECT_EQ(seen.items().size(), 1u);
}

TEST_F(ObservationTest, InitialAndPriorNotices) {
  // Written before observing, so the initial notice carries 1 rather than the default 5.
  Defaults::set(count, std::int64_t{1});
  Seen<KeyChange<std::int64_t>> initial;
  auto first = Defaults::observe<std::int64_t>(
      count, {ObservationOption::initial},
      [&](const KeyChange<std::int64_t>& change) { initial.add(change); });
  // The initial option delivers one notice while observe() registers, before any write.
  ASSERT_EQ(initial.items().size(), 1u);
  EXPECT_EQ(initial.items()[0].newValue, 1);

  Seen<KeyChange<std::int64_t>> prior;
  auto second = Defaults::observe<std::int64_t>(
      count, {ObservationOption::prior},
      [&](const KeyChange<std::int64_t>& change) { prior.add(change); });
  // One write gives the prior observer two notices: first a prior notice with old value 1, then
  // the change from 1 to 2.
  Defaults::set(count, std::int64_t{2});
  const auto items = prior.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].isPrior);
  EXPECT_EQ(items[0].oldValue, 1);
  EXPECT_FALSE(items[1].isPrior);
  EXPECT_EQ(items[1].oldValue, 1);
  EXPECT_EQ(items[1].newValue, 2);
  // The observer that did not ask for prior notices heard only the change.
  EXPECT_EQ(initial.items().size(), 2u);
}

TEST_F(ObservationTest, AbsentOrUnconvertibleValuesReadAsTheDefault) {
  Defaults::set(count, std::int64_t{3});
  Seen<KeyChange<std::int64_t>> seen;
  auto observation = Defaults::observe<std::int64_t>(
      count, {}, [&](const KeyChange<std::int64_t>& change) { seen.add(change); });
  // Removing the entry makes the key read as its default, so the change goes from 3 to 5.
  count.reset();
  // The string is written straight through the suite, bypassing the typed key. It cannot convert
  // to an integer, so it reads as 5, and a notice still arrives even though old and new both read
  // 5.
  suite->set("count", Value(std::string("not a number")));
  const auto items = seen.items();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].oldValue, 3);
  EXPECT_EQ(items[0].newValue, 5);  // removed: the default
  EXPECT_EQ(items[1].newValue, 5);  // does not convert: the default
}

TEST_F(ObservationTest, WithoutPropagationSilencesThisThreadOnly) {
  Seen<std::int64_t> seen;
  auto observation = Defaults::observe<std::int64_t>(
      count, {}, [&](const KeyChange<std::int64_t>& change) { seen.add(change.newValue); });

  Defaults::withoutPropagation([&] {
    // This write is on the silenced thread, so no handler runs.
    Defaults::set(count, std::int64_t{10});
    // Another thread's write at the same time still notifies.
    std::thread([&] { Defaults::set(count, std::int64_t{11}); }).join();
  });
  // Only 11 arrives: it was written by the other thread while this one was silenced.
  EXPECT_THAT(seen.items(), ::testing::ElementsAre(11));
  // The per-thread flag is off again once the closure returns.
  EXPECT_FALSE(Defaults::threadDictionary()[Defaults::kThreadUpdatingValuesFlag]);

  Defaults::set(count, std::int64_t{12});
  EXPECT_THAT(seen.items(), ::testing::ElementsAre(11, 12));

  // The flag is cleared even when the closure throws.
  EXPECT_THROW(Defaults::withoutPropagation([] { throw std::runtime_error("x"); }),
               std::runtime_error);
  // The thrown exception left the flag cleared, so this write notifies again.
  Defaults::set(count, std::int64_t{13});
  EXPECT_THAT(seen.items(), ::testing::ElementsAre(11, 12, 13));
}

TEST_F(ObservationTest, EndingOrReleasingAnObservationStopsIt) {
  int calls = 0;
  auto observation =
      Defaults::observe<std::int64_t>(count, {}, [&](const KeyChange<std::int64_t>&) { ++calls; });
  Defaults::set(count, std::int64_t{1});
  // The second call is a no-op.
  observation->endObserving();
  observation->endObserving();  // twice does nothing
  Defaults::set(count, std::int64_t{2});
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(observation->observation().isObserving());

  auto released =
      Defaults::observe<std::int64_t>(count, {}, [&](const KeyChange<std::int64_t>&) { ++calls; });
  // Dropping the last reference ends the observation without endObserving, so calls stays at 1
  // after the next write.
  released.reset();
  Defaults::set(count, std::int64_t{3});
  EXPECT_EQ(calls, 1);
}

TEST_F(ObservationTest, ObserverMayEndItselfFromItsCallback) {
  int calls = 0;
  std::shared_ptr<Defaults::DefaultsObservationWithLifeTime> observation;
  // The handler captures observation by reference, and it is assigned before any write, so the
  // handler never sees an empty pointer.
  observation = Defaults::observe<std::int64_t>(count, {}, [&](const KeyChange<std::int64_t>&) {
    ++calls;
    // Ends itself during its own notice, so the write of 2 reaches no handler.
    observation->endObserving();
  });
  Defaults::set(count, std::int64_t{1});
  Defaults::set(count, std::int64_t{2});
  EXPECT_EQ(calls, 1);
}

TEST_F(ObservationTest, CompositeKeepsOneMemberPerSuiteAndName) {
  auto other = Suite::open("other");
  // Same name but another suite, so this is a separate member.
  Defaults::Key<std::int64_t> sameNameElsewhere{"count", 0, other};
  // Same suite and name as count, so it is dropped. That leaves three members: count, label and
  // sameNameElsewhere.
  Defaults::Key<std::int64_t> sameNameHere{"count", 9, suite};
  int calls = 0;
  auto composite = Defaults::observe(
      {}, [&] { ++calls; }, count, sameNameHere, label, sameNameElsewhere);
  EXPECT_EQ(composite->observations().size(), 3u);
  // add returns nullptr when the (suite, name) pair is already present, and a new member
  // otherwise.
  EXPECT_EQ(composite->add(suite, "count"), nullptr);
  EXPECT_NE(composite->add(suite, "fresh"), nullptr);

  Defaults::set(count, std::int64_t{1});  // one member, one call
  Defaults::set(sameNameElsewhere, std::int64_t{1});
  EXPECT_EQ(calls, 2);

  // remove hands the member back, and the test ends it itself. A second remove of the same pair
  // returns nullptr.
  const auto removed = composite->remove(suite, "count");
  ASSERT_NE(removed, nullptr);
  removed->endObserving();
  Defaults::set(count, std::int64_t{2});
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(composite->remove(suite, "count"), nullptr);
}

TEST_F(ObservationTest, LifetimeBindingEndsWithTheOwner) {
  int calls = 0;
  auto composite = Defaults::observe(
      {}, [&] { ++calls; }, count);
  auto single =
      Defaults::observe<std::int64_t>(count, {}, [&](const KeyChange<std::int64_t>&) { ++calls; });
  {
    // Destroying owner at the end of this block ends both observations bound to it.
    Defaults::LifetimeOwner owner;
    composite->bindLifetime(owner);
    single->bindLifetime(owner);
    Defaults::set(count, std::int64_t{1});
    EXPECT_EQ(calls, 2);
  }
  Defaults::set(count, std::int64_t{2});
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(single->observation().isObserving());
}

TEST_F(ObservationTest, EndedCompositeRunsNothingWhenItsOwnerGoes) {
  int ended = 0;
  auto owner = std::make_unique<Defaults::LifetimeOwner>();
  // A tracker's handler is what the owner's release runs: count them.
  Defaults::LifetimeAssociation probe(*owner, [&] { ++ended; });
  auto composite = Defaults::observe(
      {}, [] {}, count);
  composite->bindLifetime(*owner);
  // Ending the composite takes its tracker off the owner, so the owner's release runs only the
  // probe and ended becomes 1.
  composite->endObserving();
  // The composite took its tracker off the owner: only the probe runs.
  owner.reset();
  EXPECT_EQ(ended, 1);

  // A detached association runs nothing either.
  auto second = std::make_unique<Defaults::LifetimeOwner>();
  Defaults::LifetimeAssociation detached(*second, [&] { ++ended; });
  // Detached before the owner goes, so ended stays 1.
  detached.detach();
  second.reset();
  EXPECT_EQ(ended, 1);
}

TEST_F(ObservationTest, ObservingAGoneSuiteDoesNothing) {
  std::weak_ptr<Suite> gone;
  std::shared_ptr<Defaults::DefaultsObservation> observation;
  {
    auto temporary = Suite::open("temporary");
    gone = temporary;
    // The observation does not keep the suite alive: the suite expires when the block ends.
    observation = Defaults::DefaultsObservation::make(temporary, "x", [](auto&, auto&) {});
  }
  ASSERT_TRUE(gone.expired());
  // Beginning on an expired suite still marks the observation as observing, and endObserving still
  // clears that mark.
  observation->beginObserving({});
  EXPECT_TRUE(observation->isObserving());
  observation->endObserving();
  EXPECT_FALSE(observation->isObserving());
}

// ---- Writes by another process ---------------------------------------------------

class CrossProcessTest : public ObservationTest {
 protected:
  // Runs the helper writer with this test's home and the suite "observed", followed by args. On
  // failure it reports the helper's stderr.
  void write(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QUIB_SUITE_WRITER, home.path().string(), "observed"};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto result = quib::testing::runProcess(argv);
    ASSERT_EQ(result.exitCode, 0) << result.err;
  }
  // Writes raw bytes as an entry through a connection of its own, as a
  // misbehaving process could.
  void writeRaw(const std::string& key, const std::string& bytes) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suite->path().c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    // SQLITE_TRANSIENT makes SQLite copy the key and bytes before the binds return.
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)", -1, &stmt,
                       nullptr);
    sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
    // The blob's size is passed as an int, as sqlite3_bind_blob takes it.
    sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  // Cross-process notices are delivered on this actor's thread.
  quib::testing::MainActor main;
};

TEST_F(CrossProcessTest, AnotherProcessesWriteReachesObserversOnTheMainActor) {
  Defaults::set(label, std::string("before"));
  Seen<KeyChange<std::string>> seen;
  auto observation = Defaults::observe<std::string>(
      label, {}, [&](const KeyChange<std::string>& change) { seen.add(change); });

  write({"set", "label", "after"});
  // Delivery from another process is asynchronous, so the test waits rather than reading at once.
  ASSERT_TRUE(seen.waitFor(1));
  EXPECT_EQ(seen.items()[0].oldValue, "before");
  EXPECT_EQ(seen.items()[0].newValue, "after");
  EXPECT_EQ(seen.threads()[0], main.id());

  // Rewriting the same value, or writing an entry nobody watches, says
  // nothing; the next real change comes next, and alone.
  write({"set", "label", "after"});
  write({"set", "unwatched", "x"});
  write({"set", "label", "third"});
  // items[1] must be the change to "third", so neither the repeated value nor the unwatched entry
  // produced a notice in between.
  ASSERT_TRUE(seen.waitFor(2));
  const auto items = seen.items();
  EXPECT_EQ(items[1].oldValue, "after");
  EXPECT_EQ(items[1].newValue, "third");
}

TEST_F(CrossProcessTest, OwnWritesAreAnnouncedOnceAndRemovalsReadAsDefault) {
  Seen<KeyChange<std::string>> seen;
  auto observation = Defaults::observe<std::string>(
      label, {}, [&](const KeyChange<std::string>& change) { seen.add(change); });
  Defaults::set(label, std::string("mine"));  // announced at once, on this thread
  ASSERT_EQ(seen.items().size(), 1u);

  write({"set", "label", "theirs"});
  ASSERT_TRUE(seen.waitFor(2));
  // An old value of "mine" shows the local write was not announced again before the other
  // process's change.
  EXPECT_EQ(seen.items()[1].oldValue, "mine");  // not announced a second time

  // The other process removes it: the key's default.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(suite->path().c_str(), &db), SQLITE_OK);
  // The delete comes through a separate connection, as another process's would.
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM entries WHERE key = 'label'", nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_TRUE(seen.waitFor(3));
  // A removed entry reads as the default "none".
  EXPECT_EQ(seen.items()[2].newValue, "none");
}

TEST_F(CrossProcessTest, DamagedOrOversizedEntriesFromOutsideAreSkipped) {
  Seen<KeyChange<std::string>> seen;
  auto observation = Defaults::observe<std::string>(
      label, {}, [&](const KeyChange<std::string>& change) { seen.add(change); });
  writeRaw("label", "bplist00 this is no property list");
  // 4 << 20 = 4,194,304 bytes of 0xFF.
  writeRaw("label", std::string(4 << 20, '\xFF'));
  write({"set", "label", "good"});
  ASSERT_TRUE(seen.waitFor(1));
  const auto items = seen.items();
  // Exactly one notice: both bad entries produced none.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].newValue, "good");
}

// ---- TaskQueue ---------------------------------------------------------------------

TEST(TaskQueueTest, RunsInOrderWithoutOverlapAndDrains) {
  quib::testing::MainActor main;
  Defaults::TaskQueue queue;
  std::mutex mutex;
  std::vector<std::string> log;
  int running = 0;
  bool overlapped = false;
  // Builds a coroutine that copies name and pause and captures everything else by reference. It
  // marks an overlap if another operation is still running when it starts.
  const auto operation = [&](std::string name, std::chrono::milliseconds pause) {
    return [&, name, pause]() -> quib::platform::runtime::Awaitable<void> {
      {
        std::lock_guard lock(mutex);
        overlapped = overlapped || running > 0;
        ++running;
        log.push_back("start " + name);
      }
      co_await quib::platform::runtime::sleep(pause);
      std::lock_guard lock(mutex);
      --running;
      log.push_back("end " + name);
    };
  };
  // The first sleeps longest: a queue that did not wait would finish it last.
  queue.add(operation("a", 30ms));
  queue.add(operation("b", 10ms));
  queue.add(operation("c", 1ms));
  // drain completes only after a, b and c have all finished.
  quib::platform::runtime::runBlocking(queue.drain());
  {
    std::lock_guard lock(mutex);
    EXPECT_THAT(log,
                ::testing::ElementsAre("start a", "end a", "start b", "end b", "start c", "end c"));
    EXPECT_FALSE(overlapped);
  }

  // A failing operation ends only itself.
  queue.post([] { throw std::runtime_error("boom"); });
  bool after = false;
  queue.post([&] { after = true; });
  // Blocks this thread until the failed post and the one after it have both run.
  queue.waitUntilDrained();
  EXPECT_TRUE(after);

  queue.finish();
  // After finish, post refuses new work and returns false, so the closure never runs and after
  // stays true.
  EXPECT_FALSE(queue.post([&] { after = false; }));
  quib::platform::runtime::runBlocking(queue.drain());  // returns at once
  queue.waitUntilDrained();
  EXPECT_TRUE(after);
}

// Four threads doing 1000 increments each give 4000 only if each read-modify-write in modify is
// indivisible.
TEST(DefaultsAtomicTest, ModifyIsOneStepUnderTheLock) {
  Defaults::_DefaultsAtomic<int> value(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) value.modify([](int& v) { ++v; });
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(value.get(), 4000);
}

}  // namespace
