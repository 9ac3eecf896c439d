/*
 * Implements the protection actions on one shared path. Each perform() turns its parameters into a
 * ProtectionChange, which holds the targets, the new state, an optional pause length, an optional
 * log line and an optional second reload. It then awaits carryOut on that change. carryOut sets
 * protection on each target in order, reloads the widget timelines, and schedules a later reload
 * when the pause has a known length. Targets come from the instance store: all of them, or those
 * chosen by selectTargets.
 */
#include "actions/protection.hpp"

#include <string>
#include <utility>
#include <vector>

#include "actions/protection_rules.hpp"
#include "actions/shortcut_views.hpp"
#include "platform/log.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::actions {

namespace {

using server::QUIB_Instance;

// Debug lines show texts in their debug form, quoted and escaped.
void debugPrint(std::string_view text) {
  platform::log::debugPrint(platform::log::debugQuoted(text));
}

// What one perform does once its inputs are read.
struct ProtectionChange {
  std::vector<QUIB_Instance> targets;
  bool enabled = false;
  std::optional<std::int64_t> duration;  // milliseconds, as the server gets them
  std::string_view perTargetLine;        // empty: none
  // Both are set only through reloadingAfter. ms is the pause length that carryOut turns into
  // seconds for startDelayedReload.
  bool delayedReload = false;
  std::int64_t ms = 0;

  ProtectionChange(std::vector<QUIB_Instance> targets, bool enabled,
                   std::optional<std::int64_t> duration)
      : targets(std::move(targets)), enabled(enabled), duration(duration) {}
  // Rvalue-qualified so it chains on the temporary each perform() builds. The line is kept as a
  // string_view, so its text must outlive the change; the string literals passed here do.
  ProtectionChange&& logging(std::string_view line) && {
    perTargetLine = line;
    return std::move(*this);
  }
  // The second reload, when `condition` holds, for a pause of `length` ms.
  ProtectionChange&& reloadingAfter(bool condition, std::int64_t length) && {
    delayedReload = condition;
    ms = length;
    return std::move(*this);
  }
};

// One target after the other; the first failure ends it before any reload.
appintents::Awaitable<void> carryOut(ProtectionChange change) {
  auto& api = server::OrrinetHomeAPI3::shared();
  for (const auto& target : change.targets) {
    co_await api.setProtection(target, change.enabled, change.duration);
    if (!change.perTargetLine.empty()) debugPrint(change.perTargetLine);
  }
  platform::widgetkit::WidgetCenter::shared().reloadAllTimelines();
  if (change.delayedReload) {
    // For example, 300000 ms gives 300 seconds. A length of zero or less schedules nothing, even
    // when delayedReload is set.
    const double seconds = static_cast<double>(change.ms) / 1000;
    if (seconds > 0) startDelayedReload(seconds);
  }
}

std::vector<QUIB_Instance> allInstances() {
  // Held open across the read: the store's read and its mirror update then
  // share one connection instead of setting the suite's journal up twice.
  const auto suite = server::appGroupSuiteOrStandard();
  server::InstanceStorage storage;
  return storage.instances();
}

std::optional<std::int64_t> presentOrAbsent(const PauseLength& length) {
  // An absent length becomes nullopt, so the server gets the state alone. A present length of 0 is
  // still sent as 0.
  return length.present ? std::optional(length.ms) : std::nullopt;
}

}  // namespace

// ---- ToggleProtectionAppIntent ----

ParameterSummary ToggleProtectionAppIntent::parameterSummary() {
  // Reads as the "toggle_protection" text, then the newState slot and the duration slot, each
  // preceded by a space.
  return {{ParameterSummary::text("toggle_protection"), ParameterSummary::text(" "),
           ParameterSummary::slot("newState"), ParameterSummary::text(" "),
           ParameterSummary::slot("duration")}};
}

ToggleProtectionAppIntent::ToggleProtectionAppIntent(bool newStateValue,
                                                     std::optional<std::int64_t> durationValue) {
  newState = newStateValue;
  duration = durationValue;
}

appintents::Awaitable<IntentResult> ToggleProtectionAppIntent::perform() {
  // The duration is in minutes. For example, 10 gives {600000, true}, 0 gives {0, true}, and no
  // duration gives {0, false}.
  const auto length = toggleMilliseconds(*duration);
  co_await carryOut(ProtectionChange(allInstances(), *newState, presentOrAbsent(length))
                        .logging("ToggleProtectionAppIntent | perform() success")
                        .reloadingAfter(length.present && !*newState && length.ms >= 1, length.ms));
  co_return IntentResult::result();
}

// ---- ToggleProtectionAppIntent_iOS18 ----

ParameterSummary ToggleProtectionAppIntent_iOS18::parameterSummary() {
  return {{ParameterSummary::text("toggle_protection"), ParameterSummary::text(" "),
           ParameterSummary::slot("value"), ParameterSummary::text(" "),
           ParameterSummary::slot("duration")}};
}

appintents::Awaitable<IntentResult> ToggleProtectionAppIntent_iOS18::perform() {
  // The debug line names the instance or "Unknown", the requested value, and the duration, with 0
  // standing for none.
  debugPrint("ToggleProtectionAppIntent_iOS18 | start of perform() with instance " +
             (*instance ? (*instance)->title : std::string("Unknown")) +
             " new value: " + (*value ? "true" : "false") + " and duration " +
             std::to_string(duration->value_or(0)));
  const auto length = toggleMilliseconds(*duration);
  auto targets = selectTargets(*instance, allInstances());
  // A true value means pause, so the server gets the inverted value as the enabled state. For the
  // same reason, the later reload requires value to be true.
  co_await carryOut(ProtectionChange(std::move(targets), !*value, presentOrAbsent(length))
                        .reloadingAfter(length.present && *value && length.ms >= 1, length.ms));
  // Logged only after every target has succeeded, because a failure throws out of the co_await
  // above.
  debugPrint("ToggleProtectionAppIntent_iOS18 | perform() success");
  co_return IntentResult::result();
}

// ---- EnableProtectionAppIntent ----

ParameterSummary EnableProtectionAppIntent::parameterSummary() {
  return {{ParameterSummary::text("enable_protection")}};
}

appintents::Awaitable<IntentResult> EnableProtectionAppIntent::perform() {
  co_await carryOut(ProtectionChange(allInstances(), true, std::nullopt)
                        .logging("EnableProtectionAppIntent | perform() success"));
  // The snippet is always built with error false, because a failure throws before this line is
  // reached.
  co_return IntentResult::result(EnableProtectionShortcutView{.error = false}.body());
}

// ---- DisableProtectionAppIntent ----

ParameterSummary DisableProtectionAppIntent::parameterSummary() {
  return {
      {ParameterSummary::text("disable_protection_duration_"), ParameterSummary::slot("duration")}};
}

appintents::Awaitable<IntentResult> DisableProtectionAppIntent::perform() {
  // Unlike the toggles, this length is always sent. No duration becomes 0, and a negative count
  // stays negative. For example, 15 minutes gives 900000.
  const std::int64_t ms = disableMilliseconds(*duration);
  co_await carryOut(ProtectionChange(allInstances(), false, ms)
                        .logging("DisableProtectionAppIntent | perform() success")
                        .reloadingAfter(ms >= 1, ms));
  co_return IntentResult::result(
      DisableProtectionShortcutView{.duration = *duration, .error = false}.body());
}

// ---- AddFiveMinutesProtectionAppIntent ----

appintents::Awaitable<IntentResult> AddFiveMinutesProtectionAppIntent::perform() {
  // The result is never below 1000, because anything under a second becomes five minutes.
  const std::int64_t ms = addFiveMinutesMilliseconds(*originalEndDate, platform::Clock::now());
  auto targets = selectTargets(*instance, allInstances());
  // The instances stay paused (enabled false) with the new length. Because ms is at least 1000,
  // the later reload is always scheduled.
  co_await carryOut(ProtectionChange(std::move(targets), false, ms).reloadingAfter(ms >= 1, ms));
  co_return IntentResult::result();
}

}  // namespace quib::actions
