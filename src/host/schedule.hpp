#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/date.hpp"
#include "platform/widgetkit/timeline.hpp"

// The host's reload scheduling as a pure function: given one placement's
// timeline, the time and when its provider was last asked, it says which
// entry to show and when to look again. Timers only carry the answer out.
//
//   auto d = decideSchedule({.entryDates = dates, .policy = timeline.policy,
//                            .now = Clock::now(), .lastReload = asked,
//                            .minReloadInterval = 60});
//   show(entries[d.currentEntry.value_or(0)]);  arm(d.nextRedraw); arm(d.nextReload);
namespace quib::host {

struct ScheduleInput {
  // The timeline's entry dates, in its order.
  std::vector<platform::Date> entryDates{};
  platform::widgetkit::TimelineReloadPolicy policy =
      platform::widgetkit::TimelineReloadPolicy::atEnd();
  platform::Date now{};
  // When the provider was last asked for this placement's timeline.
  std::optional<platform::Date> lastReload{};
  // The budget: seconds that must pass between two scheduled reloads of one placement.
  double minReloadInterval = 60;
};

struct ScheduleDecision {
  // The last entry whose date has come; nothing while none has (or there are none).
  std::optional<std::size_t> currentEntry;
  // When a later entry becomes current; nothing when no entry is left to come.
  std::optional<platform::Date> nextRedraw;
  // When to ask the provider again; nothing: only when asked to reload.
  std::optional<platform::Date> nextReload;
  // The policy's own wish, before the budget moved it.
  std::optional<platform::Date> requestedReload;

  bool operator==(const ScheduleDecision&) const = default;
};

// However far ahead a policy asks, a placement is asked again within this
// many seconds (a year): a date that far out is a server's mistake.
inline constexpr double kLongestReloadDelay = 365.0 * 24 * 3600;

ScheduleDecision decideSchedule(const ScheduleInput& input);

}  // namespace quib::host
