#pragma once

#include <string>
#include <vector>

#include "platform/widgetkit/intent_configuration.hpp"
#include "platform/widgetkit/widget_bundle.hpp"

namespace quib::widgets {

// Server statistics: the query count inline, or three counts.
struct DashboardWidget {
  std::string kind = "DashboardWidget";
  platform::widgetkit::IntentConfiguration body() const;
};

// One server's protection state with a button that flips it.
struct ToggleProtectionWidget {
  std::string kind = "ToggleProtectionWidget";
  platform::widgetkit::IntentConfiguration body() const;
};

// The extension's widgets, dashboard first.
class WidgetsBundle10 : public platform::widgetkit::WidgetBundle {
 public:
  std::vector<platform::widgetkit::IntentConfiguration> body() const override;
};

}  // namespace quib::widgets
