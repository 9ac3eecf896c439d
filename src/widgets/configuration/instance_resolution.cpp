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

SharedInstance InstanceResolver::resolve(
    std::shared_ptr<const std::vector<server::QUIB_Instance>> instances,
    const std::shared_ptr<const void>& configuration,
    const std::function<std::optional<WidgetInstance>()>& configured) {
  // Many times the number of configurations a host shows at once: what is
  // kept for configurations since let go is dropped with the rest.
  constexpr std::size_t kMostRemembered = 4096;
  std::lock_guard lock(mutex_);
  if (instances != list_ || resolutions_.size() >= kMostRemembered) {
    resolutions_.clear();
    list_ = instances;
  }
  auto& known = resolutions_[configuration.get()];
  // An entry whose object went may name a new one at the same address.
  const bool same = !known.configuration.owner_before(configuration) &&
                    !configuration.owner_before(known.configuration);
  if (!same) {
    known = {configuration, resolveSharedInstance(std::move(instances), configured())};
  }
  return known.instance;
}

}  // namespace quib::widgets::configuration
