#pragma once

#include <functional>
#include <memory>

#include "platform/runtime/tasks.hpp"

namespace Defaults {

// Runs asynchronous operations strictly one after another, in the order they
// were added, each awaited before the next starts, on a strand of the
// background executor. Adding is safe from any thread. Once finished (or
// released) the queue drops whatever is added; what it already holds still runs.
class TaskQueue {
 public:
  using Operation = std::function<quib::platform::runtime::Awaitable<void>()>;
  // Asio has no task priorities; the level documents the intent.
  enum class Priority { background, utility, userInitiated };

  explicit TaskQueue(Priority priority = Priority::utility);
  ~TaskQueue();
  TaskQueue(const TaskQueue&) = delete;
  TaskQueue& operator=(const TaskQueue&) = delete;

  // Returns false when the operation was dropped. An operation that throws
  // ends itself only; the queue goes on with the next.
  bool add(Operation operation);
  bool post(std::function<void()> operation);
  // Returns once every operation added before the call has finished; at once
  // when the queue is finished.
  quib::platform::runtime::Awaitable<void> drain();
  // The same for callers outside coroutines; never call it from an operation.
  void waitUntilDrained();
  void finish();

  struct State;  // shared with the running pump

 private:
  std::shared_ptr<State> state_;
};

}  // namespace Defaults
