#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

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

// Start-up work that the program will need soon but not yet, done in order on
// a thread of its own while the program goes on with the rest of its start
// (a library set up, a settings file read that the first request needs):
//
//   const StartAhead ahead({readServerList, setUpLibrary});
//   ... read the placements ...   // meanwhile
//
// The steps must be safe to run beside the program, and what they do must be
// what the program would do anyway when it first needs it: a step that fails
// is left for the program to meet again (its failure is only logged). The
// thread is joined when this goes, so before the program's exit handlers run.
// Without a thread to be had, nothing runs ahead.
class StartAhead {
 public:
  explicit StartAhead(std::vector<std::function<void()>> steps);
  ~StartAhead();
  StartAhead(StartAhead&&) noexcept = default;
  StartAhead& operator=(StartAhead&&) = delete;
  StartAhead(const StartAhead&) = delete;
  StartAhead& operator=(const StartAhead&) = delete;

 private:
  std::thread thread_;
};

}  // namespace quib::platform::runtime
