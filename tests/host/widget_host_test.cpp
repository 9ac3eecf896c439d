#include "host/widget_host.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/test_widget.hpp"
#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using namespace std::chrono_literals;
using platform::Clock;
using platform::view::WidgetFamily;
using platform::widgetkit::TimelineReloadPolicy;
using testing::Answer;
using testing::Script;
using testing::TestBundle;
using testing::TestEntry;
using testing::TestExtension;
using testing::TestIntent;

// The shell carrying out the core's decisions: timers, strands, threads.
// What it decides is tested in host_core_test.cpp with explicit times; these
// wait on the host's own signals (its change notices, its falling idle).

// Waits for what the host shows to reach a state: the condition is checked
// at once and after each change the host announces.
class Changes {
 public:
  explicit Changes(WidgetHost& host) : host_(host) {
    host_.onChange([this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
  }
  ~Changes() { host_.onChange(nullptr); }
  Changes(const Changes&) = delete;
  Changes& operator=(const Changes&) = delete;

  template <class F>
  bool waitFor(F condition, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, condition);
  }

 private:
  WidgetHost& host_;
  std::mutex mutex_;
  std::condition_variable changed_;
};

std::string shownText(const PlacementSnapshot& s) {
  return s.entry ? std::string(s.entry->json.as_object().at("text").as_string()) : "";
}

class WidgetHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Our own reloads only, so a test sees exactly what it caused.
    options.minReloadInterval = 3600;
    // Long enough that an answer that comes is never late, however slow the
    // machine; the tests of time-outs shorten it.
    options.providerTimeout = 10s;
    options.placementPollInterval = 0ms;
  }

  WidgetSet set() { return WidgetSet::from(TestBundle(script), std::make_shared<TestExtension>()); }
  std::string place(WidgetFamily family = WidgetFamily::accessoryRectangular) {
    return PlacementStore().add(set(), "TestWidget", family, TestIntent()).id;
  }
  void answer(Answer a) {
    std::lock_guard lock(script->mutex);
    script->answer = a;
  }

  quib::testing::TempHome home;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  HostOptions options;
};

TEST_F(WidgetHostTest, ShowsThePlaceholderThenTheTimeline) {
  answer(Answer::held);
  place();
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  auto s = host.snapshot();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_TRUE(s[0].isPlaceholder);
  EXPECT_EQ(shownText(s[0]), "placeholder");
  EXPECT_TRUE(s[0].entry->isSample);
  EXPECT_EQ(s[0].environment.widgetFamily, WidgetFamily::accessoryRectangular);

  script->releaseHeld();  // answers from this thread, not the host's
  ASSERT_TRUE(host.waitUntilIdle(5s));
  s = host.snapshot();
  EXPECT_EQ(shownText(s[0]), "now");
  EXPECT_FALSE(s[0].isPlaceholder);
  EXPECT_FALSE(s[0].loading);
  ASSERT_TRUE(s[0].nextReload);
}

TEST_F(WidgetHostTest, AProviderThatNeverAnswersKeepsWhatWasShown) {
  options.providerTimeout = 50ms;
  place();
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  ASSERT_EQ(shownText(host.snapshot()[0]), "now");

  answer(Answer::never);
  platform::log::CapturedLines log;
  host.reloadAllTimelines();
  // Idle again once the time-out's timer has given up on the call.
  ASSERT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(host.counters().timeouts, 1u);
  const auto s = host.snapshot()[0];
  EXPECT_EQ(shownText(s), "now");
  EXPECT_FALSE(s.loading);
  // The budget brings the next attempt.
  EXPECT_TRUE(s.nextReload);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_NE(log.lines().back().find("showing what was there"), std::string::npos);
}

TEST_F(WidgetHostTest, ASecondCompletionIsIgnoredWithAWarning) {
  answer(Answer::twice);
  platform::log::CapturedLines log;
  place();
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  const auto c = host.counters();
  EXPECT_EQ(c.timelinesReceived, 1u);
  EXPECT_EQ(c.repeatedCompletions, 1u);
  const auto lines = log.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.find("was called again; ignored") != std::string::npos;
                          }),
            1);
}

TEST_F(WidgetHostTest, AProviderThatThrowsDisablesOnlyItsOwnRequest) {
  answer(Answer::throws);
  platform::log::CapturedLines log;
  place();
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  const auto s = host.snapshot()[0];
  EXPECT_TRUE(s.isPlaceholder);
  EXPECT_FALSE(s.loading);
  EXPECT_NE(log.lines().back().find("provider broke"), std::string::npos);
}

TEST_F(WidgetHostTest, ABurstOfReloadsRunsOnce) {
  place();
  place(WidgetFamily::accessoryInline);
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  ASSERT_EQ(script->timelineCalls, 2);

  // Called while the host's strand is busy (inside its change callback), a
  // burst has to wait for one run.
  std::atomic<bool> fired{false};
  host.onChange([&] {
    // Only once the first reload has run (a change from before it may still come).
    if (host.counters().reloadAllRuns != 1 || fired.exchange(true)) return;
    for (int i = 0; i < 20; ++i) host.reloadAllTimelines();
  });
  host.reloadAllTimelines();
  // A run posted per call would sit on the strand ahead of the answers of the
  // merged run, so the host falls idle only after all of them.
  ASSERT_TRUE(host.waitUntilIdle(5s));
  ASSERT_TRUE(fired);
  ASSERT_TRUE(host.waitUntilIdle(5s));
  host.onChange(nullptr);
  EXPECT_EQ(host.counters().reloadAllRuns, 2u);
  // Each run asks every provider once: the first call, then the merged burst.
  EXPECT_EQ(script->timelineCalls, 6);
}

TEST_F(WidgetHostTest, MovesToTheNextEntryWhenItsDateComes) {
  {
    std::lock_guard lock(script->mutex);
    script->timeline = [](const TestIntent&) {
      const auto now = Clock::now();
      return platform::widgetkit::Timeline<TestEntry>{
          {TestEntry{now, "paused", false, now.addingSeconds(0.3)},
           TestEntry{now.addingSeconds(0.3), "resumed", false, std::nullopt}},
          TimelineReloadPolicy::after(now.addingSeconds(0.3))};
    };
  }
  place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  // The redraw timer brings the second entry.
  ASSERT_TRUE(changes.waitFor([&] { return shownText(host.snapshot()[0]) == "resumed"; }));
  // The reload at the pause end waits for the budget (an hour here).
  EXPECT_EQ(script->timelineCalls, 1);
}

TEST_F(WidgetHostTest, ReloadsOnItsOwnWhenThePolicySays) {
  options.minReloadInterval = 0.05;
  place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  EXPECT_TRUE(changes.waitFor([&] { return host.counters().timelinesReceived >= 3; }));
  EXPECT_GE(script->timelineCalls, 3);
}

TEST_F(WidgetHostTest, SeesPlacementsAddedAndRemovedByAnotherStore) {
  options.placementPollInterval = 20ms;
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  EXPECT_TRUE(host.snapshot().empty());
  const auto id = place();
  EXPECT_TRUE(changes.waitFor([&] {
    const auto s = host.snapshot();
    return s.size() == 1 && shownText(s[0]) == "now";
  }));
  PlacementStore().remove(id);
  EXPECT_TRUE(changes.waitFor([&] { return host.snapshot().empty(); }));
}

// What another process does: its own connection stores a server list of
// these names (nothing in this process hears of it).
void storeServersFromOutside(const std::vector<std::string>& names) {
  std::string json = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string id = "0000000" + std::to_string(i + 1) + "-0000-4000-8000-000000000000";
    json += std::string(i ? "," : "") + R"({"id":")" + id + R"(","name":")" + names[i] +
            R"(","positionOrder":)" + std::to_string(i) +
            R"(,"hidden":false,"host":"h","apiPath":"/control","port":0,"ssl":false,)"
            R"("username":"u","password":"p"})";
  }
  json += "]";
  const auto entry = platform::plist::encodeBinary(
      platform::plist::Value(platform::plist::Bytes(json.begin(), json.end())));
  const auto path = server::appGroupSuiteOrStandard()->path();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)",
                               -1, &stmt, nullptr),
            SQLITE_OK);
  sqlite3_bind_text(stmt, 1, server::InstanceStorage::kStorageKey, -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, entry.data(), static_cast<int>(entry.size()), SQLITE_TRANSIENT);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// Providers asked together read the stored server list once between them,
// yet each reload sees a list another process stored before it; on the
// host's own strand and on the main actor alike.
TEST_F(WidgetHostTest, EachReloadSeesTheServerListStoredBeforeIt) {
  script->timeline = [](const TestIntent&) {
    std::string text;
    for (const auto& i : *server::InstanceStorage().sharedInstances()) text += i.name + ";";
    return platform::widgetkit::Timeline<TestEntry>{
        {TestEntry{Clock::now(), text, false, std::nullopt}}, TimelineReloadPolicy::never()};
  };
  for (const bool onMainActor : {false, true}) {
    SCOPED_TRACE(onMainActor ? "on the main actor" : "on the host's strand");
    storeServersFromOutside({"a"});
    for (const auto& placed : PlacementStore().placements()) PlacementStore().remove(placed.id);
    for (int i = 0; i < 3; ++i) place();
    std::optional<std::thread> mainActor;
    if (onMainActor) mainActor.emplace([] { platform::runtime::runMain(); });
    options.onMainActor = onMainActor;
    WidgetHost host(set(), PlacementStore(), options);
    const auto shown = [&] {
      std::vector<std::string> texts;
      for (const auto& s : host.snapshot()) texts.push_back(shownText(s));
      return texts;
    };
    host.start();
    ASSERT_TRUE(host.waitUntilIdle(5s));
    EXPECT_EQ(shown(), std::vector<std::string>(3, "a;"));

    for (const auto& names : {std::vector<std::string>{"b", "a"}, std::vector<std::string>{"c"}}) {
      storeServersFromOutside(names);
      host.reloadAllTimelines();
      ASSERT_TRUE(host.waitUntilIdle(5s));
      std::string expected;
      for (const auto& n : names) expected += n + ";";
      EXPECT_EQ(shown(), std::vector<std::string>(3, expected));
    }
    host.stop();
    if (mainActor) {
      platform::runtime::stopMain();
      mainActor->join();
    }
  }
}

TEST_F(WidgetHostTest, RemovingAPlacementStillLoadingLeavesTheHostIdle) {
  answer(Answer::never);
  options.providerTimeout = std::chrono::hours(1);
  options.placementPollInterval = 20ms;
  const auto kept = place();
  const auto removed = place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  EXPECT_FALSE(host.waitUntilIdle(0ms));

  PlacementStore().remove(removed);
  ASSERT_TRUE(changes.waitFor([&] { return host.snapshot().size() == 1; }));
  EXPECT_FALSE(host.waitUntilIdle(0ms)) << "the other placement is still loading";
  PlacementStore().remove(kept);
  EXPECT_TRUE(host.waitUntilIdle(5s));
}

TEST_F(WidgetHostTest, ReloadsAskedForWhileACallIsInFlightWaitForIt) {
  // A server that holds its answer back must not collect one call per reload.
  options.providerTimeout = std::chrono::hours(1);
  answer(Answer::held);
  place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  ASSERT_EQ(script->timelineCalls, 1);  // start() returns once the placements are read
  for (int i = 0; i < 5; ++i) {
    host.reloadAllTimelines();
    ASSERT_TRUE(changes.waitFor([&] { return host.counters().reloadAllRuns == i + 1u; }));
  }
  EXPECT_EQ(script->timelineCalls, 1);
  EXPECT_EQ(host.counters().deferredRequests, 5u);
  EXPECT_TRUE(host.snapshot()[0].loading);

  // The held answer predates the reloads: it is dropped and one fresh call goes out.
  answer(Answer::atOnce);
  script->releaseHeld();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(script->timelineCalls, 2);
  EXPECT_EQ(host.counters().timelinesReceived, 1u);
  EXPECT_EQ(shownText(host.snapshot()[0]), "now");
}

TEST_F(WidgetHostTest, AReloadWaitingForAHeldCallGoesOutWhenItEnds) {
  options.providerTimeout = 50ms;
  answer(Answer::held);
  place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  host.start();
  ASSERT_EQ(script->timelineCalls, 1);
  answer(Answer::atOnce);
  host.reloadAllTimelines();
  // The held call times out and is given up on (the host falls idle), but no
  // second call starts beside it.
  ASSERT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(host.counters().timeouts, 1u);
  EXPECT_EQ(script->timelineCalls, 1);

  // Its answer is older than the reload, which goes out now and is shown.
  script->releaseHeld();
  ASSERT_TRUE(changes.waitFor([&] { return host.counters().timelinesReceived == 1; }));
  EXPECT_EQ(script->timelineCalls, 2);
  EXPECT_EQ(shownText(host.snapshot()[0]), "now");
}

TEST_F(WidgetHostTest, OnTheMainActorStartDoesNotWaitForItAndProvidersAreAskedThere) {
  options.onMainActor = true;
  place();
  place();
  WidgetHost host(set(), PlacementStore(), options);
  Changes changes(host);
  // Nobody runs the main actor yet (the host process starts the host first).
  host.start();
  auto s = host.snapshot();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_TRUE(s[0].isPlaceholder);
  EXPECT_TRUE(s[0].loading);
  EXPECT_EQ(script->timelineCalls, 0);

  std::thread mainActor([] { platform::runtime::runMain(); });
  EXPECT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(shownText(host.snapshot()[0]), "now");
  EXPECT_EQ(script->timelineCallsOnMainActor, 2);

  // Answers from another thread are taken on the main actor just the same.
  answer(Answer::fromThread);
  host.reloadAllTimelines();
  EXPECT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(host.counters().timelinesReceived, 4u);
  EXPECT_EQ(script->timelineCallsOnMainActor, 4);

  // And answers given on the main actor outside the host's own work (a fetch
  // coming back there), as the bundled widgets give them.
  answer(Answer::held);
  host.reloadAllTimelines();
  ASSERT_TRUE(changes.waitFor([&] { return host.counters().reloadAllRuns == 2u; }));
  platform::runtime::postToMain([script = script] { script->releaseHeld(); });
  EXPECT_TRUE(host.waitUntilIdle(5s));
  EXPECT_EQ(host.counters().timelinesReceived, 6u);
  EXPECT_EQ(shownText(host.snapshot()[1]), "now");
  host.stop();
  platform::runtime::stopMain();
  mainActor.join();
}

TEST_F(WidgetHostTest, APlacementItCannotServeSaysWhy) {
  place();
  auto suite = platform::Suite::open(PlacementStore::kSuiteName);
  auto stored = *suite->storedObject(PlacementStore::kPlacementsKey);
  auto& entry = (*stored.getIf<platform::plist::Array>())[0];
  (*entry.getIf<platform::plist::Dictionary>())["kind"] = "GoneWidget";
  suite->set(PlacementStore::kPlacementsKey, stored);

  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  const auto s = host.snapshot();
  ASSERT_EQ(s.size(), 1u);
  ASSERT_TRUE(s[0].problem);
  EXPECT_EQ(*s[0].problem, "no widget of kind \"GoneWidget\" in this bundle");
  EXPECT_FALSE(s[0].entry);
  EXPECT_EQ(script->timelineCalls, 0);
}

// A face that goes away replaces its callback first; once onChange() has
// returned, the old callback must neither be running nor run again.
TEST_F(WidgetHostTest, OnceOnChangeReturnsTheCallbackItReplacedNoLongerRuns) {
  place();
  WidgetHost host(set(), PlacementStore(), options);
  host.start();
  ASSERT_TRUE(host.waitUntilIdle(5s));

  std::mutex mutex;
  std::condition_variable changed;
  bool inOld = false, releaseOld = false, oldFinished = false, aboutToReplace = false;
  int oldRuns = 0;
  std::atomic<int> newRuns{0};
  host.onChange([&] {
    std::unique_lock lock(mutex);
    ++oldRuns;
    inOld = true;
    changed.notify_all();
    changed.wait(lock, [&] { return releaseOld; });
    oldFinished = true;
  });
  host.reloadAllTimelines();
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return inOld; }));
  }
  bool finishedWhenReplaced = false;
  int oldRunsWhenReplaced = 0;
  std::thread replacer([&] {
    {
      std::lock_guard lock(mutex);
      aboutToReplace = true;
      changed.notify_all();
    }
    host.onChange([&] { ++newRuns; });
    std::lock_guard lock(mutex);
    finishedWhenReplaced = oldFinished;
    oldRunsWhenReplaced = oldRuns;
  });
  {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return aboutToReplace; });
    releaseOld = true;
    changed.notify_all();
  }
  replacer.join();
  EXPECT_TRUE(finishedWhenReplaced);

  host.reloadAllTimelines();
  ASSERT_TRUE(host.waitUntilIdle(5s));
  EXPECT_GE(newRuns, 1);
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(oldRuns, oldRunsWhenReplaced);
  }
  // Not under `mutex`: the old callback took it while the host held its
  // callback lock, and onChange() takes that lock.
  host.onChange(nullptr);
}

}  // namespace
}  // namespace quib::host
