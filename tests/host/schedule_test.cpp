#include "host/schedule.hpp"

#include <gtest/gtest.h>

namespace quib::host {
namespace {

using platform::Date;
using platform::widgetkit::TimelineReloadPolicy;

constexpr double kNow = 1000;
Date at(double seconds) {
  return Date{seconds};
}

struct Case {
  const char* name;
  std::vector<double> entries;
  TimelineReloadPolicy policy;
  std::optional<double> lastReload;
  double budget;
  std::optional<std::size_t> current;
  std::optional<double> nextRedraw;
  std::optional<double> nextReload;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class ScheduleTest : public ::testing::TestWithParam<Case> {};

TEST_P(ScheduleTest, Decides) {
  const auto& c = GetParam();
  ScheduleInput in;
  for (const double d : c.entries) in.entryDates.push_back(at(d));
  in.policy = c.policy;
  in.now = at(kNow);
  if (c.lastReload) in.lastReload = at(*c.lastReload);
  in.minReloadInterval = c.budget;
  const auto d = decideSchedule(in);
  EXPECT_EQ(d.currentEntry, c.current);
  EXPECT_EQ(d.nextRedraw, c.nextRedraw ? std::optional<Date>(at(*c.nextRedraw)) : std::nullopt);
  EXPECT_EQ(d.nextReload, c.nextReload ? std::optional<Date>(at(*c.nextReload)) : std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScheduleTest,
    ::testing::Values(
        // A paused server: the entry now, the predicted one at the pause end, reload then.
        Case{"pausedTwoEntries",
             {kNow, 1300},
             TimelineReloadPolicy::after(at(1300)),
             kNow,
             60,
             0,
             1300,
             1300},
        // The pause end has come: the second entry shows, nothing left to redraw for.
        Case{"pauseEndReached",
             {700, 1000},
             TimelineReloadPolicy::after(at(1000)),
             700,
             60,
             1,
             std::nullopt,
             1000},
        // One hour later when protection is on.
        Case{"afterOneHour",
             {kNow},
             TimelineReloadPolicy::after(at(kNow + 3600)),
             kNow,
             60,
             0,
             std::nullopt,
             kNow + 3600},
        // atEnd with one entry at now: as soon as the budget allows.
        Case{"atEndBudget",
             {kNow},
             TimelineReloadPolicy::atEnd(),
             kNow,
             60,
             0,
             std::nullopt,
             kNow + 60},
        // atEnd waits for the last entry when that is further off than the budget.
        Case{"atEndLastEntry",
             {kNow, kNow + 500},
             TimelineReloadPolicy::atEnd(),
             kNow,
             60,
             0,
             kNow + 500,
             kNow + 500},
        // An `after` date in the past means now, unless the budget says later.
        Case{"afterPastNoBudgetUsed",
             {900},
             TimelineReloadPolicy::after(at(950)),
             800,
             60,
             0,
             std::nullopt,
             kNow},
        Case{"afterPastWithinBudget",
             {990},
             TimelineReloadPolicy::after(at(950)),
             990,
             60,
             0,
             std::nullopt,
             1050},
        // A zero budget lets the policy decide alone.
        Case{"noBudget", {kNow}, TimelineReloadPolicy::atEnd(), kNow, 0, 0, std::nullopt, kNow},
        // Never reloads on its own.
        Case{"never",
             {kNow},
             TimelineReloadPolicy::never(),
             kNow,
             60,
             0,
             std::nullopt,
             std::nullopt},
        // No entry has come yet: none is current, the first date is the next redraw.
        Case{"nothingYet",
             {1010, 1020},
             TimelineReloadPolicy::atEnd(),
             kNow,
             60,
             std::nullopt,
             1010,
             1060},
        // An empty timeline asks again when the budget allows.
        Case{"empty", {}, TimelineReloadPolicy::atEnd(), 990, 60, std::nullopt, std::nullopt, 1050},
        // Never asked before: the policy's time stands.
        Case{"firstReload",
             {kNow},
             TimelineReloadPolicy::atEnd(),
             std::nullopt,
             60,
             0,
             std::nullopt,
             kNow},
        // Out-of-order entries: the latest date that has come wins.
        Case{
            "outOfOrder", {990, 950, 1100}, TimelineReloadPolicy::atEnd(), kNow, 60, 0, 1100, 1100},
        // A pause of absurd length: the reload comes within a year all the same,
        // so a widget never goes unasked for longer.
        Case{"farFuture",
             {kNow, 1e18},
             TimelineReloadPolicy::after(at(1e18)),
             kNow,
             60,
             0,
             1e18,
             kNow + kLongestReloadDelay},
        // A negative budget counts as none.
        Case{"negativeBudget",
             {kNow},
             TimelineReloadPolicy::atEnd(),
             kNow,
             -5,
             0,
             std::nullopt,
             kNow}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScheduleTest, ReportsThePolicyWishBeforeTheBudget) {
  ScheduleInput in;
  in.entryDates = {at(kNow)};
  in.policy = TimelineReloadPolicy::after(at(kNow + 10));
  in.now = at(kNow);
  in.lastReload = at(kNow);
  in.minReloadInterval = 60;
  const auto d = decideSchedule(in);
  EXPECT_EQ(d.requestedReload, at(kNow + 10));
  EXPECT_EQ(d.nextReload, at(kNow + 60));
}

}  // namespace
}  // namespace quib::host
