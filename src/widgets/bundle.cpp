/*
 * Describes the extension's two widgets to the widget framework: each configuration ties a widget
 * kind and its intent type to a factory for a fresh provider and to a closure that renders one
 * timeline entry as its view body, then limits the families it appears in and sets localization
 * keys for its name and description. The bundle builds both, dashboard first.
 */
#include "widgets/bundle.hpp"

#include <memory>

#include "widgets/dashboard/provider.hpp"
#include "widgets/dashboard/view.hpp"
#include "widgets/toggle_protection/provider.hpp"
#include "widgets/toggle_protection/view.hpp"

namespace quib::widgets {

namespace view = platform::view;
namespace widgetkit = platform::widgetkit;
using view::WidgetFamily;

widgetkit::IntentConfiguration DashboardWidget::body() const {
  return widgetkit::IntentConfiguration(
             kind, widgetkit::intentType<configuration::DashboardWidgetIntent>,
             // Each provider gets its own instance store.
             [] { return std::make_shared<dashboard::Provider>(); },
             [](const dashboard::SimpleEntry& entry, const view::Environment& environment) {
               // The entry view is built anew for each entry and environment, and only its body is
               // returned.
               return dashboard::DashboardWidgetEntryView(entry, environment).body();
             })
      .supportedFamilies({WidgetFamily::accessoryInline, WidgetFamily::accessoryRectangular})
      .configurationDisplayName("widget_dashboard")
      .description("widget_dashboard_description");
}

widgetkit::IntentConfiguration ToggleProtectionWidget::body() const {
  return widgetkit::IntentConfiguration(
             kind, widgetkit::intentType<configuration::ToggleProtectionWidgetIntent>,
             [] { return std::make_shared<toggle_protection::ToggleProtectionWidgetProvider>(); },
             [](const toggle_protection::ToggleProtectionEntry& entry,
                const view::Environment& environment) {
               return toggle_protection::ToggleProtectionWidgetEntryView(entry, environment).body();
             })
      .supportedFamilies({WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular})
      .configurationDisplayName("widget_disable_buttons")
      .description("widget_disable_buttons_description");
}

std::vector<widgetkit::IntentConfiguration> WidgetsBundle10::body() const {
  // Default-constructed widgets carry their default kind strings.
  return {DashboardWidget().body(), ToggleProtectionWidget().body()};
}

}  // namespace quib::widgets
