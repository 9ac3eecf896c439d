#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/appintents/app_intent.hpp"

// One table of the actions a runtime offers, by name:
//
//   IntentRegistry registry;
//   registry.add<PauseAppIntent>();   // its kName, title, summary, actor
//   auto intent = registry.find("PauseAppIntent")->make();
namespace quib::platform::appintents {

struct IntentTypeInfo {
  std::string name;
  std::string title;  // a localization key
  std::optional<ParameterSummary> summary;
  // perform() runs on the main actor; otherwise in the runtime's task context.
  bool runsOnMainActor = false;
  std::function<std::unique_ptr<AppIntent>()> make;
};

class IntentRegistry {
 public:
  // Throws IntentRegistryError when the name is taken, or when a summary slot
  // names no parameter of the action.
  void add(IntentTypeInfo info);

  template <class A>
  void add() {
    IntentTypeInfo info;
    info.name = std::string(A::kName);
    info.title = std::string(A::title);
    if constexpr (requires { A::parameterSummary(); }) info.summary = A::parameterSummary();
    if constexpr (requires { A::runsOnMainActor; }) info.runsOnMainActor = A::runsOnMainActor;
    info.make = [] { return std::unique_ptr<AppIntent>(std::make_unique<A>()); };
    add(std::move(info));
  }

  // Nothing for an unknown name.
  const IntentTypeInfo* find(std::string_view name) const;
  // In the order they were added.
  const std::vector<IntentTypeInfo>& all() const { return intents_; }

 private:
  std::vector<IntentTypeInfo> intents_;
};

}  // namespace quib::platform::appintents
