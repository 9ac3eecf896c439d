#include "platform/runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>
#include <stdexcept>
#include <thread>

#include "platform/runtime/tasks.hpp"
#include "support/main_actor.hpp"

namespace {

namespace runtime = quib::platform::runtime;
using namespace std::chrono_literals;

using MainLoop = quib::testing::MainActor;

runtime::Awaitable<int> answer(int value) {
  co_await runtime::sleep(1ms);
  co_return value;
}

runtime::Awaitable<int> failing() {
  co_await runtime::sleep(1ms);
  throw std::runtime_error("broken");
}

TEST(Runtime, RunBlockingDrivesTheMainActorWhenNobodyElseDoes) {
  EXPECT_EQ(runtime::runBlocking(answer(42)), 42);
  EXPECT_THROW(runtime::runBlocking(failing()), std::runtime_error);
  auto onMain = runtime::runBlocking(
      []() -> runtime::Awaitable<bool> { co_return runtime::isOnMainActor(); }());
  EXPECT_TRUE(onMain);
  EXPECT_FALSE(runtime::isOnMainActor());
}

TEST(Runtime, RunBlockingWaitsForAMainActorRunElsewhere) {
  MainLoop loop;
  EXPECT_EQ(runtime::runBlocking(answer(7)), 7);
  std::promise<std::thread::id> mainThread;
  runtime::postToMain([&] { mainThread.set_value(std::this_thread::get_id()); });
  EXPECT_NE(mainThread.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, RunBlockingRefusesToBlockTheMainActor) {
  auto attempt = []() -> runtime::Awaitable<void> {
    runtime::runBlocking(answer(1));
    co_return;
  };
  EXPECT_THROW(runtime::runBlocking(attempt()), std::logic_error);
}

TEST(Runtime, SpawnedTasksRunOnTheMainActor) {
  MainLoop loop;
  std::promise<bool> seen;
  runtime::spawnOnMain([](std::promise<bool>& out) -> runtime::Awaitable<void> {
    co_await runtime::sleep(1ms);
    out.set_value(runtime::isOnMainActor());
  }(seen));
  EXPECT_TRUE(seen.get_future().get());
}

TEST(Runtime, DelayedWorkRunsAfterItsSleep) {
  std::atomic<bool> ran{false};
  auto task = runtime::runAfter(10ms, [&] { ran = true; });
  task.wait();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(task.isFinished());
  EXPECT_FALSE(task.isCancelled());
}

TEST(Runtime, CancellingEndsTheSleepAndNothingMoreRuns) {
  std::atomic<bool> ran{false};
  // Were the sleep not cut short, wait() would take an hour.
  auto task = runtime::runAfter(1h, [&] { ran = true; });
  task.cancel();
  task.wait();
  EXPECT_TRUE(task.isFinished());
  EXPECT_TRUE(task.isCancelled());
  EXPECT_FALSE(ran);
}

TEST(Runtime, CancellationReachesASleepInASpawnedCoroutine) {
  std::promise<void> sleeping;
  std::atomic<bool> wokeNormally{false};
  std::atomic<bool> sawCancellation{false};
  auto task = runtime::spawn(runtime::backgroundExecutor(),
                             [](std::promise<void>& started, std::atomic<bool>& woke,
                                std::atomic<bool>& cancelled) -> runtime::Awaitable<void> {
                               started.set_value();
                               try {
                                 co_await runtime::sleep(1h);
                                 woke = true;
                               } catch (const runtime::CancellationError&) {
                                 cancelled = true;
                                 throw;
                               }
                             }(sleeping, wokeNormally, sawCancellation));
  sleeping.get_future().wait();
  task.cancel();
  task.wait();  // a task ended by its own cancellation does not report it as a failure
  EXPECT_TRUE(sawCancellation);
  EXPECT_FALSE(wokeNormally);
}

TEST(Runtime, TaskFailureReachesWait) {
  auto task = runtime::spawn(runtime::backgroundExecutor(), []() -> runtime::Awaitable<void> {
    co_await runtime::sleep(1ms);
    throw std::runtime_error("broken");
  }());
  EXPECT_THROW(task.wait(), std::runtime_error);
}

TEST(Runtime, StopBeforeRunEndsTheNextRun) {
  runtime::stopMain();
  runtime::runMain();  // returns at once instead of hanging
  SUCCEED();
}

}  // namespace

// The end of main(): what runs on the background pool finishes, what waits is
// dropped, and stopBackground() returns only when no background thread runs.
// In a child process, since the pool cannot start again.
TEST(RuntimeDeathTest, StoppingTheBackgroundFinishesWhatRunsAndDropsWhatWaits) {
  EXPECT_EXIT(
      {
        std::atomic<int> started{0};
        std::atomic<int> finished{0};
        std::atomic<bool> waitingRan{false};
        for (int i = 0; i < 2; ++i) {
          quib::platform::runtime::postToBackground([&] {
            ++started;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ++finished;
          });
        }
        while (started < 2) std::this_thread::yield();
        quib::platform::runtime::postToBackground([&] { waitingRan = true; });
        quib::platform::runtime::stopBackground();
        std::exit(finished == 2 && !waitingRan ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

namespace {

// Start-up work run ahead: its steps in order on another thread, a failing one
// not stopping the next, everything done once it goes; a moved one is joined
// once, by its new owner.
TEST(StartAhead, RunsItsStepsInOrderElsewhereAndIsDoneWhenItGoes) {
  std::vector<std::string> ran;  // written by the one thread that runs the steps
  std::atomic<bool> elsewhere{false};
  const auto caller = std::this_thread::get_id();
  std::promise<void> release;
  auto released = release.get_future().share();
  std::optional<runtime::StartAhead> ahead;
  ahead.emplace(std::vector<std::function<void()>>{
      [&, released] {
        released.wait();  // the caller goes on meanwhile
        elsewhere = std::this_thread::get_id() != caller;
        ran.push_back("first");
      },
      [&] {
        ran.push_back("failing");
        throw std::runtime_error("no such file");
      },
      [&] { ran.push_back("after"); }});
  runtime::StartAhead moved(std::move(*ahead));
  ahead.reset();  // the moved-from one has nothing to join
  release.set_value();
  { const runtime::StartAhead done(std::move(moved)); }
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "failing", "after"}));
}

}  // namespace
