#include "platform/http/admission_queue.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quib::platform::http {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The items admit() lets through, without their servers.
std::vector<int> admitted(AdmissionQueue<int>& queue) {
  std::vector<int> items;
  for (auto& [server, item] : queue.admit()) items.push_back(item);
  return items;
}

TEST(AdmissionQueue, AdmitsInArrivalOrderWithinBothLimits) {
  AdmissionQueue<int> queue(/*total=*/4, /*perServer=*/2);
  for (int i = 1; i <= 4; ++i) queue.push("a", i);
  queue.push("b", 5);
  queue.push("c", 6);
  queue.push("b", 7);
  // Two of a (its limit), then b and c; the total of four is reached before 7.
  EXPECT_THAT(admitted(queue), ElementsAre(1, 2, 5, 6));
  EXPECT_EQ(queue.running(), 4u);
  EXPECT_THAT(admitted(queue), IsEmpty());

  queue.finished("c");  // room in all, but a is still at its limit
  EXPECT_THAT(admitted(queue), ElementsAre(7));
  queue.finished("a");
  queue.finished("b");
  EXPECT_THAT(admitted(queue), ElementsAre(3));
  queue.finished("a");
  queue.finished("a");
  EXPECT_THAT(admitted(queue), ElementsAre(4));
  EXPECT_FALSE(queue.hasWaiting());
}

TEST(AdmissionQueue, WaitingItemsCanBeTakenOut) {
  AdmissionQueue<int> queue(1, 1);
  for (int i = 1; i <= 4; ++i) queue.push("a", i);
  EXPECT_THAT(admitted(queue), ElementsAre(1));
  EXPECT_EQ(queue.remove([](int i) { return i == 3; }), 3);
  EXPECT_EQ(queue.remove([](int i) { return i == 1; }), std::nullopt) << "1 is running";
  EXPECT_THAT(queue.removeAll(), ElementsAre(2, 4));
  EXPECT_FALSE(queue.hasWaiting());
}

TEST(AdmissionQueue, FinishingWhatNeverRanChangesNothing) {
  AdmissionQueue<int> queue(/*total=*/0, /*perServer=*/0);  // at least one each
  queue.push("a", 1);
  queue.push("a", 2);
  queue.finished("a");
  queue.finished("elsewhere");
  EXPECT_THAT(admitted(queue), ElementsAre(1));
  queue.finished("a");
  queue.finished("a");
  EXPECT_EQ(queue.running(), 0u);
  EXPECT_THAT(admitted(queue), ElementsAre(2));
}

}  // namespace
}  // namespace quib::platform::http
