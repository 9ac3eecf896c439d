/*
 * Maps widget families to and from the names the shared enum-text helpers give their enumerators.
 */
#include "platform/view/widget_family.hpp"

namespace quib::platform::view {

std::string_view familyName(WidgetFamily family) {
  return text::enumText(family, "unknown");
}

std::optional<WidgetFamily> familyNamed(std::string_view name) {
  return text::enumFromText<WidgetFamily>(name);
}

}  // namespace quib::platform::view
