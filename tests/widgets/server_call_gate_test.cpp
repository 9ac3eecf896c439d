#include "widgets/server_call_gate.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/session.hpp"

namespace quib::widgets {
namespace {

using ::testing::ElementsAre;

// Calls that hold their pass until the test ends them, and note how many ran
// to each server at once.
class HeldCalls {
 public:
  explicit HeldCalls(ServerCallGate& gate) : gate_(gate) {}

  void run(const std::string& server, int label) {
    gate_.run(server, [this, server, label](ServerCallGate::Pass pass) {
      started.push_back(label);
      auto& now = runningTo_[server];
      ++now;
      most[server] = std::max(most[server], now);
      held_.emplace(label, Held{server, std::move(pass)});
    });
  }
  void end(int label) {
    auto node = held_.extract(label);
    ASSERT_FALSE(node.empty()) << "call " << label << " is not running";
    --runningTo_[node.mapped().server];
    // Ending may start the next call, which records itself into held_.
    node.mapped().pass.release();
  }

  std::vector<int> started;
  std::map<std::string, int> most;

 private:
  struct Held {
    std::string server;
    ServerCallGate::Pass pass;
  };
  ServerCallGate& gate_;
  std::map<std::string, int> runningTo_;
  std::map<int, Held> held_;
};

TEST(ServerCallGateTest, RunsAtMostTheLimitPerServerAndStartsTheRestInOrder) {
  ServerCallGate gate(3);
  HeldCalls calls(gate);
  for (int i = 0; i < 7; ++i) calls.run("a", i);
  for (int i = 100; i < 102; ++i) calls.run("b", i);  // another server is not held up
  EXPECT_THAT(calls.started, ElementsAre(0, 1, 2, 100, 101));
  EXPECT_EQ(gate.running("a"), 3u);
  EXPECT_EQ(gate.waiting("a"), 4u);
  EXPECT_EQ(gate.running("b"), 2u);

  calls.end(1);
  calls.end(0);
  EXPECT_THAT(calls.started, ElementsAre(0, 1, 2, 100, 101, 3, 4));
  for (int i : {2, 3, 4, 5, 6}) calls.end(i);
  for (int i : {100, 101}) calls.end(i);
  EXPECT_EQ(calls.most["a"], 3);
  EXPECT_EQ(calls.most["b"], 2);
  EXPECT_EQ(calls.started.size(), 9u);
  EXPECT_EQ(gate.running("a") + gate.waiting("a") + gate.running("b"), 0u);
}

// The gate lets through as many calls to a server as the HTTP session then
// sends at once: a call let through past the session's limit would wait in
// its queue instead, with that wait counted as the server's.
TEST(ServerCallGateTest, LetsThroughAsManyCallsAsTheSessionSendsToOneServer) {
  const auto sessionLimit = platform::http::Session::Options{}.maxTransfersPerServer;
  ServerCallGate gate;
  HeldCalls calls(gate);
  const int total = static_cast<int>(sessionLimit) * 2 + 1;
  for (int i = 0; i < total; ++i) calls.run("a", i);
  EXPECT_EQ(gate.running("a"), sessionLimit);
  EXPECT_EQ(gate.waiting("a"), static_cast<std::size_t>(total) - sessionLimit);
  for (int i = 0; i < total; ++i) calls.end(i);
  EXPECT_EQ(calls.most["a"], static_cast<int>(sessionLimit));
}

TEST(ServerCallGateTest, PassesEndTheirCallOnceHoweverTheyGo) {
  ServerCallGate gate(1);
  std::vector<ServerCallGate::Pass> kept;
  int started = 0;
  auto keep = [&](ServerCallGate::Pass pass) {
    ++started;
    kept.push_back(std::move(pass));
  };
  gate.run("s", keep);
  gate.run("s", keep);
  gate.run("s", keep);
  ASSERT_EQ(started, 1);

  // Moved from, released twice, assigned over: one end each, no more.
  ServerCallGate::Pass moved = std::move(kept[0]);
  kept[0].release();
  EXPECT_EQ(started, 1);
  moved.release();
  moved.release();
  EXPECT_EQ(started, 2);
  ServerCallGate::Pass other;
  other = std::move(kept[1]);
  other = ServerCallGate::Pass();  // ends the second call
  EXPECT_EQ(started, 3);
  EXPECT_EQ(gate.running("s"), 1u);
  kept.clear();
  EXPECT_EQ(gate.running("s"), 0u);
}

TEST(ServerCallGateTest, AThrowingCallGivesItsPlaceBack) {
  ServerCallGate gate(1);
  // Started at once: the exception reaches the caller, the place is free.
  EXPECT_THROW(gate.run("s", [](ServerCallGate::Pass) { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(gate.running("s"), 0u);

  // Queued: dropped, and the next one still starts.
  std::optional<ServerCallGate::Pass> first;
  bool lastRan = false;
  gate.run("s", [&](ServerCallGate::Pass pass) { first = std::move(pass); });
  gate.run("s", [](ServerCallGate::Pass) { throw std::runtime_error("no"); });
  gate.run("s", [&](ServerCallGate::Pass) { lastRan = true; });
  first.reset();
  EXPECT_TRUE(lastRan);
  EXPECT_EQ(gate.running("s") + gate.waiting("s"), 0u);
}

TEST(ServerCallGateTest, CallsThatEndAsTheyStartRunAsALoopNotNested) {
  // Each call ends at once (an answer from samples); ending one starts the
  // next. Nested, this many would overflow the stack.
  ServerCallGate gate(1);
  std::optional<ServerCallGate::Pass> first;
  gate.run("s", [&](ServerCallGate::Pass pass) { first = std::move(pass); });
  constexpr int kCalls = 200000;
  int ran = 0;
  for (int i = 0; i < kCalls; ++i) {
    gate.run("s", [&ran](ServerCallGate::Pass) { ++ran; });
  }
  first.reset();
  EXPECT_EQ(ran, kCalls);
  EXPECT_EQ(gate.running("s") + gate.waiting("s"), 0u);
}

TEST(ServerCallGateTest, APassOutlivingItsGateEndsQuietly) {
  std::optional<ServerCallGate::Pass> held;
  bool queuedRan = false;
  {
    ServerCallGate gate(1);
    gate.run("s", [&](ServerCallGate::Pass pass) { held = std::move(pass); });
    gate.run("s", [&](ServerCallGate::Pass) { queuedRan = true; });
  }
  held.reset();  // a coroutine torn down after the gate
  EXPECT_FALSE(queuedRan);
}

TEST(ServerCallGateTest, ACallThatWaitedOutItsTimeIsToldSoWhenItsTurnComes) {
  const struct {
    std::chrono::milliseconds longestWait;
    bool expires;
  } cases[] = {{std::chrono::milliseconds(0), true}, {std::chrono::hours(1), false}};
  for (const auto& c : cases) {
    // No look on time here (it is never carried out): the turn alone tells.
    ServerCallGate gate(1, c.longestWait, [](std::chrono::milliseconds, std::function<void()>) {});
    std::optional<ServerCallGate::Pass> first;
    gate.run("s", [&](ServerCallGate::Pass pass) {
      EXPECT_FALSE(pass.expired()) << "a call that started at once";
      first = std::move(pass);
    });
    int ran = 0;
    int expired = 0;
    for (int i = 0; i < 3; ++i) {
      gate.run("s", [&](ServerCallGate::Pass pass) { ++(pass.expired() ? expired : ran); });
    }
    first.reset();
    EXPECT_EQ(ran, c.expires ? 0 : 3) << c.longestWait.count();
    EXPECT_EQ(expired, c.expires ? 3 : 0) << c.longestWait.count();
    EXPECT_EQ(gate.running("s") + gate.waiting("s"), 0u);
  }
}

// Behind calls to a server that holds its answers, a waiting call is told it
// waited out its time when that time is up, not only when (if ever) its turn
// comes: its widget hears of it as a failed fetch meanwhile, and the caller
// does not give up on it and queue another behind it.
TEST(ServerCallGateTest, AWaitingCallIsToldOnTimeWhileTheServerHoldsEveryPlace) {
  ServerCallGate gate(1, std::chrono::milliseconds(20));
  std::optional<ServerCallGate::Pass> held;
  gate.run("s", [&](ServerCallGate::Pass pass) { held = std::move(pass); });
  std::mutex mutex;
  std::condition_variable told;
  std::vector<bool> expired;
  for (int i = 0; i < 3; ++i) {
    gate.run("s", [&](ServerCallGate::Pass pass) {
      std::lock_guard lock(mutex);
      expired.push_back(pass.expired());
      told.notify_all();
    });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(told.wait_for(lock, std::chrono::seconds(20), [&] { return expired.size() == 3; }))
        << "told " << expired.size() << " of 3 while the first call held its place";
    EXPECT_THAT(expired, ElementsAre(true, true, true));
  }
  // They never held a place: the one running still does, alone.
  EXPECT_EQ(gate.running("s"), 1u);
  EXPECT_EQ(gate.waiting("s"), 0u);
  held.reset();
  EXPECT_EQ(gate.running("s") + gate.waiting("s"), 0u);
}

// One look is planned at a time, for every server's waiting calls; once it
// has run, the next call that waits plans the next.
TEST(ServerCallGateTest, OneLookAtATimeCoversEveryServer) {
  std::vector<std::function<void()>> looks;
  auto gate = std::make_unique<ServerCallGate>(
      1, std::chrono::milliseconds(0), [&](std::chrono::milliseconds, std::function<void()> look) {
        looks.push_back(std::move(look));
      });
  std::vector<ServerCallGate::Pass> held;
  std::vector<std::string> told;
  for (const std::string server : {"a", "b"}) {
    gate->run(server, [&](ServerCallGate::Pass pass) { held.push_back(std::move(pass)); });
    gate->run(server, [&, server](ServerCallGate::Pass pass) {
      EXPECT_TRUE(pass.expired());
      told.push_back(server);
    });
  }
  ASSERT_EQ(looks.size(), 1u);
  std::exchange(looks, {}).front()();
  EXPECT_THAT(told, ::testing::UnorderedElementsAre("a", "b"));
  EXPECT_TRUE(looks.empty()) << "nothing waits: no look planned";
  gate->run("a", [&](ServerCallGate::Pass) { told.push_back("a again"); });
  ASSERT_EQ(looks.size(), 1u);
  looks.front()();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told.back(), "a again");
  EXPECT_EQ(gate->running("a"), 1u);
  EXPECT_EQ(gate->running("b"), 1u);
  EXPECT_EQ(gate->waiting("a") + gate->waiting("b"), 0u);
  // A look that comes after the gate has gone tells nobody: what waited went
  // with the gate (the passes still out keep its state).
  gate->run("b", [&](ServerCallGate::Pass) { told.push_back("late"); });
  ASSERT_EQ(looks.size(), 2u);
  gate.reset();
  looks.back()();
  EXPECT_EQ(told.back(), "a again");
  held.clear();
}

TEST(ServerCallGateTest, HoldsItsLimitAcrossThreads) {
  ServerCallGate gate(2);
  std::atomic<int> now{0};
  std::atomic<int> most{0};
  std::atomic<int> done{0};
  auto call = [&](ServerCallGate::Pass pass) {
    const int n = ++now;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    std::this_thread::yield();
    --now;
    ++done;
    pass.release();
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) gate.run("s", call);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(done, 12000);
  EXPECT_LE(most, 2);
  EXPECT_EQ(gate.running("s") + gate.waiting("s"), 0u);
}

TEST(ServerCallGateTest, CountsByServerNotByInstance) {
  server::QUIB_Instance a;
  a.host = "192.0.2.1/dns";
  a.port = 8080;
  server::QUIB_Instance b = a;
  b.apiPath = "/other";  // same server, another path
  server::QUIB_Instance tls = a;
  tls.ssl = true;
  server::QUIB_Instance defaultPort = a;
  defaultPort.port = 0;
  EXPECT_EQ(ServerCallGate::serverOf(a), "http://192.0.2.1:8080");
  EXPECT_EQ(ServerCallGate::serverOf(b), ServerCallGate::serverOf(a));
  EXPECT_EQ(ServerCallGate::serverOf(tls), "https://192.0.2.1:8080");
  EXPECT_EQ(ServerCallGate::serverOf(defaultPort), "http://192.0.2.1:80");
}

}  // namespace
}  // namespace quib::widgets
