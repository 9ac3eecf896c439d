#pragma once

#include <compare>
#include <optional>
#include <string>
#include <string_view>

#include "platform/view/widget_family.hpp"

// What the host tells a view about where it is drawn. Views read these when
// they build their tree; the host fills them per placement and per render.
//
//   view::Environment env{.widgetFamily = view::WidgetFamily::accessoryRectangular};
//   if (env.osVersion >= view::OperatingSystemVersion{11, 0}) ...
namespace quib::platform::view {

enum class ColorScheme { light, dark };
BOOST_DESCRIBE_ENUM(ColorScheme, light, dark)
enum class WidgetRenderingMode { fullColor, accented, vibrant };
BOOST_DESCRIBE_ENUM(WidgetRenderingMode, fullColor, accented, vibrant)

struct OperatingSystemVersion {
  int majorVersion = 11;
  int minorVersion = 0;
  int patchVersion = 0;

  auto operator<=>(const OperatingSystemVersion&) const = default;
  std::string text() const;  // "11.0" or "11.0.1"
  // "11", "11.2" or "11.2.3"; nothing for anything else.
  static std::optional<OperatingSystemVersion> parse(std::string_view text);
};

struct Environment {
  WidgetFamily widgetFamily = WidgetFamily::accessoryRectangular;
  ColorScheme colorScheme = ColorScheme::dark;
  WidgetRenderingMode widgetRenderingMode = WidgetRenderingMode::fullColor;
  bool showsWidgetBackground = false;
  // The operating-system version the host reports; 11.0 unless set.
  OperatingSystemVersion osVersion{};

  bool operator==(const Environment&) const = default;
};

std::string_view colorSchemeName(ColorScheme scheme);
std::string_view renderingModeName(WidgetRenderingMode mode);

}  // namespace quib::platform::view
