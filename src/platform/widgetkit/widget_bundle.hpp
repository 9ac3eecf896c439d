#pragma once

#include <vector>

#include "platform/widgetkit/intent_configuration.hpp"

// A widget bundle: the widgets an extension declares, in order.
//
//   class WidgetsBundle10 : public widgetkit::WidgetBundle {
//    public:
//     std::vector<widgetkit::IntentConfiguration> body() const override {
//       return {DashboardWidget().body(), ToggleProtectionWidget().body()};
//     }
//   };
//   auto widgets = widgetkit::widgetsOf(WidgetsBundle10());
namespace quib::platform::widgetkit {

class WidgetBundle {
 public:
  virtual ~WidgetBundle() = default;
  virtual std::vector<IntentConfiguration> body() const = 0;
};

// The bundle's widgets in order, checked: throws WidgetKitError for an empty
// or repeated kind and for a widget restricted to no family.
std::vector<IntentConfiguration> widgetsOf(const WidgetBundle& bundle);

}  // namespace quib::platform::widgetkit
