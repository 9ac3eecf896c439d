#pragma once

#include <cstdint>
#include <string_view>

#include "platform/view/node.hpp"

// The named colours shared with the containing application. The widgets draw
// with system colours; these exist so shared code keeps the same values.
namespace quib::widgets {

// A colour text's components, 0-255 each, by the rule the application uses:
// trim non-alphanumerics from both ends, read hexadecimal digits from the
// start, and split by the trimmed text's length (8: ARGB, 6: RGB, 3: short
// RGB). Any other length gives the near-transparent 1, 1, 0 at opacity 1.
struct HexComponents {
  std::uint32_t red = 0;
  std::uint32_t green = 0;
  std::uint32_t blue = 0;
  std::uint32_t opacity = 0;

  bool operator==(const HexComponents&) const = default;
};

HexComponents hexComponents(std::string_view text);

// The sRGB colour of a colour text, each component divided by 255.
platform::view::Color colorFromHex(std::string_view text);

namespace palette {

// The setting that picks the scheme-dependent colours.
enum class ColorSchemeSetting : std::int64_t { brand = 1, pastel = 2 };

platform::view::Color orrinetBlue();
platform::view::Color orrinetRed();
platform::view::Color orrinetGreen();
platform::view::Color orrinetYellow();
platform::view::Color pastelBlue();
platform::view::Color pastelRed();
platform::view::Color pastelGreen();
platform::view::Color pastelYellow();
platform::view::Color appIconGreen();

// These read "design-appcolorscheme" from the shared suite on every call, so a
// change the application makes shows at the next draw: 1 gives the brand
// colours, 2 the pastel ones, anything else the system colours.
platform::view::Color colorSchemeBlue();
platform::view::Color colorSchemeRed();
platform::view::Color colorSchemeGreen();
platform::view::Color colorSchemeYellow();

}  // namespace palette
}  // namespace quib::widgets
