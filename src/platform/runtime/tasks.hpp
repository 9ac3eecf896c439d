#pragma once

// Coroutine access to the runtime. Asio shows here because awaitables and
// executors are the interface; only the two small headers that declare them
// are pulled in, everything else stays in runtime.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <optional>
#include <utility>

#include "platform/runtime/runtime.hpp"

namespace quib::platform::runtime {

using Executor = boost::asio::any_io_executor;
template <class T = void>
using Awaitable = boost::asio::awaitable<T>;

// The main actor's executor: "on the main actor" means spawned here.
Executor mainActor();
// The shared background executor. Tasks spawned on it get a strand of their
// own, so a task never runs on two threads at once.
Executor backgroundExecutor();

// Starts `body` detached on `executor` (on a strand of it). Its failure is
// kept for Task::wait().
Task spawn(const Executor& executor, Awaitable<void> body);
inline Task spawnOnMain(Awaitable<void> body) {
  return spawn(mainActor(), std::move(body));
}

// Sleeps on a steady timer of the current executor. Throws CancellationError
// when the task is cancelled before or during the sleep.
Awaitable<void> sleep(std::chrono::steady_clock::duration duration);
// Throws CancellationError when the current task has been cancelled.
Awaitable<void> checkCancellation();

namespace detail {
void runBlocking(Awaitable<void> task);

template <class T>
Awaitable<void> storeResult(Awaitable<T> task, std::optional<T>& out) {
  out.emplace(co_await std::move(task));
}
}  // namespace detail

// Runs `task` on the main actor and waits for it, for the CLI and tests. When
// no thread runs the main actor, the calling thread drives it until the task is
// done. Rethrows the task's failure. Throws std::logic_error on the main actor.
template <class T>
T runBlocking(Awaitable<T> task) {
  std::optional<T> result;
  detail::runBlocking(detail::storeResult(std::move(task), result));
  return std::move(*result);
}

inline void runBlocking(Awaitable<void> task) {
  detail::runBlocking(std::move(task));
}

}  // namespace quib::platform::runtime
