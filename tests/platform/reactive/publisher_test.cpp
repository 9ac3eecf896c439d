/*
 * Tests Publisher, Subject and Emitter. Start functions run only on subscription, and again for
 * each subscription. Values from any thread reach subscribers in order on the main actor. A stream
 * stays ended after its first finish or failure. Cancelling or dropping a subscription runs the
 * cancel hook the start function returned and stops deliveries. Awaiting value() or values() gives
 * the result or rethrows the failure, and cancelling the awaiting task reaches the work. Recording
 * gathers what a subscriber was told. drainMain flushes main-actor work already queued, so a stray
 * late delivery would appear before the checks. EndlessProducer sends until its cancel hook stops
 * it.
 */
#include "platform/reactive/publisher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/runtime/tasks.hpp"
#include "support/main_actor.hpp"

namespace {

namespace runtime = quib::platform::runtime;
namespace reactive = quib::platform::reactive;
using namespace std::chrono_literals;
using reactive::Emitter;
using reactive::Publisher;

using MainLoop = quib::testing::MainActor;

// Everything a subscriber was told, in order, and on which thread.
struct Recording {
  // Guards events and allOnMain, because the tests read them from their own thread while the
  // callbacks write them.
  std::mutex mutex;
  std::vector<std::string> events;
  bool allOnMain = true;
  // Set once by either the finish or the failure callback; the tests wait on its future to know
  // the stream has ended.
  std::promise<void> ended;

  reactive::Subscriber<int> subscriber() {
    return {
        [this](int v) { note("value " + std::to_string(v)); },
        [this] {
          note("finished");
          ended.set_value();
        },
        [this](std::exception_ptr e) {
          try {
            // Rethrowing is the only way to get the message out of an exception_ptr; only failures
            // derived from std::exception are recorded.
            std::rethrow_exception(e);
          } catch (const std::exception& error) {
            note(std::string("failed ") + error.what());
          }
          ended.set_value();
        },
    };
  }
  void note(std::string event) {
    std::lock_guard lock(mutex);
    // The flag only ever goes from true to false, so a single delivery off the main actor is
    // enough to make it false.
    allOnMain = allOnMain && runtime::isOnMainActor();
    events.push_back(std::move(event));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// Waits until everything queued on the main actor so far has run.
void drainMain() {
  std::promise<void> drained;
  // The promise lives in this frame, so the wait must not return before the posted lambda has set
  // it.
  runtime::postToMain([&] { drained.set_value(); });
  drained.get_future().wait();
}

TEST(Publisher, NothingRunsUntilSubscribedAndEachSubscriptionRunsTheWorkAgain) {
  std::atomic<int> starts{0};
  Publisher<int> counter([&](Emitter<int> out) -> std::function<void()> {
    // Each start increments the counter, so 1 and then 2 show the start function ran once per
    // value() call.
    out.send(++starts);
    out.finish();
    return {};
  });
  // Building the publisher has run nothing yet.
  EXPECT_EQ(starts, 0);
  EXPECT_EQ(runtime::runBlocking(counter.value()), 1);
  EXPECT_EQ(runtime::runBlocking(counter.value()), 2);

  std::atomic<int> runs{0};
  // The coroutine factory is called per subscription, so each awaited value() runs it afresh.
  auto task = Publisher<int>::task([&]() -> runtime::Awaitable<int> { co_return ++runs; });
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(runtime::runBlocking(task.value()), 1);
  EXPECT_EQ(runtime::runBlocking(task.value()), 2);
}

TEST(Publisher, DeliversInOrderOnTheMainActorWhateverThreadProduces) {
  MainLoop loop;
  Recording recording;
  std::thread producer;
  Publisher<int> fromThread([&](Emitter<int> out) -> std::function<void()> {
    // The emitter is copied into the thread, which goes on sending after the start function has
    // returned.
    producer = std::thread([out] {
      for (int i = 1; i <= 3; ++i) out.send(i);
      out.finish();
      // Once it has ended, a stream stays ended.
      out.send(4);
      out.fail(std::make_exception_ptr(std::runtime_error("late")));
    });
    return {};
  });
  auto subscription = fromThread.subscribe(recording.subscriber());
  recording.ended.get_future().wait();
  // Joining makes the late send and fail happen before the drain, so anything they wrongly queued
  // would show in the snapshot.
  producer.join();
  drainMain();
  EXPECT_EQ(recording.snapshot(),
            (std::vector<std::string>{"value 1", "value 2", "value 3", "finished"}));
  EXPECT_TRUE(recording.allOnMain);
  // A stream that ended by itself reports its subscription as closed.
  EXPECT_TRUE(subscription.isClosed());
}

TEST(Publisher, FailureEndsTheStreamAndAThrowingStartIsAFailure) {
  MainLoop loop;
  {
    Recording recording;
    Publisher<int> failing([](Emitter<int> out) -> std::function<void()> {
      out.send(1);
      out.fail(std::make_exception_ptr(std::runtime_error("broken")));
      // A finish after a failure is ignored, so the subscriber ends with "failed broken" and never
      // hears "finished".
      out.finish();
      return {};
    });
    auto subscription = failing.subscribe(recording.subscriber());
    recording.ended.get_future().wait();
    drainMain();
    EXPECT_EQ(recording.snapshot(), (std::vector<std::string>{"value 1", "failed broken"}));
  }
  {
    Recording recording;
    Publisher<int> throwing(
        [](Emitter<int>) -> std::function<void()> { throw std::runtime_error("no start"); });
    // An exception thrown by the start function reaches the subscriber as its failure.
    auto subscription = throwing.subscribe(recording.subscriber());
    recording.ended.get_future().wait();
    EXPECT_EQ(recording.snapshot(), (std::vector<std::string>{"failed no start"}));
  }
}

// A producer on a thread of its own that keeps sending until it is stopped.
struct EndlessProducer {
  std::atomic<bool> stopped{false};
  std::atomic<int> sent{0};
  std::promise<void> firstSent;
  std::thread thread;

  Publisher<int> publisher() {
    return Publisher<int>([this](Emitter<int> out) -> std::function<void()> {
      thread = std::thread([this, out] {
        while (!stopped) {
          out.send(++sent);
          // Only this thread increments sent, so the promise is set exactly once.
          if (sent == 1) firstSent.set_value();
          std::this_thread::yield();
        }
      });
      // The returned function is the cancel hook; it only raises the flag, and the loop sees it on
      // its next test.
      return [this] { stopped = true; };
    });
  }
  // Stops and joins so the thread never outlives the object whose fields it uses.
  ~EndlessProducer() {
    stopped = true;
    if (thread.joinable()) thread.join();
  }
};

TEST(Publisher, CancellingOrDroppingTheSubscriptionStopsTheWorkAndDeliveries) {
  MainLoop loop;
  // Each case ends with the subscription leaving scope; only the "cancelled" case also calls
  // cancel() first.
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "cancelled");
    EndlessProducer producer;
    std::atomic<int> delivered{0};
    std::atomic<bool> ended{false};
    {
      auto subscription = producer.publisher().subscribe(
          {[&](int) { ++delivered; }, [&] { ended = true; }, [&](auto) { ended = true; }});
      producer.firstSent.get_future().wait();
      if (!drop) {
        subscription.cancel();
        EXPECT_TRUE(subscription.isCancelled());
      }
    }
    // Checked right after the scope, so the cancel hook has run by the time cancel() or the
    // destructor returns.
    EXPECT_TRUE(producer.stopped);
    producer.thread.join();
    drainMain();
    // Cancelling is neither a finish nor a failure, so neither end callback runs.
    EXPECT_FALSE(ended);
  }
}

TEST(Publisher, NothingIsDeliveredAfterCancelOnTheMainActor) {
  // Values already queued when the subscriber cancels (on the main actor) are dropped.
  std::vector<int> seen;
  // The vector comes in as a parameter, so the coroutine frame holds the reference rather than the
  // closure of a temporary lambda.
  runtime::runBlocking([](std::vector<int>& out) -> runtime::Awaitable<void> {
    Publisher<int> burst([](Emitter<int> e) -> std::function<void()> {
      for (int i = 0; i < 5; ++i) e.send(i);
      e.finish();
      return {};
    });
    // Shared so the sink's own callback can cancel its subscription. The callback's copy keeps the
    // subscription alive until the subscription is reset at the end of the coroutine.
    auto subscription = std::make_shared<reactive::Subscription>();
    *subscription = burst.sink([&out, subscription](int v) {
      out.push_back(v);
      // Values 2 to 4 are already queued at this point, so the expected {0, 1} proves that queued
      // values are dropped.
      if (v == 1) subscription->cancel();
    });
    // Resumes only after everything the burst queued has been handled.
    co_await Publisher<int>::just(0).value();
    *subscription = {};
  }(seen));
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
}

TEST(Publisher, CancellingATaskCancelsTheCoroutineItRuns) {
  MainLoop loop;
  std::promise<void> started;
  std::promise<std::string> outcome;
  auto slow = Publisher<int>::task([&]() -> runtime::Awaitable<int> {
    started.set_value();
    try {
      co_await runtime::sleep(1h);
      outcome.set_value("slept");
    } catch (const runtime::CancellationError&) {
      outcome.set_value("cancelled");
      // Rethrown so the cancellation ends the coroutine instead of becoming a normal return.
      throw;
    }
    co_return 1;
  });
  std::atomic<bool> told{false};
  auto subscription =
      slow.subscribe({[&](int) { told = true; }, [&] { told = true; }, [&](auto) { told = true; }});
  started.get_future().wait();
  subscription.cancel();
  auto result = outcome.get_future();
  // Bounds the test if cancellation never reaches the hour-long sleep.
  ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(result.get(), "cancelled");
  drainMain();
  // After cancel() the subscriber is told nothing, not even a failure.
  EXPECT_FALSE(told);
}

TEST(Publisher, AwaitingGivesTheValueOrTheFailure) {
  EXPECT_EQ(runtime::runBlocking(Publisher<int>::just(7).value()), 7);
  EXPECT_THROW(runtime::runBlocking(
                   Publisher<int>::failure(std::make_exception_ptr(std::range_error("x"))).value()),
               std::range_error);
  Publisher<int> empty([](Emitter<int> out) -> std::function<void()> {
    out.finish();
    return {};
  });
  // An empty stream is an error for value() but an empty vector for values().
  EXPECT_THROW(runtime::runBlocking(empty.value()), reactive::EmptyStreamError);
  EXPECT_TRUE(runtime::runBlocking(empty.values()).empty());

  Publisher<int> three([](Emitter<int> out) -> std::function<void()> {
    // Detached: the copied emitter keeps the stream reachable after the start function returns.
    std::thread([out] {
      for (int i = 1; i <= 3; ++i) out.send(i * 10);
      out.finish();
    }).detach();
    return {};
  });
  EXPECT_EQ(runtime::runBlocking(three.values()), (std::vector<int>{10, 20, 30}));
  // The first value ends the await without waiting for the rest.
  EndlessProducer endless;
  // Awaiting stops at value 1 and cancels the subscription, which sets stopped, so the join below
  // ends.
  EXPECT_EQ(runtime::runBlocking(endless.publisher().value()), 1);
  endless.thread.join();
  EXPECT_TRUE(endless.stopped);
}

TEST(Publisher, CancellingTheAwaitingTaskCancelsTheSubscription) {
  MainLoop loop;
  EndlessProducer producer;
  std::promise<std::string> outcome;
  auto waiting = runtime::spawnOnMain(
      [](Publisher<int> p, std::promise<std::string>& out) -> runtime::Awaitable<void> {
        try {
          co_await p.values();
          out.set_value("ended");
        } catch (const runtime::CancellationError&) {
          out.set_value("cancelled");
        }
      }(producer.publisher(), outcome));
  producer.firstSent.get_future().wait();
  // The cancellation surfaces as CancellationError from the pending co_await of values().
  waiting.cancel();
  EXPECT_EQ(outcome.get_future().get(), "cancelled");
  waiting.wait();
  producer.thread.join();
  // Cancelling the task cancelled its subscription, which ran the producer's cancel hook.
  EXPECT_TRUE(producer.stopped);
}

// A task for the main actor awaited there runs in the awaiting coroutine; one
// awaited elsewhere goes through a subscription. Both give the same outcomes.
TEST(Publisher, ATaskAwaitedOnOrOffTheMainActorGivesTheSameOutcomes) {
  MainLoop loop;
  std::atomic<int> runs{0};
  auto answer = Publisher<int>::task([&]() -> runtime::Awaitable<int> {
    ++runs;
    // Even when awaited from the background executor, the task body runs on the main actor.
    EXPECT_TRUE(runtime::isOnMainActor());
    co_return 20;
  });
  auto described = answer.map([](int v) { return std::to_string(v + 1); });
  // The map's invalid_argument is replaced by mapError, so the awaiter catches a range_error.
  auto refused = answer.map([](int) -> int { throw std::invalid_argument("no"); })
                     .mapError([](std::exception_ptr) {
                       return std::make_exception_ptr(std::range_error("relabelled"));
                     });
  for (const auto& executor : {runtime::mainActor(), runtime::backgroundExecutor()}) {
    const bool onMain = executor == runtime::mainActor();
    SCOPED_TRACE(onMain ? "on the main actor" : "in the background");
    std::promise<std::string> seen;
    auto body = [&]() -> runtime::Awaitable<void> {
      std::string text = std::to_string(co_await answer.value()) + " ";
      text += co_await described.value() + " ";
      // A task gives exactly one value, so the size is 1.
      text += std::to_string((co_await answer.values()).size());
      try {
        co_await refused.value();
      } catch (const std::range_error& error) {
        text += std::string(" ") + error.what();
      }
      seen.set_value(text);
    };
    runtime::spawn(executor, body()).wait();
    EXPECT_EQ(seen.get_future().get(), "20 21 1 relabelled");
  }
  // Each pass awaits answer, described, answer.values() and refused, and each runs the task once:
  // 4 runs per executor, times 2 executors, is 8.
  EXPECT_EQ(runs, 8);
}

TEST(Publisher, CancellingATaskAwaitedOnTheMainActorCancelsItsWork) {
  MainLoop loop;
  std::promise<void> started;
  std::promise<std::string> work;
  auto slow = Publisher<int>::task([&]() -> runtime::Awaitable<int> {
                started.set_value();
                try {
                  co_await runtime::sleep(1h);
                } catch (const runtime::CancellationError&) {
                  work.set_value("cancelled");
                  throw;
                }
                work.set_value("slept");
                co_return 1;
              }).map([](int v) { return v * 2; });
  std::promise<std::string> awaiter;
  auto waiting = runtime::spawnOnMain(
      [](Publisher<int> p, std::promise<std::string>& out) -> runtime::Awaitable<void> {
        try {
          co_await p.value();
          out.set_value("value");
        } catch (const runtime::CancellationError&) {
          out.set_value("cancelled");
        }
      }(slow, awaiter));
  started.get_future().wait();
  waiting.cancel();
  EXPECT_EQ(awaiter.get_future().get(), "cancelled");
  EXPECT_EQ(work.get_future().get(), "cancelled");
  waiting.wait();
}

TEST(Publisher, MapTransformsValuesAndATransformThatThrowsFailsAndStopsTheSource) {
  auto doubled = Publisher<int>::just(21).map([](int v) { return std::to_string(v * 2); });
  EXPECT_EQ(runtime::runBlocking(doubled.value()), "42");

  EndlessProducer producer;
  auto refusing = producer.publisher().map([](int v) -> int {
    // The third value throws, so values() fails with that exception and the source's cancel hook
    // runs.
    if (v == 3) throw std::invalid_argument("three");
    return v;
  });
  EXPECT_THROW(runtime::runBlocking(refusing.values()), std::invalid_argument);
  producer.thread.join();
  EXPECT_TRUE(producer.stopped);

  auto relabelled = Publisher<int>::failure(std::make_exception_ptr(std::runtime_error("a")))
                        .mapError([](std::exception_ptr) {
                          return std::make_exception_ptr(std::invalid_argument("b"));
                        });
  EXPECT_THROW(runtime::runBlocking(relabelled.value()), std::invalid_argument);
}

TEST(Subject, ReachesEverySubscriberAndLateSubscribersSeeTheEnd) {
  MainLoop loop;
  reactive::Subject<int> subject;
  // A subject keeps no values for later subscribers, so neither recording starts with "value 0".
  subject.send(0);  // nobody listens yet
  Recording first, second;
  auto a = subject.publisher().subscribe(first.subscriber());
  auto b = subject.publisher().subscribe(second.subscriber());
  subject.send(1);
  // Lets value 1 reach both subscribers before b cancels.
  drainMain();
  b.cancel();
  subject.send(2);
  subject.finish();
  // Ignored because the subject has finished, so first's recording ends with "finished".
  subject.send(3);
  first.ended.get_future().wait();
  drainMain();
  EXPECT_EQ(first.snapshot(), (std::vector<std::string>{"value 1", "value 2", "finished"}));
  EXPECT_EQ(second.snapshot(), (std::vector<std::string>{"value 1"}));

  Recording late;
  // A subscriber arriving after the end is told "finished" at once.
  auto c = subject.publisher().subscribe(late.subscriber());
  late.ended.get_future().wait();
  EXPECT_EQ(late.snapshot(), (std::vector<std::string>{"finished"}));

  reactive::Subject<int> failing;
  // Failing before anyone subscribes is kept, so a later value() still rethrows it.
  failing.fail(std::make_exception_ptr(std::runtime_error("gone")));
  EXPECT_THROW(runtime::runBlocking(failing.publisher().value()), std::runtime_error);
}

}  // namespace
