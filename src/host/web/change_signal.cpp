#include "host/web/change_signal.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace quib::host::web {

namespace asio = boost::asio;

struct ChangeSignal::Waiter {
  explicit Waiter(const asio::any_io_executor& executor) : timer(executor) {}
  asio::steady_timer timer;
  bool notified = false;  // touched on the timer's executor only
};

ChangeSignal::ChangeSignal() = default;
ChangeSignal::~ChangeSignal() = default;

void ChangeSignal::notify() {
  std::lock_guard lock(mutex_);
  ++generation_;
  for (const auto& waiter : waiters_) {
    // The timer is the waiter's executor's to touch.
    asio::post(waiter->timer.get_executor(), [waiter] {
      waiter->notified = true;
      waiter->timer.cancel();
    });
  }
}

std::uint64_t ChangeSignal::generation() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

platform::runtime::Awaitable<bool> ChangeSignal::waitPast(std::uint64_t seen,
                                                          std::chrono::milliseconds limit) {
  auto waiter = std::make_shared<Waiter>(co_await asio::this_coro::executor);
  waiter->timer.expires_after(limit);
  std::list<std::shared_ptr<Waiter>>::iterator registered;
  {
    std::lock_guard lock(mutex_);
    if (generation_ != seen) co_return true;
    registered = waiters_.insert(waiters_.end(), waiter);
  }
  // A notification between here and the wait is posted to this executor, so
  // it runs once this coroutine waits.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  {
    std::lock_guard lock(mutex_);
    waiters_.erase(registered);
  }
  co_return waiter->notified;
}

}  // namespace quib::host::web
