#include "widgets/fetch_task.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <vector>

#include "platform/runtime/runtime.hpp"

namespace quib::widgets {
namespace {

namespace runtime = platform::runtime;
using namespace std::chrono_literals;

runtime::Awaitable<void> noteDown(std::vector<int>* order, int mark, std::promise<void>* done) {
  order->push_back(mark);
  if (done) done->set_value();
  co_return;
}

runtime::Awaitable<void> failing() {
  throw std::runtime_error("the fetch failed");
  co_return;
}

TEST(FetchTaskTest, StartsOnTheMainActorOnceTheCallersWorkIsDone) {
  // Asked from work on the main actor, the fetches run after that work and
  // in the order they were asked; one that throws takes nothing down.
  std::vector<int> order;
  std::promise<void> done;
  std::atomic<bool> onMain{false};
  runtime::postToMain([&] {
    startFetch(noteDown(&order, 1, nullptr));
    startFetch(failing());
    startFetch([](std::vector<int>* o, std::promise<void>* d,
                  std::atomic<bool>* main) -> runtime::Awaitable<void> {
      main->store(runtime::isOnMainActor());
      co_await noteDown(o, 2, d);
    }(&order, &done, &onMain));
    order.push_back(0);  // the caller's own work, still going on
  });
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(onMain);
}

TEST(FetchTaskTest, AskedFromAnotherThreadItStillRunsOnTheMainActor) {
  std::vector<int> order;
  std::promise<void> done;
  std::atomic<bool> onMain{false};
  startFetch([](std::vector<int>* o, std::promise<void>* d,
                std::atomic<bool>* main) -> runtime::Awaitable<void> {
    main->store(runtime::isOnMainActor());
    co_await noteDown(o, 7, d);
  }(&order, &done, &onMain));
  ASSERT_EQ(done.get_future().wait_for(10s), std::future_status::ready);
  EXPECT_EQ(order, std::vector<int>{7});
  EXPECT_TRUE(onMain);
}

}  // namespace
}  // namespace quib::widgets
