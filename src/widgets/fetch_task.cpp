#include "widgets/fetch_task.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

namespace quib::widgets {

namespace asio = boost::asio;

void startFetch(platform::runtime::Awaitable<void> fetch) {
  const auto main = platform::runtime::mainActor();
  // Posted, so that the fetch starts once the caller's work is done (as a
  // spawned task would), not in the middle of it.
  asio::post(main, [main, fetch = std::move(fetch)]() mutable {
    asio::co_spawn(main, std::move(fetch), asio::detached);
  });
}

}  // namespace quib::widgets
