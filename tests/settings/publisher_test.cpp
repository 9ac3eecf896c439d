/*
 * Checks that a key's publisher does nothing until it has a subscriber. A subscriber first
 * receives the current value, then each change, on the main actor, and cancelling stops delivery.
 * updates emits one event per change to either key, with no initial event.
 */
#include "settings/publisher.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "settings/defaults.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace std::chrono_literals;

TEST(SettingsPublisherTest, LazyPerSubscriptionAndEndedByCancelling) {
  quib::testing::TempHome home;
  quib::testing::MainActor main;
  auto suite = quib::platform::Suite::open("published");
  Defaults::Key<std::int64_t> count{"count", 5, suite};
  Defaults::Key<std::string> label{"label", "", suite};

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::int64_t> values;
  int events = 0;
  const auto publisher = Defaults::publisher(count);
  auto updates = Defaults::updates({count, label}, /*initial=*/false);
  Defaults::set(count, std::int64_t{1});  // before subscribing: nothing runs yet

  // The first value delivered is 1, the one written before subscribing.
  auto subscription = publisher.sink([&](const Defaults::KeyChange<std::int64_t>& change) {
    EXPECT_TRUE(quib::platform::runtime::isOnMainActor());
    std::lock_guard lock(mutex);
    values.push_back(change.newValue);
    changed.notify_all();
  });
  auto eventSubscription = updates.sink([&](quib::platform::reactive::Empty) {
    std::lock_guard lock(mutex);
    ++events;
    changed.notify_all();
  });
  Defaults::set(count, std::int64_t{2});
  Defaults::set(label, std::string("x"));
  {
    std::unique_lock lock(mutex);
    // Two events come from the count write and the label write. updates was made without an
    // initial event.
    ASSERT_TRUE(changed.wait_for(lock, 20s, [&] { return values.size() == 2 && events == 2; }));
    EXPECT_THAT(values, ::testing::ElementsAre(1, 2));  // the initial value, then the change
  }
  subscription.cancel();
  eventSubscription.cancel();
  // Written after both cancels, so no value should arrive.
  Defaults::set(count, std::int64_t{3});
  // A marker through the main actor: anything the write would have sent is
  // queued before it.
  std::promise<void> marker;
  quib::platform::runtime::postToMain([&] { marker.set_value(); });
  marker.get_future().wait();
  std::lock_guard lock(mutex);
  // The marker has run, so any delivery from the write of 3 would already be here.
  EXPECT_EQ(values.size(), 2u);
  EXPECT_EQ(events, 2);
}

}  // namespace
