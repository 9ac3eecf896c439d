#pragma once

// A small lazy publisher: a stream of values that ends once, with a finish or a
// failure. Nothing runs until the publisher is subscribed to (or awaited);
// every value, finish and failure reaches the subscriber on the main actor; the
// subscription is a handle whose cancel() (or whose last copy going away) stops
// the work and delivers nothing more.
//
// Producers see an Emitter, which may be called from any thread. A publisher is
// a recipe: every subscription runs the work afresh.
#include <atomic>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "platform/error.hpp"
#include "platform/runtime/tasks.hpp"

namespace quib::platform::reactive {

// The value of a stream that only says "done" (a transfer whose body is not wanted).
using Empty = std::monostate;

// What value() throws when the stream finished without sending anything.
class EmptyStreamError : public Error {
 public:
  EmptyStreamError() : Error("The stream finished without a value.") {}
};

namespace detail {

// The part of a subscription that does not depend on the value type: whether
// it is still open, and how to stop its producer.
class SubscriptionCore {
 public:
  virtual ~SubscriptionCore() = default;

  // Stops the producer and drops the subscriber. Safe from any thread, more
  // than once, and after the stream has ended.
  void cancel() {
    if (cancelled_.exchange(true)) return;
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::move(cancelHook_);
      cancelHook_ = nullptr;
    }
    if (hook && !ended_.load()) hook();
    // The subscriber's callbacks may hold what owns this subscription; let them
    // go on the main actor, where they would otherwise run.
    runtime::postToMain([self = weak_from_core()] {
      if (auto core = self.lock()) core->dropSubscriber();
    });
  }

  bool isCancelled() const { return cancelled_.load(); }
  // No more deliveries: ended by the producer or cancelled.
  bool isClosed() const { return cancelled_.load() || ended_.load(); }

  void setCancelHook(std::function<void()> hook) {
    bool runNow = false;
    {
      std::lock_guard lock(mutex_);
      if (cancelled_.load()) {
        runNow = true;
      } else if (!ended_.load()) {
        cancelHook_ = std::move(hook);
      }
    }
    // cancel() ran while the producer was still starting.
    if (runNow && hook) hook();
  }

 protected:
  // Called on the main actor once the stream has ended; the producer's hook
  // (and what it holds) is released without being called.
  void markEnded() {
    ended_.store(true);
    std::function<void()> hook;
    {
      std::lock_guard lock(mutex_);
      hook = std::move(cancelHook_);
      cancelHook_ = nullptr;
    }
  }
  virtual void dropSubscriber() = 0;
  virtual std::weak_ptr<SubscriptionCore> weak_from_core() = 0;

 private:
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> ended_{false};
  std::mutex mutex_;
  std::function<void()> cancelHook_;
};

}  // namespace detail

// A live subscription. Copies share it; when the last copy goes away the
// subscription is cancelled, as with cancel().
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::shared_ptr<detail::SubscriptionCore> core)
      : owner_(std::make_shared<Owner>(std::move(core))) {}

  void cancel() const {
    if (owner_) owner_->core->cancel();
  }
  bool isCancelled() const { return owner_ && owner_->core->isCancelled(); }
  // Ended or cancelled: nothing more will be delivered.
  bool isClosed() const { return !owner_ || owner_->core->isClosed(); }

 private:
  struct Owner {
    explicit Owner(std::shared_ptr<detail::SubscriptionCore> c) : core(std::move(c)) {}
    ~Owner() { core->cancel(); }
    Owner(const Owner&) = delete;
    Owner& operator=(const Owner&) = delete;
    std::shared_ptr<detail::SubscriptionCore> core;
  };
  std::shared_ptr<Owner> owner_;
};

// What a subscriber is told. Missing callbacks are skipped.
template <class T>
struct Subscriber {
  std::function<void(T)> value;
  std::function<void()> finished;
  std::function<void(std::exception_ptr)> failed;
};

namespace detail {

template <class T>
class SubscriptionState : public SubscriptionCore,
                          public std::enable_shared_from_this<SubscriptionState<T>> {
 public:
  explicit SubscriptionState(Subscriber<T> subscriber) : subscriber_(std::move(subscriber)) {}

  // Each runs on the main actor, queued in the order the producer called them.
  void deliverValue(T value) {
    if (isClosed()) return;
    if (subscriber_.value) subscriber_.value(std::move(value));
  }
  void deliverFinish() {
    if (isClosed()) return;
    markEnded();
    auto subscriber = std::move(subscriber_);
    subscriber_ = {};
    if (subscriber.finished) subscriber.finished();
  }
  void deliverFailure(std::exception_ptr error) {
    if (isClosed()) return;
    markEnded();
    auto subscriber = std::move(subscriber_);
    subscriber_ = {};
    if (subscriber.failed) subscriber.failed(std::move(error));
  }

 protected:
  void dropSubscriber() override { subscriber_ = {}; }
  std::weak_ptr<SubscriptionCore> weak_from_core() override { return this->weak_from_this(); }

 private:
  Subscriber<T> subscriber_;  // touched on the main actor only
};

}  // namespace detail

// The producer's side of one subscription. Calls from any thread are queued to
// the main actor in order; after a finish or failure, or once the subscription
// is cancelled, further calls do nothing.
template <class T>
class Emitter {
 public:
  explicit Emitter(std::shared_ptr<detail::SubscriptionState<T>> state)
      : state_(std::move(state)) {}

  void send(T value) const {
    if (state_->isClosed()) return;
    runtime::postToMain(
        [state = state_, v = std::move(value)]() mutable { state->deliverValue(std::move(v)); });
  }
  void finish() const {
    if (state_->isClosed()) return;
    runtime::postToMain([state = state_] { state->deliverFinish(); });
  }
  void fail(std::exception_ptr error) const {
    if (state_->isClosed()) return;
    runtime::postToMain([state = state_, e = std::move(error)] { state->deliverFailure(e); });
  }
  // True once the subscriber has cancelled; long-running producers may stop early.
  bool isCancelled() const { return state_->isCancelled(); }

 private:
  std::shared_ptr<detail::SubscriptionState<T>> state_;
};

template <class T>
class Publisher {
  static_assert(!std::is_void_v<T>, "use reactive::Empty for a stream without values");

 public:
  using Value = T;
  // Starts the work for one subscriber and returns how to stop it (or an empty
  // function when there is nothing to stop). Runs on the subscribing thread.
  using Start = std::function<std::function<void()>(Emitter<T>)>;

  explicit Publisher(Start start) : start_(std::make_shared<Start>(std::move(start))) {}

  // Runs `work` on `executor` (the main actor by default) for each subscriber:
  // its result is the one value, then the stream finishes; its exception is the
  // failure. Cancelling emits a terminal cancellation into the coroutine, so an
  // HTTP send it awaits ends at once.
  static Publisher task(std::function<runtime::Awaitable<T>()> work,
                        runtime::Executor executor = runtime::mainActor()) {
    const bool onMain = executor == runtime::mainActor();
    auto shared = std::make_shared<const Work>(std::move(work));
    Publisher publisher([work = shared, executor](Emitter<T> out) -> std::function<void()> {
      auto signal = std::make_shared<boost::asio::cancellation_signal>();
      // The coroutine and the cancellation must never run at once: the main
      // actor runs one handler at a time already, any other executor gets a
      // strand for them.
      runtime::Executor serial = executor == runtime::mainActor()
                                     ? executor
                                     : runtime::Executor(boost::asio::make_strand(executor));
      boost::asio::co_spawn(
          serial, runTask(*work, out),
          boost::asio::bind_cancellation_slot(signal->slot(), [signal](std::exception_ptr) {}));
      return [signal, serial] {
        // The signal belongs to the coroutine's executor.
        boost::asio::post(serial,
                          [signal] { signal->emit(boost::asio::cancellation_type::terminal); });
      };
    });
    // Work meant for the main actor can run right inside a coroutine that
    // awaits it there.
    if (onMain) publisher.direct_ = std::move(shared);
    return publisher;
  }

  static Publisher just(T value) {
    return Publisher([value = std::move(value)](Emitter<T> out) -> std::function<void()> {
      out.send(value);
      out.finish();
      return {};
    });
  }

  static Publisher failure(std::exception_ptr error) {
    return Publisher([error](Emitter<T> out) -> std::function<void()> {
      out.fail(error);
      return {};
    });
  }

  // Starts the work. The subscriber's callbacks run on the main actor.
  Subscription subscribe(Subscriber<T> subscriber) const {
    auto state = std::make_shared<detail::SubscriptionState<T>>(std::move(subscriber));
    Subscription subscription(state);
    try {
      state->setCancelHook((*start_)(Emitter<T>(state)));
    } catch (...) {
      Emitter<T>(state).fail(std::current_exception());
    }
    return subscription;
  }

  Subscription sink(std::function<void(T)> value,
                    std::function<void(std::exception_ptr)> failed = {},
                    std::function<void()> finished = {}) const {
    return subscribe({std::move(value), std::move(finished), std::move(failed)});
  }

  // A stream of f(value). An exception thrown by f fails the stream and stops
  // the source.
  template <class F, class U = std::invoke_result_t<F, T>>
  Publisher<U> map(F f) const {
    std::shared_ptr<const typename Publisher<U>::Work> direct;
    if (direct_) {
      direct = std::make_shared<const typename Publisher<U>::Work>(
          [work = direct_, f]() { return Publisher<U>::mappedValue(work, f); });
    }
    Publisher<U> mapped([source = *this, f = std::move(f)](Emitter<U> out) {
      Subscription inner = source.subscribe({
          [out, f](T value) {
            try {
              out.send(f(std::move(value)));
            } catch (...) {
              out.fail(std::current_exception());
            }
          },
          [out] { out.finish(); },
          [out](std::exception_ptr e) { out.fail(std::move(e)); },
      });
      return std::function<void()>([inner] { inner.cancel(); });
    });
    mapped.direct_ = std::move(direct);
    return mapped;
  }

  // A stream whose failure is passed through f first (f returns the exception
  // to fail with).
  template <class F>
  Publisher mapError(F f) const {
    std::shared_ptr<const Work> direct;
    if (direct_) {
      direct =
          std::make_shared<const Work>([work = direct_, f]() { return relabelledValue(work, f); });
    }
    Publisher relabelled([source = *this, f = std::move(f)](Emitter<T> out) {
      Subscription inner = source.subscribe({
          [out](T value) { out.send(std::move(value)); },
          [out] { out.finish(); },
          [out, f](std::exception_ptr e) { out.fail(f(std::move(e))); },
      });
      return std::function<void()>([inner] { inner.cancel(); });
    });
    relabelled.direct_ = std::move(direct);
    return relabelled;
  }

  // Subscribes and waits for the first value; the subscription then ends.
  // Rethrows the stream's failure, throws EmptyStreamError when it finished
  // empty. Cancelling the awaiting coroutine cancels the subscription (and the
  // await ends with runtime::CancellationError).
  runtime::Awaitable<T> value() const {
    return direct_ ? directOrFirstValue(*this) : firstValue(*this);
  }

  // Subscribes and collects every value until the stream finishes.
  runtime::Awaitable<std::vector<T>> values() const { return allValues(*this); }

 private:
  template <class U>
  friend class Publisher;

  using Work = std::function<runtime::Awaitable<T>()>;

  static runtime::Awaitable<void> runTask(Work work, Emitter<T> out) {
    std::optional<T> result;
    try {
      result.emplace(co_await work());
    } catch (...) {
      out.fail(std::current_exception());
      co_return;
    }
    out.send(std::move(*result));
    out.finish();
  }

  template <class S, class F>
  static runtime::Awaitable<T> mappedValue(std::shared_ptr<const S> work, F f) {
    co_return f(co_await (*work)());
  }
  template <class F>
  static runtime::Awaitable<T> relabelledValue(std::shared_ptr<const Work> work, F f) {
    std::exception_ptr failure;
    try {
      co_return co_await (*work)();
    } catch (...) {
      failure = f(std::current_exception());
    }
    std::rethrow_exception(failure);
  }

  // A one-shot stream of work for the main actor, awaited by a coroutine on
  // the main actor: the work runs in the awaiting coroutine itself, without a
  // subscription and the posts that carry its deliveries. What the awaiter
  // sees is the same: the value or the failure, and CancellationError once its
  // own cancellation came (which, reaching the work's awaits, stops the work).
  static runtime::Awaitable<T> directOrFirstValue(Publisher source) {
    // A coroutine resumed by the main actor's thread (spawned there, on a
    // strand of it, or driven by runBlocking) is on the main actor.
    if (!runtime::isOnMainActor()) co_return co_await firstValue(std::move(source));
    std::optional<T> result;
    std::exception_ptr failure;
    try {
      result.emplace(co_await (*source.direct_)());
    } catch (...) {
      failure = std::current_exception();
    }
    const auto state = co_await boost::asio::this_coro::cancellation_state;
    if (state.cancelled() != boost::asio::cancellation_type::none) {
      throw runtime::CancellationError();
    }
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*result);
  }

  // The publisher is taken by value: the coroutine must not outlive its source.
  static runtime::Awaitable<T> firstValue(Publisher source) {
    auto result = co_await source.template await<std::optional<T>>(true);
    co_return std::move(*result);
  }
  static runtime::Awaitable<std::vector<T>> allValues(Publisher source) {
    co_return co_await source.template await<std::vector<T>>(false);
  }

  // Resumes the awaiting coroutine exactly once: from the subscription, or
  // from the coroutine's own cancellation.
  template <class Result, class Handler>
  struct Waiter {
    using Slot = boost::asio::associated_cancellation_slot_t<Handler>;

    std::mutex mutex;
    std::optional<Handler> handler;
    Slot slot;
    Result collected{};
    Subscription subscription;

    void complete(std::exception_ptr error) {
      std::optional<Handler> h;
      Result result;
      Subscription ending;
      {
        std::lock_guard lock(mutex);
        if (!handler) return;
        h.emplace(std::move(*handler));
        handler.reset();
        result = std::move(collected);
        // Dropping it breaks the cycle through the subscriber's callbacks.
        ending = std::move(subscription);
      }
      auto executor = boost::asio::get_associated_executor(*h);
      // Posted, never run inline: this may be called from inside the slot's
      // own handler, which the resumed coroutine's next operation replaces.
      boost::asio::post(executor,
                        [h = std::move(*h), slot = slot, error, r = std::move(result)]() mutable {
                          if (slot.is_connected()) slot.clear();
                          std::move(h)(error, std::move(r));
                        });
    }
  };

  template <class Result>
  auto await(bool firstOnly) const {
    return boost::asio::async_initiate<decltype(boost::asio::use_awaitable),
                                       void(std::exception_ptr, Result)>(
        [this, firstOnly](auto handler) {
          using Handler = decltype(handler);
          using W = Waiter<Result, Handler>;
          auto waiter = std::make_shared<W>();
          waiter->slot = boost::asio::get_associated_cancellation_slot(handler);
          waiter->handler.emplace(std::move(handler));
          // The subscriber's callbacks hold the waiter, the waiter holds the
          // subscription; the loop ends when the waiter completes.
          auto onValue = [waiter, firstOnly](T value) {
            {
              std::lock_guard lock(waiter->mutex);
              if (!waiter->handler) return;
              if constexpr (std::is_same_v<Result, std::optional<T>>) {
                waiter->collected.emplace(std::move(value));
              } else {
                waiter->collected.push_back(std::move(value));
              }
            }
            if (firstOnly) waiter->complete(nullptr);
          };
          auto onFinish = [waiter, firstOnly] {
            waiter->complete(firstOnly ? std::make_exception_ptr(EmptyStreamError()) : nullptr);
          };
          auto onFailure = [waiter](std::exception_ptr e) { waiter->complete(std::move(e)); };
          if (waiter->slot.is_connected()) {
            waiter->slot.assign([weak = std::weak_ptr<W>(waiter)](boost::asio::cancellation_type) {
              if (auto w = weak.lock()) {
                w->complete(std::make_exception_ptr(runtime::CancellationError()));
              }
            });
          }
          auto subscription = subscribe({onValue, onFinish, onFailure});
          std::lock_guard lock(waiter->mutex);
          // Already over (a failed start): the subscription may go at once.
          if (waiter->handler) waiter->subscription = std::move(subscription);
        },
        boost::asio::use_awaitable);
  }

  std::shared_ptr<Start> start_;
  // The same work as one awaitable, when it is a task for the main actor (or
  // a map of one); null for any other stream.
  std::shared_ptr<const Work> direct_;
};

// A stream fed by hand: what is sent reaches every current subscriber. After
// finish() or fail(), later subscribers get that end at once.
template <class T>
class Subject {
 public:
  Subject() : core_(std::make_shared<Core>()) {}

  void send(const T& value) const {
    std::lock_guard lock(core_->mutex);
    if (core_->ended) return;
    for (auto& [id, out] : core_->subscribers) out.send(value);
  }
  void finish() const { end(nullptr); }
  void fail(std::exception_ptr error) const { end(std::move(error)); }

  Publisher<T> publisher() const {
    return Publisher<T>([core = core_](Emitter<T> out) -> std::function<void()> {
      std::lock_guard lock(core->mutex);
      if (core->ended) {
        if (core->error) {
          out.fail(core->error);
        } else {
          out.finish();
        }
        return {};
      }
      const auto id = core->nextId++;
      core->subscribers.emplace_back(id, out);
      return [weak = std::weak_ptr(core), id] {
        if (auto c = weak.lock()) {
          std::lock_guard lock(c->mutex);
          std::erase_if(c->subscribers, [id](const auto& entry) { return entry.first == id; });
        }
      };
    });
  }

 private:
  struct Core {
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, Emitter<T>>> subscribers;
    std::uint64_t nextId = 0;
    bool ended = false;
    std::exception_ptr error;
  };

  void end(std::exception_ptr error) const {
    std::lock_guard lock(core_->mutex);
    if (core_->ended) return;
    core_->ended = true;
    core_->error = error;
    for (auto& [id, out] : core_->subscribers) {
      if (error) {
        out.fail(error);
      } else {
        out.finish();
      }
    }
    core_->subscribers.clear();
  }

  std::shared_ptr<Core> core_;
};

}  // namespace quib::platform::reactive
