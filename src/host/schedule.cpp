#include "host/schedule.hpp"

#include <algorithm>

namespace quib::host {

using platform::widgetkit::TimelineReloadPolicy;

ScheduleDecision decideSchedule(const ScheduleInput& in) {
  ScheduleDecision d;
  // Entries are meant to come in date order; an entry dated before one
  // listed ahead of it still counts once its date has come, so walk them all.
  for (std::size_t i = 0; i < in.entryDates.size(); ++i) {
    const auto date = in.entryDates[i];
    if (date <= in.now) {
      if (!d.currentEntry || date >= in.entryDates[*d.currentEntry]) d.currentEntry = i;
    } else if (!d.nextRedraw || date < *d.nextRedraw) {
      d.nextRedraw = date;
    }
  }

  switch (in.policy.kind()) {
    case TimelineReloadPolicy::Kind::never:
      return d;
    case TimelineReloadPolicy::Kind::after:
      d.requestedReload = *in.policy.date();
      break;
    case TimelineReloadPolicy::Kind::atEnd:
      if (in.entryDates.empty()) {
        d.requestedReload = in.now;
      } else {
        d.requestedReload = *std::max_element(in.entryDates.begin(), in.entryDates.end());
      }
      break;
  }

  auto reload = std::max(*d.requestedReload, in.now);
  const double interval = std::max(0.0, in.minReloadInterval);
  if (in.lastReload) reload = std::max(reload, in.lastReload->addingSeconds(interval));
  d.nextReload = std::min(reload, in.now.addingSeconds(kLongestReloadDelay));
  return d;
}

}  // namespace quib::host
