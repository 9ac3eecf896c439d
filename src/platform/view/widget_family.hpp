#pragma once

#include <optional>
#include <string_view>

#include "platform/text/enum_text.hpp"

// The sizes and places a host can draw a widget in. Declared with the views
// because the environment carries it; widgetkit re-exports it.
namespace quib::platform::view {

enum class WidgetFamily {
  systemSmall,
  systemMedium,
  systemLarge,
  systemExtraLarge,
  accessoryCircular,
  accessoryRectangular,
  accessoryInline,
  accessoryCorner,
};

BOOST_DESCRIBE_ENUM(WidgetFamily, systemSmall, systemMedium, systemLarge, systemExtraLarge,
                    accessoryCircular, accessoryRectangular, accessoryInline, accessoryCorner)

// Every family, in declaration order.
inline constexpr auto kAllWidgetFamilies = text::kEnumerators<WidgetFamily>;

// "accessoryCircular", ... exactly as the enumerators are spelled.
std::string_view familyName(WidgetFamily family);
// The family of that exact name; nothing for any other text.
std::optional<WidgetFamily> familyNamed(std::string_view name);

}  // namespace quib::platform::view
