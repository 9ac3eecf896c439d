#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/widgetkit/timeline.hpp"
#include "server/instance.hpp"
#include "widgets/configuration/widget_instance.hpp"

namespace quib::widgets::configuration {

// The instance a widget shows: the stored one whose canonical id text equals
// the configured identifier exactly (case matters), else the first stored one,
// else none. An unconfigured widget, or one whose server was deleted, thus
// shows the first server without notice.
std::optional<server::QUIB_Instance> resolveInstance(
    const std::vector<server::QUIB_Instance>& instances,
    const std::optional<WidgetInstance>& configured);

// An instance within the shared stored list, which the pointer keeps alive.
using SharedInstance = std::shared_ptr<const server::QUIB_Instance>;

// The same instance within a shared list: nothing is copied. Providers hold
// it while their call waits for its turn and copy it only into the request.
SharedInstance resolveSharedInstance(
    std::shared_ptr<const std::vector<server::QUIB_Instance>> instances,
    const std::optional<WidgetInstance>& configured);

// One ready-made configuration per stored instance, in store order, naming
// the instance and described by its name.
template <class Intent>
std::vector<platform::widgetkit::IntentRecommendation<Intent>> instanceRecommendations(
    const std::vector<server::QUIB_Instance>& instances) {
  std::vector<platform::widgetkit::IntentRecommendation<Intent>> out;
  for (const auto& instance : instances) {
    Intent intent;
    intent.setInstance(WidgetInstance::naming(instance));
    out.push_back({std::move(intent), instance.name});
  }
  return out;
}

}  // namespace quib::widgets::configuration
