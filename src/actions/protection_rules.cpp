/*
 * Converts minute counts and end dates into millisecond pause lengths with overflow checks. Also
 * chooses which instances an action touches and computes when the widgets reload after a pause.
 * The converters throw AppIntentError with a localized message when a product would overflow.
 * selectTargets throws InstanceError when it must pick one instance and has none.
 */
#include "actions/protection_rules.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "actions/app_intent_error.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "server/global_status.hpp"

namespace quib::actions {

namespace {

constexpr std::int64_t kMillisecondsPerMinute = std::int64_t{60} * 1000;
constexpr std::int64_t kFiveMinutesMs = 5 * kMillisecondsPerMinute;

[[noreturn]] void tooLarge(std::int64_t minutes) {
  throw AppIntentError::message(
      platform::l10n::localizedFormat("The duration of %lld minutes is too large.", {minutes}));
}

std::int64_t minutesToMilliseconds(std::int64_t minutes) {
  std::int64_t ms = 0;
  // The builtin reports overflow instead of wrapping, so a count above roughly 1.5e14 minutes
  // throws instead of giving a wrong length.
  if (__builtin_mul_overflow(minutes, kMillisecondsPerMinute, &ms)) tooLarge(minutes);
  return ms;
}

}  // namespace

PauseLength toggleMilliseconds(std::optional<std::int64_t> minutes) {
  if (!minutes) return {0, false};
  // Zero or negative minutes stay present, with a length of 0.
  if (*minutes < 1) return {0, true};
  return {minutesToMilliseconds(*minutes), true};
}

std::int64_t disableMilliseconds(std::optional<std::int64_t> minutes) {
  return minutes ? minutesToMilliseconds(*minutes) : 0;
}

std::int64_t addFiveMinutesMilliseconds(platform::Date originalEnd, platform::Date now) {
  // For example, an end 120 s after now gives trunc(420), which is 420000 ms. An end 400 s before
  // now gives -100 s, which falls back to five minutes below.
  const double seconds = std::trunc(originalEnd.secondsSince(now) + 300);
  std::int64_t ms = 0;
  // Below 2^62 the double converts exactly; the product is checked on its own.
  if (!std::isfinite(seconds) || std::fabs(seconds) >= 4611686018427387904.0 ||
      __builtin_mul_overflow(static_cast<std::int64_t>(seconds), std::int64_t{1000}, &ms)) {
    throw AppIntentError::message(platform::l10n::localized("The duration is too large."));
  }
  // The comparison also catches negative results.
  return ms < 1000 ? kFiveMinutesMs : ms;
}

std::vector<server::QUIB_Instance> selectTargets(
    const std::optional<InstanceIntentParameter>& instance,
    std::vector<server::QUIB_Instance> list) {
  // "all" returns the list unchanged, even when it is empty, and never throws.
  if (instance && instance->id == kAllInstancesId) return list;
  if (instance) {
    for (auto& candidate : list) {
      // An id with no match falls through to the first instance.
      if (candidate.identifier() == instance->id) return {std::move(candidate)};
    }
  }
  if (list.empty()) throw InstanceError(InstanceError::Case::noInstancesFound);
  return {std::move(list.front())};
}

platform::Date delayedReloadDate(double seconds, platform::Date now) {
  // No later than the end of the longest pause a status can show.
  return now.addingSeconds(std::clamp(seconds + 1, 1.0, server::kLongestPauseSeconds + 1));
}

void startDelayedReload(double seconds) {
  platform::widgetkit::WidgetCenter::shared().reloadAllTimelines(
      delayedReloadDate(seconds, platform::Clock::now()));
}

}  // namespace quib::actions
