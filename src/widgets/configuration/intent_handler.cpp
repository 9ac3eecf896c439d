/*
 * Answers the host's requests for a widget's instance options by turning the stored servers into
 * WidgetInstance objects. The three *Handling classes supply do-nothing defaults: their option
 * calls complete with no collection and a null error, and their default instance is absent.
 * IntentHandler returns itself as the handler for any intent. Its untyped provideOptionsCollection
 * sends the "instance" parameter of dashboard and toggle intents to the typed overrides, which
 * both build the same collection from getListOfInstances. Each listing opens its own storage
 * object, so every request reads the store as it stands at that moment.
 */
#include "widgets/configuration/intent_handler.hpp"

#include "platform/log.hpp"
#include "server/instance_storage.hpp"

namespace quib::widgets::configuration {

namespace intents = platform::intents;
namespace log = platform::log;

namespace {

// Quotes the line before printing it to the debug log.
void print(std::string_view line) {
  log::debugPrint(log::debugQuoted(line));
}

}  // namespace

void DashboardWidgetIntentHandling::provideInstanceOptionsCollection(
    const DashboardWidgetIntent&, InstanceOptionsCompletion completion) {
  completion(std::nullopt, nullptr);
}
std::optional<WidgetInstance> DashboardWidgetIntentHandling::defaultInstance(
    const DashboardWidgetIntent&) {
  return std::nullopt;
}

void ToggleProtectionWidgetIntentHandling::provideInstanceOptionsCollection(
    const ToggleProtectionWidgetIntent&, InstanceOptionsCompletion completion) {
  completion(std::nullopt, nullptr);
}
std::optional<WidgetInstance> ToggleProtectionWidgetIntentHandling::defaultInstance(
    const ToggleProtectionWidgetIntent&) {
  return std::nullopt;
}

intents::INBooleanResolutionResult DisableButtonsWidgetIntentHandling::resolveAllinstances(
    const DisableButtonsWidgetIntent& intent) {
  // A stored flag passes through as success whether it is true or false; only an unset flag is
  // reported as not required, so the user is never asked for it.
  if (const auto all = intent.allinstances())
    return intents::INBooleanResolutionResult::success(*all);
  return intents::INBooleanResolutionResult::notRequired();
}
void DisableButtonsWidgetIntentHandling::provideInstanceOptionsCollection(
    const DisableButtonsWidgetIntent&, InstanceOptionsCompletion completion) {
  completion(std::nullopt, nullptr);
}
std::optional<WidgetInstance> DisableButtonsWidgetIntentHandling::defaultInstance(
    const DisableButtonsWidgetIntent&) {
  return std::nullopt;
}

// The intent argument is ignored, so one object serves every intent type; the typed overrides are
// then reached through the dynamic_casts in provideOptionsCollection.
intents::INExtension* IntentHandler::handler(const intents::INIntent&) {
  print("defaultHandler Intent");
  return this;
}

void IntentHandler::provideInstanceOptionsCollection(const DashboardWidgetIntent&,
                                                     InstanceOptionsCompletion completion) {
  print("provideInstanceOptionsCollection DashboardWidgetIntent");
  provideInstanceOptions(std::move(completion));
}

void IntentHandler::provideInstanceOptionsCollection(const ToggleProtectionWidgetIntent&,
                                                     InstanceOptionsCompletion completion) {
  print("provideInstanceOptionsCollection ToggleProtectionWidgetIntent");
  provideInstanceOptions(std::move(completion));
}

void IntentHandler::provideInstanceOptions(InstanceOptionsCompletion completion) {
  // The list is wrapped unchanged, so options appear in store order, and the completion always
  // gets a null error.
  intents::INObjectCollection<WidgetInstance> collection(getListOfInstances());
  log::debugPrint(collection.debugDescription());
  completion(std::move(collection), nullptr);
}

void IntentHandler::provideOptionsCollection(const intents::INIntent& intent,
                                             std::string_view parameterName,
                                             intents::OptionsCompletion completion) {
  // Adapts the typed completion to the host's untyped one: a missing collection passes on as
  // nothing with the same error, and a present one is viewed as plain INObject items. The
  // completion is captured by copy so that the original can still be moved into the base call on
  // the fall-through path.
  auto erased = [completion](std::optional<intents::INObjectCollection<WidgetInstance>> options,
                             std::exception_ptr error) {
    if (!options) return completion(std::nullopt, error);
    completion(options->as<intents::INObject>(), error);
  };
  // A disable-buttons intent, or any parameter other than "instance", skips both casts and reaches
  // the base class below.
  if (parameterName == "instance") {
    if (const auto* dashboard = dynamic_cast<const DashboardWidgetIntent*>(&intent))
      return provideInstanceOptionsCollection(*dashboard, erased);
    if (const auto* toggle = dynamic_cast<const ToggleProtectionWidgetIntent*>(&intent))
      return provideInstanceOptionsCollection(*toggle, erased);
  }
  INExtension::provideOptionsCollection(intent, parameterName, std::move(completion));
}

std::vector<WidgetInstance> IntentHandler::getListOfInstances() {
  print("getListOfInstances()");
  // A store for this call only: the handler keeps nothing between requests.
  server::InstanceStorage storage;
  std::vector<WidgetInstance> list;
  // Each entry carries the instance's identifier, its name as display text and its host as
  // subtitle; an instance without an icon gets kDefaultInstanceIcon.
  for (const server::QUIB_Instance& instance : storage.instances()) {
    list.emplace_back(
        instance.identifier(), instance.name, instance.host,
        intents::INImage::systemImageNamed(instance.icon.value_or(server::kDefaultInstanceIcon)));
  }
  return list;
}

}  // namespace quib::widgets::configuration
