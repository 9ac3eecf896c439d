#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/intents/in_extension.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "platform/widgetkit/widget_bundle.hpp"

namespace quib::host {

// What the host serves: the bundle's widgets (checked, in order) and the
// intents extension that offers their configuration options.
struct WidgetSet {
  std::vector<platform::widgetkit::IntentConfiguration> widgets;
  std::shared_ptr<platform::intents::INExtension> extension;

  static WidgetSet from(const platform::widgetkit::WidgetBundle& bundle,
                        std::shared_ptr<platform::intents::INExtension> extension) {
    return {platform::widgetkit::widgetsOf(bundle), std::move(extension)};
  }

  // The widget of that kind; HostError naming the known kinds otherwise.
  const platform::widgetkit::IntentConfiguration& widget(std::string_view kind) const;
};

}  // namespace quib::host
