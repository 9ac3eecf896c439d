/*
 * Checks a bundle's widgets and returns them unchanged and in order; the first widget with an
 * empty kind, a kind already seen, or no family throws WidgetKitError.
 */
#include "platform/widgetkit/widget_bundle.hpp"

#include <set>

namespace quib::platform::widgetkit {

std::vector<IntentConfiguration> widgetsOf(const WidgetBundle& bundle) {
  auto widgets = bundle.body();
  std::set<std::string> kinds;
  for (const auto& widget : widgets) {
    if (widget.kind().empty()) throw WidgetKitError("a widget of the bundle has no kind");
    // insert reports false for a repeat, so kinds a, b, a throw at the third widget.
    if (!kinds.insert(widget.kind()).second) {
      throw WidgetKitError("the bundle declares the widget kind \"" + widget.kind() + "\" twice");
    }
    if (widget.families().empty()) {
      throw WidgetKitError("the widget \"" + widget.kind() + "\" supports no family");
    }
  }
  return widgets;
}

}  // namespace quib::platform::widgetkit
