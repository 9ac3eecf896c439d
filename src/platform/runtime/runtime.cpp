#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"

namespace asio = boost::asio;

namespace quib::platform::runtime {

namespace detail {
struct TaskState {
  Executor strand;
  // Emitted only on `strand`, where the task's coroutine runs.
  asio::cancellation_signal signal;
  std::atomic<bool> cancelled{false};

  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
  std::exception_ptr error;

  void finish(std::exception_ptr e) {
    std::lock_guard lock(mutex);
    finished = true;
    error = std::move(e);
    changed.notify_all();
  }
};
}  // namespace detail

namespace {

class Runtime {
 public:
  static Runtime& get() {
    static Runtime runtime;
    return runtime;
  }

  // Contexts whose pending handlers can be destroyed before either context
  // goes (see ~Runtime).
  struct MainContext : asio::io_context {
    using asio::io_context::io_context;
    void destroyPending() { shutdown(); }
  };
  struct BackgroundPool : asio::thread_pool {
    using asio::thread_pool::thread_pool;
    void destroyPending() { shutdown(); }
  };

  MainContext main{1};

  // Background work sleeps more than it computes; two threads keep one slow
  // task from holding up the others. Started at the first use: most runs of
  // a short command never post background work.
  BackgroundPool& background() {
    std::call_once(backgroundStarted, [this] {
      backgroundPool.emplace(2);
      backgroundRunning = true;
    });
    return *backgroundPool;
  }

  // What runs finishes, what waits is dropped, and no thread runs background
  // work afterwards. Joining twice (here, then in the destructor) is harmless.
  void stopBackground() {
    if (!backgroundRunning) return;
    backgroundPool->stop();
    backgroundPool->join();
  }

  // Who drives the main actor: runMain() or one runBlocking() at a time.
  std::mutex mutex;
  std::condition_variable changed;
  bool driverActive = false;
  bool mainLoopRunning = false;
  bool stopRequested = false;

  ~Runtime() {
    if (backgroundPool) {
      backgroundPool->stop();
      backgroundPool->join();
    }
    // A task left pending at exit may hold an executor of the other context
    // (a coroutine on the main actor bound to a background strand, or the
    // reverse); destroying it once that context is gone touches freed memory.
    // So every pending handler goes while both contexts still exist.
    main.destroyPending();
    if (backgroundPool) backgroundPool->destroyPending();
  }

 private:
  std::once_flag backgroundStarted;
  std::optional<BackgroundPool> backgroundPool;
  std::atomic<bool> backgroundRunning{false};
};

// Releases the driver role however the drive ends.
class DriverRole {
 public:
  explicit DriverRole(Runtime& rt) : rt_(rt) {}
  ~DriverRole() {
    std::lock_guard lock(rt_.mutex);
    rt_.driverActive = false;
    rt_.mainLoopRunning = false;
    rt_.changed.notify_all();
  }

 private:
  Runtime& rt_;
};

bool isCancellation(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const CancellationError&) {
    return true;
  } catch (const boost::system::system_error& error) {
    return error.code() == asio::error::operation_aborted;
  } catch (...) {
    return false;
  }
}

void start(const std::shared_ptr<detail::TaskState>& state, const Executor& executor,
           Awaitable<void> body) {
  state->strand = asio::make_strand(executor);
  asio::co_spawn(state->strand, std::move(body),
                 asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr e) {
                   if (e && state->cancelled && isCancellation(e)) e = nullptr;
                   state->finish(std::move(e));
                 }));
}

}  // namespace

void runMain() {
  Runtime& rt = Runtime::get();
  {
    std::unique_lock lock(rt.mutex);
    rt.changed.wait(lock, [&] { return !rt.driverActive; });
    if (rt.stopRequested) {
      rt.stopRequested = false;
      return;
    }
    rt.driverActive = true;
    rt.mainLoopRunning = true;
    rt.main.restart();
  }
  DriverRole role(rt);
  auto guard = asio::make_work_guard(rt.main);
  rt.main.run();
  std::lock_guard lock(rt.mutex);
  rt.stopRequested = false;
}

void stopMain() {
  Runtime& rt = Runtime::get();
  std::lock_guard lock(rt.mutex);
  rt.stopRequested = true;
  if (rt.mainLoopRunning) rt.main.stop();
}

void stopBackground() {
  Runtime::get().stopBackground();
}

bool isOnMainActor() {
  return Runtime::get().main.get_executor().running_in_this_thread();
}

void postToMain(std::function<void()> work) {
  asio::post(Runtime::get().main, std::move(work));
}

void postToBackground(std::function<void()> work) {
  asio::post(Runtime::get().background(), std::move(work));
}

Executor mainActor() {
  return Runtime::get().main.get_executor();
}

Executor backgroundExecutor() {
  return Runtime::get().background().get_executor();
}

void Task::cancel() const {
  if (!state_) return;
  state_->cancelled = true;
  asio::post(state_->strand,
             [state = state_] { state->signal.emit(asio::cancellation_type::terminal); });
}

bool Task::isCancelled() const {
  return state_ && state_->cancelled;
}

bool Task::isFinished() const {
  if (!state_) return true;
  std::lock_guard lock(state_->mutex);
  return state_->finished;
}

void Task::wait() const {
  if (!state_) return;
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [&] { return state_->finished; });
  if (state_->error) std::rethrow_exception(state_->error);
}

Task spawn(const Executor& executor, Awaitable<void> body) {
  auto state = std::make_shared<detail::TaskState>();
  start(state, executor, std::move(body));
  return Task(state);
}

Task runAfter(std::chrono::steady_clock::duration delay, std::function<void()> work) {
  auto state = std::make_shared<detail::TaskState>();
  auto body = [](std::chrono::steady_clock::duration d, std::function<void()> w,
                 std::shared_ptr<detail::TaskState> s) -> Awaitable<void> {
    co_await sleep(d);
    // cancel() may have raced with the timer's expiry on another thread.
    if (s->cancelled) co_return;
    w();
  };
  start(state, backgroundExecutor(), body(delay, std::move(work), state));
  return Task(state);
}

Awaitable<void> checkCancellation() {
  auto cs = co_await asio::this_coro::cancellation_state;
  if (cs.cancelled() != asio::cancellation_type::none) throw CancellationError();
}

Awaitable<void> sleep(std::chrono::steady_clock::duration duration) {
  co_await checkCancellation();
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  try {
    co_await timer.async_wait(asio::use_awaitable);
  } catch (const boost::system::system_error& error) {
    if (error.code() == asio::error::operation_aborted) throw CancellationError();
    throw;
  }
  co_await checkCancellation();
}

void detail::runBlocking(Awaitable<void> task) {
  Runtime& rt = Runtime::get();
  if (isOnMainActor()) {
    throw std::logic_error("runBlocking called on the main actor would never finish");
  }
  struct Outcome {
    std::atomic<bool> done{false};
    std::exception_ptr error;
  };
  auto outcome = std::make_shared<Outcome>();
  asio::co_spawn(rt.main, std::move(task), [&rt, outcome](std::exception_ptr e) {
    outcome->error = std::move(e);
    std::lock_guard lock(rt.mutex);
    outcome->done = true;
    rt.changed.notify_all();
  });

  std::unique_lock lock(rt.mutex);
  while (!outcome->done) {
    if (rt.driverActive) {
      // runMain() or another runBlocking() runs the main actor; ours gets its turn there.
      rt.changed.wait(lock);
      continue;
    }
    rt.driverActive = true;
    lock.unlock();
    {
      DriverRole role(rt);
      auto guard = asio::make_work_guard(rt.main);
      while (!outcome->done) {
        // A stopMain() meant for runMain() must not strand this caller.
        if (rt.main.stopped()) rt.main.restart();
        rt.main.run_one();
      }
    }
    lock.lock();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
}

StartAhead::StartAhead(std::vector<std::function<void()>> steps) {
  try {
    thread_ = std::thread([steps = std::move(steps)] {
      for (const auto& step : steps) {
        try {
          step();
        } catch (const std::exception& e) {
          log::debugPrint(std::string("start ahead | a step failed; left for later: ") + e.what());
        }
      }
    });
  } catch (const std::system_error&) {
    // No thread: the program does the work when it first needs it.
  }
}

StartAhead::~StartAhead() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace quib::platform::runtime
