#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/intents/in_extension.hpp"
#include "platform/intents/in_object_collection.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/configuration/responses.hpp"

namespace quib::widgets::configuration {

using InstanceOptionsCompletion = std::function<void(
    std::optional<platform::intents::INObjectCollection<WidgetInstance>>, std::exception_ptr)>;

// What a handler of each configuration intent may offer. Every operation is
// optional: the defaults offer nothing, which the host treats as "not
// provided" (no options, no default, the intent left to the application).
class DashboardWidgetIntentHandling {
 public:
  virtual ~DashboardWidgetIntentHandling() = default;
  virtual void provideInstanceOptionsCollection(const DashboardWidgetIntent& intent,
                                                InstanceOptionsCompletion completion);
  virtual std::optional<WidgetInstance> defaultInstance(const DashboardWidgetIntent& intent);
};

class ToggleProtectionWidgetIntentHandling {
 public:
  virtual ~ToggleProtectionWidgetIntentHandling() = default;
  virtual void provideInstanceOptionsCollection(const ToggleProtectionWidgetIntent& intent,
                                                InstanceOptionsCompletion completion);
  virtual std::optional<WidgetInstance> defaultInstance(const ToggleProtectionWidgetIntent& intent);
};

class DisableButtonsWidgetIntentHandling {
 public:
  virtual ~DisableButtonsWidgetIntentHandling() = default;
  virtual platform::intents::INBooleanResolutionResult resolveAllinstances(
      const DisableButtonsWidgetIntent& intent);
  virtual void provideInstanceOptionsCollection(const DisableButtonsWidgetIntent& intent,
                                                InstanceOptionsCompletion completion);
  virtual std::optional<WidgetInstance> defaultInstance(const DisableButtonsWidgetIntent& intent);
};

// The extension's intents handler: offers the stored servers as the instance
// options of the dashboard and toggle widgets. Holds no state; every call
// reads the store afresh.
class IntentHandler : public platform::intents::INExtension,
                      public DashboardWidgetIntentHandling,
                      public ToggleProtectionWidgetIntentHandling {
 public:
  // Logs "defaultHandler Intent" and handles every intent itself.
  INExtension* handler(const platform::intents::INIntent& intent) override;

  void provideInstanceOptionsCollection(const DashboardWidgetIntent& intent,
                                        InstanceOptionsCompletion completion) override;
  void provideInstanceOptionsCollection(const ToggleProtectionWidgetIntent& intent,
                                        InstanceOptionsCompletion completion) override;

  // The host's untyped entry: "instance" of the two widget intents goes to the
  // operations above; anything else gets no options.
  void provideOptionsCollection(const platform::intents::INIntent& intent,
                                std::string_view parameterName,
                                platform::intents::OptionsCompletion completion) override;

  // Every stored instance in store order, with its host as subtitle and its
  // icon (or "externaldrive") as image.
  std::vector<WidgetInstance> getListOfInstances();

 private:
  void provideInstanceOptions(InstanceOptionsCompletion completion);
};

}  // namespace quib::widgets::configuration
