#pragma once

#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

#include "platform/runtime/tasks.hpp"

namespace quib::host::web {

// Wakes coroutines that wait for the next change. notify() from any thread;
// the waiters resume on their own executors.
//
//   const auto seen = signal.generation();
//   if (!ready()) co_await signal.waitPast(seen, std::chrono::seconds(1));
class ChangeSignal {
 public:
  ChangeSignal();
  ~ChangeSignal();
  ChangeSignal(const ChangeSignal&) = delete;
  ChangeSignal& operator=(const ChangeSignal&) = delete;

  void notify();
  // Counts the notifications so far.
  std::uint64_t generation() const;
  // Returns once a notification after `seen` has come (at once when one has),
  // or when `limit` has passed; true when notified. Call it on a
  // single-threaded executor or a strand.
  platform::runtime::Awaitable<bool> waitPast(std::uint64_t seen, std::chrono::milliseconds limit);

 private:
  struct Waiter;
  mutable std::mutex mutex_;
  std::uint64_t generation_ = 0;
  std::list<std::shared_ptr<Waiter>> waiters_;
};

}  // namespace quib::host::web
