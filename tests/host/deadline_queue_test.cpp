/*
 * Tests a queue that runs a callback once for each key when its deadline passes, on an Asio
 * executor, in order of deadline and then of key. Each test sets, moves and clears keys, then runs
 * the io_context until the expected callbacks have come or a bound passes. The fixture's callback
 * records the keys in `fired`, which is compared whole. Other tests cover reuse of cleared places,
 * growth of the index, the bound on kept spare nodes, a callback that sets its own key again, and
 * the queue going quiet once its owner or itself is gone.
 */
#include "host/deadline_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

namespace quib::host {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = DeadlineQueue::Clock;

class DeadlineQueueTest : public ::testing::Test {
 protected:
  // Runs the loop until `span` from now has passed.
  void runFor(std::chrono::milliseconds span) {
    boost::asio::steady_timer stop(io, span);
    stop.async_wait([&](auto) { io.stop(); });
    // restart() is needed because a loop that was stopped, or ran out of work, returns from run()
    // at once until restarted; the stop timer then ends this run after `span`.
    io.restart();
    io.run();
  }
  // Runs the loop until `done` holds (or five seconds have passed).
  template <class F>
  bool runUntil(F done) {
    // The five-second bound turns a queue that never fires into a failed ASSERT instead of a hung
    // test; run_one_for wakes at least every 10 ms, so done() is checked again even when no
    // handler is ready.
    const auto end = Clock::now() + 5s;
    io.restart();
    while (!done() && Clock::now() < end) io.run_one_for(10ms);
    return done();
  }

  boost::asio::io_context io;
  // Handed to every queue built here; the last test resets it to show that firing depends on it
  // staying alive.
  std::shared_ptr<int> owner = std::make_shared<int>(0);
  std::vector<std::string> fired;
  // Held by pointer so a test can replace or destroy it; declared last, it is built after and
  // destroyed before the io_context and `fired`, which it and its callback use.
  std::unique_ptr<DeadlineQueue> queue = std::make_unique<DeadlineQueue>(
      io.get_executor(), owner, [this](const std::string& key) { fired.push_back(key); });
};

TEST_F(DeadlineQueueTest, FiresEachKeyOnceInDeadlineOrder) {
  const auto now = Clock::now();
  // Set out of deadline order, so the firing order can only come from the deadlines.
  queue->set("late", now + 60ms);
  queue->set("early", now + 10ms);
  queue->set("middle", now + 30ms);
  ASSERT_TRUE(runUntil([&] { return fired.size() == 3; }));
  EXPECT_THAT(fired, ElementsAre("early", "middle", "late"));
  EXPECT_EQ(queue->size(), 0u);
}

TEST_F(DeadlineQueueTest, ManyKeysDueTogetherComeInKeyOrderAcrossRegrowth) {
  // Enough keys for the index to grow many times while the queue refers to
  // its keys; some moved and some dropped on the way.
  const auto at = Clock::now() + 20ms;
  std::vector<std::string> expected;
  // Keys go in from highest to lowest and are padded to six digits by adding 100000, so their text
  // order equals their number order and any key order seen must come from the queue.
  for (int i = 1999; i >= 0; --i) {
    const std::string key = "k" + std::to_string(100000 + i);
    // Every third key starts an hour out; below, a multiple of seven is cleared (checked first, so
    // i = 21 is cleared), and other multiples of three move back to `at` (i = 9).
    queue->set(key, i % 3 == 0 ? at + 1h : at);
    if (i % 7 == 0) {
      queue->clear(key);
    } else if (i % 3 == 0) {
      queue->set(key, at);
    }
  }
  for (int i = 0; i < 2000; ++i) {
    if (i % 7 != 0) expected.push_back("k" + std::to_string(100000 + i));
  }
  // Of 2000 keys, the 286 multiples of 7 from 0 to 1995 are cleared, leaving 1714.
  EXPECT_EQ(queue->size(), expected.size());
  ASSERT_TRUE(runUntil([&] { return fired.size() == expected.size(); }));
  EXPECT_EQ(fired, expected);
  EXPECT_EQ(queue->size(), 0u);
}

TEST_F(DeadlineQueueTest, KeysSetWhereOthersWereClearedAreTheirOwn) {
  // Time-outs cleared, then other keys (some longer, some shorter) set in
  // their place, some moved and some cleared again: each key keeps its own
  // time and fires once, in order of time and key, as if nothing was reused.
  const auto soon = Clock::now() + 20ms;
  // Filling and clearing 300 keys leaves room inside the queue that the later keys may take over.
  for (int i = 0; i < 300; ++i) queue->set("t" + std::to_string(1000 + i), soon + 1h);
  for (int i = 0; i < 300; ++i) queue->clear("t" + std::to_string(1000 + i));
  EXPECT_EQ(queue->size(), 0u);
  std::vector<std::pair<Clock::time_point, std::string>> expected;
  for (int i = 0; i < 400; ++i) {
    // Two prefixes of different length with falling numbers, e.g. i = 0 gives "redraw-5000" and i
    // = 1 gives "r4999", so reused places hold keys unlike the ones before them.
    const std::string key = (i % 2 ? "r" : "redraw-") + std::to_string(5000 - i);
    const auto at = soon + std::chrono::milliseconds(i % 5);
    // Every third key goes two hours out first and is moved back just after; every eleventh is
    // then cleared, i = 0 and i = 33 among them.
    queue->set(key, i % 3 == 0 ? soon + 2h : at);
    if (i % 3 == 0) queue->set(key, at);  // moved back
    if (i % 11 == 0) {
      queue->clear(key);
      continue;
    }
    expected.emplace_back(at, key);
  }
  for (const auto& [at, key] : expected) EXPECT_EQ(queue->deadline(key), at) << key;
  for (int i = 0; i < 300; ++i)
    EXPECT_EQ(queue->deadline("t" + std::to_string(1000 + i)), std::nullopt);
  // Pairs sort by time and then by key, which is the order the queue fires in.
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> order;
  for (const auto& e : expected) order.push_back(e.second);
  ASSERT_TRUE(runUntil([&] { return fired.size() == order.size(); }));
  EXPECT_EQ(fired, order);
  EXPECT_EQ(queue->size(), 0u);
}

TEST_F(DeadlineQueueTest, NodesKeptForReuseAreBounded) {
  const auto later = Clock::now() + 1h;
  for (int i = 0; i < 6000; ++i) queue->set("k" + std::to_string(i), later);
  for (int i = 0; i < 6000; ++i) queue->clear("k" + std::to_string(i));
  // Of 6000 cleared nodes at most 4096 are kept for reuse, and clearAll() drops even those.
  EXPECT_LE(queue->spares(), 4096u);
  EXPECT_GT(queue->spares(), 0u);
  queue->clearAll();
  EXPECT_EQ(queue->spares(), 0u);
}

TEST_F(DeadlineQueueTest, SettingAgainMovesTheDeadlineEitherWay) {
  const auto now = Clock::now();
  queue->set("c", now + 1h);
  queue->set("a", now + 10ms);
  queue->set("b", now + 40ms);
  queue->set("a", now + 80ms);  // later than b now
  // c's first deadline set the earliest wait at an hour, so c firing at 20 ms shows that a moved
  // deadline can shorten the wait.
  queue->set("c", now + 20ms);  // far earlier than the wait the timer was first set for
  ASSERT_TRUE(runUntil([&] { return fired.size() == 3; }));
  EXPECT_THAT(fired, ElementsAre("c", "b", "a"));
}

TEST_F(DeadlineQueueTest, ClearedKeysNeverFire) {
  const auto now = Clock::now();
  queue->set("kept", now + 30ms);
  queue->set("cleared", now + 10ms);
  queue->clear("cleared");
  // Clearing a key that was never set is a no-op.
  queue->clear("never set");
  EXPECT_EQ(queue->deadline("cleared"), std::nullopt);
  EXPECT_EQ(queue->deadline("kept"), now + 30ms);
  ASSERT_TRUE(runUntil([&] { return !fired.empty(); }));
  EXPECT_THAT(fired, ElementsAre("kept"));

  fired.clear();
  queue->set("x", Clock::now() + 10ms);
  queue->set("y", Clock::now() + 20ms);
  queue->clearAll();
  // Both keys would have come due within this 60 ms if clearAll() had not dropped them.
  runFor(60ms);
  EXPECT_THAT(fired, IsEmpty());
  // The queue still works after being emptied.
  queue->set("z", Clock::now() + 5ms);
  ASSERT_TRUE(runUntil([&] { return !fired.empty(); }));
  EXPECT_THAT(fired, ElementsAre("z"));
}

TEST_F(DeadlineQueueTest, ACallbackMaySetItsOwnKeyAgain) {
  int rounds = 0;
  DeadlineQueue* self = nullptr;
  // The callback needs the queue it is passed to, so it reaches it through `self`, which is set
  // once the queue exists.
  DeadlineQueue repeating(io.get_executor(), owner, [&](const std::string& key) {
    if (++rounds < 3) self->set(key, Clock::now() + 5ms);
  });
  self = &repeating;
  repeating.set("tick", Clock::now() + 5ms);
  EXPECT_TRUE(runUntil([&] { return rounds == 3; }));
  // Waiting 30 ms more shows that the third round, which does not set the key, ends the chain.
  runFor(30ms);
  EXPECT_EQ(rounds, 3);
}

TEST_F(DeadlineQueueTest, NothingFiresOnceTheOwnerOrTheQueueIsGone) {
  queue->set("a", Clock::now() + 10ms);
  // With the owner gone, the key due at 10 ms must not fire.
  owner.reset();
  runFor(40ms);
  EXPECT_THAT(fired, IsEmpty());

  auto second = std::make_shared<int>(0);
  queue = std::make_unique<DeadlineQueue>(io.get_executor(), second,
                                          [this](const std::string& key) { fired.push_back(key); });
  queue->set("b", Clock::now() + 10ms);
  // Destroying the queue while a key is pending must keep its callback from running.
  queue.reset();
  runFor(40ms);
  EXPECT_THAT(fired, IsEmpty());
}

}  // namespace
}  // namespace quib::host
