#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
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

// What each configuration resolves to in the stored list, remembered while
// the list stays the same (the storage hands out one shared list until the
// stored bytes change). A reload asks for the same few configurations once per
// placement: each is read and looked up once. Configurations are immutable
// once shared; one is known by its object, and forgotten with the list (or
// when enough of them went to start over).
class InstanceResolver {
 public:
  template <class Intent>
  SharedInstance resolve(std::shared_ptr<const std::vector<server::QUIB_Instance>> instances,
                         const std::shared_ptr<const Intent>& configuration) {
    return resolve(std::move(instances), configuration,
                   [&configuration] { return configuration->instance(); });
  }

 private:
  SharedInstance resolve(std::shared_ptr<const std::vector<server::QUIB_Instance>> instances,
                         const std::shared_ptr<const void>& configuration,
                         const std::function<std::optional<WidgetInstance>()>& configured);

  struct Resolution {
    std::weak_ptr<const void> configuration;  // the object the key points at, while it lives
    SharedInstance instance;
  };
  std::mutex mutex_;
  std::shared_ptr<const std::vector<server::QUIB_Instance>> list_;
  std::unordered_map<const void*, Resolution> resolutions_;
};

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
