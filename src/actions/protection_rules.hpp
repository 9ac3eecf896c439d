#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "actions/entities.hpp"
#include "platform/date.hpp"
#include "server/instance.hpp"

// The decisions of the protection actions, apart from their server calls:
// pause lengths in milliseconds, which instances to act on, and when the
// widgets reload once a pause has run out.
namespace quib::actions {

// A pause as the server gets it.
struct PauseLength {
  std::int64_t ms = 0;
  bool present = false;  // false: the server gets the new state alone
  bool operator==(const PauseLength&) const = default;
};

// The two toggle actions: at least one minute gives minutes × 60000; zero or
// fewer gives 0; no duration stays absent (ms 0).
PauseLength toggleMilliseconds(std::optional<std::int64_t> minutes);

// The pause action: minutes × 60000 as given, negative included; no duration
// gives 0. Always sent.
std::int64_t disableMilliseconds(std::optional<std::int64_t> minutes);

// Five minutes more than the pause ending at `originalEnd` had left at `now`,
// in whole seconds. When that leaves less than a second (the pause ended more
// than five minutes ago) it is five minutes from now instead: a pause of zero
// or less would switch protection off for good.
std::int64_t addFiveMinutesMilliseconds(platform::Date originalEnd, platform::Date now);

// Every one of the above throws AppIntentError::message when the length does
// not fit a signed 64-bit count of milliseconds.

// The instances an action with an `instance` parameter acts on: every one for
// "all" (possibly none), else the one whose id is the parameter's, else the
// first. Throws InstanceError::noInstancesFound when one is needed and the
// list is empty.
std::vector<server::QUIB_Instance> selectTargets(
    const std::optional<InstanceIntentParameter>& instance,
    std::vector<server::QUIB_Instance> list);

// When the reload after a pause of `seconds` comes: one second after it ends,
// and no later than a pause of kLongestPauseSeconds would end.
platform::Date delayedReloadDate(double seconds, platform::Date now);

// Asks the widget host for that reload. The host carries it out at that time,
// so it still comes when the process that ran the action (the CLI) has ended.
void startDelayedReload(double seconds);

}  // namespace quib::actions
