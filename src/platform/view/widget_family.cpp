#include "platform/view/widget_family.hpp"

namespace quib::platform::view {

std::string_view familyName(WidgetFamily family) {
  switch (family) {
    case WidgetFamily::systemSmall:
      return "systemSmall";
    case WidgetFamily::systemMedium:
      return "systemMedium";
    case WidgetFamily::systemLarge:
      return "systemLarge";
    case WidgetFamily::systemExtraLarge:
      return "systemExtraLarge";
    case WidgetFamily::accessoryCircular:
      return "accessoryCircular";
    case WidgetFamily::accessoryRectangular:
      return "accessoryRectangular";
    case WidgetFamily::accessoryInline:
      return "accessoryInline";
    case WidgetFamily::accessoryCorner:
      return "accessoryCorner";
  }
  return "unknown";
}

std::optional<WidgetFamily> familyNamed(std::string_view name) {
  for (const auto family : kAllWidgetFamilies) {
    if (familyName(family) == name) return family;
  }
  return std::nullopt;
}

}  // namespace quib::platform::view
