#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "actions/entities.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/date.hpp"

// The protection actions: each sets the protection of its target instances
// one after the other, then asks the widgets to reload, and after a pause of
// known length asks again for the moment it runs out. The first failing
// instance ends the action with its error; those before it stay changed and
// nothing is reloaded.
namespace quib::actions {

using appintents::AppIntent;
using appintents::IntentParameter;
using appintents::IntentResult;
using appintents::ParameterSummary;

// The widget's toggle button runs this one with a duration of 0.
class ToggleProtectionAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "ToggleProtectionAppIntent";
  static constexpr std::string_view title = "Toggle Protection";
  static constexpr bool runsOnMainActor = true;
  static ParameterSummary parameterSummary();

  IntentParameter<bool> newState{this, {"newState", "appintents_state"}};
  IntentParameter<std::optional<std::int64_t>> duration{
      this,
      {"duration", "appintents_duration", "appintents_duration_explainer",
       appintents::Control::stepper}};

  ToggleProtectionAppIntent() = default;
  ToggleProtectionAppIntent(bool newState, std::optional<std::int64_t> duration);

  appintents::Awaitable<IntentResult> perform() override;
};

// The set-value action of a two-state control: true pauses, false enables.
class ToggleProtectionAppIntent_iOS18 : public AppIntent {
 public:
  static constexpr std::string_view kName = "ToggleProtectionAppIntent_iOS18";
  static constexpr std::string_view title = "Toggle Protection";
  static constexpr bool runsOnMainActor = true;
  static ParameterSummary parameterSummary();

  IntentParameter<std::optional<InstanceIntentParameter>> instance{this, {"instance", "instance"}};
  IntentParameter<bool> value{this, {"value", "appintents_state"}};
  IntentParameter<std::optional<std::int64_t>> duration{
      this,
      {"duration", "appintents_duration_minutes", "appintents_duration_explainer",
       appintents::Control::stepper}};

  appintents::Awaitable<IntentResult> perform() override;
};

class EnableProtectionAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "EnableProtectionAppIntent";
  static constexpr std::string_view title = "enable_protection";
  static constexpr bool runsOnMainActor = true;
  static ParameterSummary parameterSummary();

  appintents::Awaitable<IntentResult> perform() override;
};

// Pauses every instance: for `duration` minutes, or without end.
class DisableProtectionAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "DisableProtectionAppIntent";
  static constexpr std::string_view title = "disable_protection";
  static constexpr bool runsOnMainActor = true;
  static ParameterSummary parameterSummary();

  IntentParameter<std::optional<std::int64_t>> duration{
      this,
      {"duration", "appintents_duration", "appintents_duration_explainer",
       appintents::Control::stepper}};

  appintents::Awaitable<IntentResult> perform() override;
};

// Lengthens the pause that ends at `originalEndDate` by five minutes.
class AddFiveMinutesProtectionAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "AddFiveMinutesProtectionAppIntent";
  static constexpr std::string_view title = "dashboard_add_5_minutes";
  static constexpr bool runsOnMainActor = true;

  IntentParameter<std::optional<InstanceIntentParameter>> instance{this, {"instance", "instance"}};
  IntentParameter<platform::Date> originalEndDate{
      this,
      {"originalEndDate", "original_enddate",
       "The original enddate when blocking would be enabled again."}};

  appintents::Awaitable<IntentResult> perform() override;
};

}  // namespace quib::actions
