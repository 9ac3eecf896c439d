/*
 * Provides text for the view environment: the operating-system version in both directions, and
 * names for its enums.
 */
#include "platform/view/environment.hpp"

#include <charconv>

namespace quib::platform::view {

std::string OperatingSystemVersion::text() const {
  std::string out = std::to_string(majorVersion) + "." + std::to_string(minorVersion);
  // A zero patch is dropped: {11, 0, 0} gives "11.0", while {11, 0, 1} gives "11.0.1".
  if (patchVersion != 0) out += "." + std::to_string(patchVersion);
  return out;
}

std::optional<OperatingSystemVersion> OperatingSystemVersion::parse(std::string_view text) {
  int parts[3] = {0, 0, 0};
  std::size_t count = 0;
  const char* p = text.data();
  const char* end = text.data() + text.size();
  while (count < 3) {
    int value = 0;
    const auto [next, ec] = std::from_chars(p, end, value);
    // Empty text, a '+', a negative number, a value beyond int's range or a missing number before
    // a dot all fail here.
    if (ec != std::errc() || next == p || value < 0) return std::nullopt;
    parts[count++] = value;
    p = next;
    if (p == end) break;
    if (*p != '.') return std::nullopt;
    ++p;
    if (p == end) return std::nullopt;
  }
  if (p != end) return std::nullopt;
  return OperatingSystemVersion{parts[0], parts[1], parts[2]};
}

std::string_view colorSchemeName(ColorScheme scheme) {
  return text::enumText(scheme, "dark");
}

std::string_view renderingModeName(WidgetRenderingMode mode) {
  return text::enumText(mode, "fullColor");
}

}  // namespace quib::platform::view
