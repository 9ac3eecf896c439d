// Waiting for the next change notice.
#include "host/web/change_signal.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <thread>

namespace quib::host::web {
namespace {

namespace asio = boost::asio;

// Runs one waitPast on a loop of its own; its outcome.
bool waitOnLoop(ChangeSignal& signal, std::uint64_t seen, std::chrono::milliseconds limit,
                const std::function<void()>& whileWaiting = {}) {
  asio::io_context io;
  std::optional<bool> outcome;
  asio::co_spawn(io, signal.waitPast(seen, limit), [&](std::exception_ptr e, bool notified) {
    if (e) std::rethrow_exception(e);
    outcome = notified;
  });
  // Let the wait register before anything is notified.
  io.poll();
  std::thread other;
  if (whileWaiting) other = std::thread(whileWaiting);
  io.run();
  if (other.joinable()) other.join();
  EXPECT_TRUE(outcome.has_value());
  return outcome.value_or(false);
}

TEST(ChangeSignalTest, ANoticeFromAnotherThreadEndsTheWait) {
  ChangeSignal signal;
  const auto seen = signal.generation();
  // The limit is far longer than the test: only the notice can end the wait in time.
  EXPECT_TRUE(waitOnLoop(signal, seen, std::chrono::seconds(30), [&] { signal.notify(); }));
  EXPECT_EQ(signal.generation(), seen + 1);
}

TEST(ChangeSignalTest, ANoticeBeforeTheWaitIsNotMissed) {
  ChangeSignal signal;
  const auto seen = signal.generation();
  signal.notify();
  EXPECT_TRUE(waitOnLoop(signal, seen, std::chrono::seconds(30)));
}

TEST(ChangeSignalTest, WithoutANoticeTheWaitEndsAtItsLimit) {
  ChangeSignal signal;
  EXPECT_FALSE(waitOnLoop(signal, signal.generation(), std::chrono::milliseconds(10)));
  // Waiters are gone once they end: a later notice finds none to wake.
  signal.notify();
}

}  // namespace
}  // namespace quib::host::web
