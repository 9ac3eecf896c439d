#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/archive/keyed_archive.hpp"

namespace Defaults {

// A colour as the settings store sees it: components in a named colour space
// ("kCGColorSpaceSRGB", ...), or, for colours without one (patterns, dynamic
// colours), only an archived description.
struct Color {
  std::optional<std::string> colorSpaceName;
  std::vector<double> components;
  // What identifies a colour that has no colour space (its catalogue name, say).
  std::string description;

  bool operator==(const Color&) const = default;

  static constexpr const char* kArchiveClassName = "QuibColor";
  void encode(quib::platform::archive::KeyedArchiver& archiver) const;
  static std::optional<Color> decode(const quib::platform::archive::KeyedUnarchiver& unarchiver);
};

}  // namespace Defaults
