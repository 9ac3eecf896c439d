#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>

#include "platform/error.hpp"

// The process's main actor and its background work, without Asio in sight.
// Coroutine-level access (executors, spawning awaitables, runBlocking) is in
// platform/runtime/tasks.hpp.
namespace quib::platform::runtime {

// What a task sees when it is cancelled while it sleeps or waits.
class CancellationError : public Error {
 public:
  CancellationError() : Error("The task was cancelled.") {}
};

// Runs the main actor on the calling thread until stopMain(). Only one thread
// runs it at a time; a second caller waits its turn.
void runMain();
// Makes the running runMain() return, or the next one if none is running yet.
void stopMain();
// Ends the background work for good: what runs finishes, what waits is
// dropped. For the end of main(): the program's statics are destroyed after
// it returns, and a background task still running then could use one while it
// goes (a settings suite held for the whole process, the log's sink).
void stopBackground();
// True on the thread that currently runs the main actor.
bool isOnMainActor();

// Queues plain work; the functions return at once.
void postToMain(std::function<void()> work);
void postToBackground(std::function<void()> work);

namespace detail {
struct TaskState;
}

// Handle of a detached task. Dropping the handle leaves the task running.
class Task {
 public:
  Task() = default;
  explicit Task(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

  // Asks the task to stop: a sleep or a cancellable wait in it ends early with
  // CancellationError. Safe from any thread, and after the task has ended.
  void cancel() const;
  bool isCancelled() const;
  bool isFinished() const;
  // Blocks until the task has ended and rethrows its failure; a task that ended
  // through its cancellation returns normally. Never call it from the task's
  // own executor.
  void wait() const;

 private:
  std::shared_ptr<detail::TaskState> state_;
};

// A background task that sleeps for `delay` and then runs `work`, unless it
// was cancelled first: then nothing more runs.
Task runAfter(std::chrono::steady_clock::duration delay, std::function<void()> work);

}  // namespace quib::platform::runtime
