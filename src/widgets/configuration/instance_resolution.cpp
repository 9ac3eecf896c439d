#include "widgets/configuration/instance_resolution.hpp"

#include "server/instance_storage.hpp"

namespace quib::widgets::configuration {

std::optional<server::QUIB_Instance> resolveInstance(
    const std::vector<server::QUIB_Instance>& instances,
    const std::optional<WidgetInstance>& configured) {
  const std::string key =
      configured && configured->identifier() ? *configured->identifier() : std::string();
  if (const auto* match = server::findInstance(instances, key)) return *match;
  if (instances.empty()) return std::nullopt;
  return instances.front();
}

}  // namespace quib::widgets::configuration
