/*
 * Serializes asynchronous operations per queue: add appends to a mutex-guarded deque and, when no
 * pump is running, spawns one on the strand; the pump takes operations front to back, awaits each,
 * and clears the running flag once it finds the deque empty. drain and waitUntilDrained enqueue a
 * marker and wait for it to run, so everything added before them has finished. finish only refuses
 * later additions, and the pump holds its own shared_ptr to the state, so operations already
 * queued still run after the queue is destroyed.
 */
#include "settings/task_queue.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <deque>
#include <mutex>

namespace asio = boost::asio;
using quib::platform::runtime::Awaitable;

namespace Defaults {

struct TaskQueue::State {
  asio::strand<asio::any_io_executor> strand{
      asio::make_strand(quib::platform::runtime::backgroundExecutor())};
  std::mutex mutex;
  std::deque<Operation> operations;
  bool running = false;
  bool finished = false;
};

namespace {

Awaitable<void> pump(std::shared_ptr<TaskQueue::State> state) {
  for (;;) {
    TaskQueue::Operation next;
    {
      std::lock_guard lock(state->mutex);
      if (state->operations.empty()) {
        // Clearing the flag under the same lock add uses means a racing add either lands before
        // this check and is taken by this loop, or sees the flag false and spawns a fresh pump; no
        // operation is left in the deque without a pump.
        state->running = false;
        co_return;
      }
      next = std::move(state->operations.front());
      state->operations.pop_front();
    }
    try {
      co_await next();
    } catch (...) {
      // An operation's failure is its own; the ones behind it still run.
    }
  }
}

}  // namespace

TaskQueue::TaskQueue(Priority) : state_(std::make_shared<State>()) {}

TaskQueue::~TaskQueue() {
  finish();
}

void TaskQueue::finish() {
  std::lock_guard lock(state_->mutex);
  state_->finished = true;
}

bool TaskQueue::add(Operation operation) {
  bool start = false;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return false;
    state_->operations.push_back(std::move(operation));
    // Only the add that turns the flag from false to true starts a pump, so one pump at a time
    // works through the deque, and the spawn happens after the lock is released.
    start = !std::exchange(state_->running, true);
  }
  if (start) asio::co_spawn(state_->strand, pump(state_), asio::detached);
  return true;
}

bool TaskQueue::post(std::function<void()> operation) {
  return add(Operation([operation = std::move(operation)]() -> Awaitable<void> {
    operation();
    co_return;
  }));
}

Awaitable<void> TaskQueue::drain() {
  // The marker operation expires a timer of the waiting coroutine's executor;
  // a wait begun after that completes at once, one begun before is cut short.
  struct Signal {
    explicit Signal(const asio::any_io_executor& executor)
        : timer(executor, asio::steady_timer::time_point::max()) {}
    asio::steady_timer timer;
    bool done = false;
  };
  auto signal = std::make_shared<Signal>(co_await asio::this_coro::executor);
  const bool queued = add(Operation([signal]() -> Awaitable<void> {
    // The timer and done are changed on the waiter's executor, not on the queue's strand where
    // this marker runs.
    asio::post(signal->timer.get_executor(), [signal] {
      signal->done = true;
      signal->timer.expires_at(asio::steady_timer::time_point::min());
    });
    co_return;
  }));
  if (!queued) co_return;
  while (!signal->done) {
    try {
      co_await signal->timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error&) {
      // Cut short by the marker; `done` says whether it has run.
    }
  }
}

void TaskQueue::waitUntilDrained() {
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
  };
  auto done = std::make_shared<Done>();
  const bool queued = post([done] {
    std::lock_guard lock(done->mutex);
    done->done = true;
    done->changed.notify_all();
  });
  if (!queued) return;
  std::unique_lock lock(done->mutex);
  done->changed.wait(lock, [&] { return done->done; });
}

}  // namespace Defaults
