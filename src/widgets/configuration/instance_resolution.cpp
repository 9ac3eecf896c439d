#include "widgets/configuration/instance_resolution.hpp"

#include "server/instance_storage.hpp"

namespace quib::widgets::configuration {

namespace {

const server::QUIB_Instance* resolved(const std::vector<server::QUIB_Instance>& instances,
                                      const std::optional<WidgetInstance>& configured) {
  static const std::string kNone;
  const std::string& key =
      configured && configured->identifier() ? *configured->identifier() : kNone;
  if (const auto* match = server::findInstance(instances, key)) return match;
  return instances.empty() ? nullptr : &instances.front();
}

}  // namespace

std::optional<server::QUIB_Instance> resolveInstance(
    const std::vector<server::QUIB_Instance>& instances,
    const std::optional<WidgetInstance>& configured) {
  if (const auto* instance = resolved(instances, configured)) return *instance;
  return std::nullopt;
}

SharedInstance resolveSharedInstance(
    std::shared_ptr<const std::vector<server::QUIB_Instance>> instances,
    const std::optional<WidgetInstance>& configured) {
  if (!instances) return nullptr;
  const auto* instance = resolved(*instances, configured);
  if (!instance) return nullptr;
  return SharedInstance(std::move(instances), instance);
}

}  // namespace quib::widgets::configuration
