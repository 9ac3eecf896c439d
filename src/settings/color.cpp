/*
 * Writes a Color into a keyed archive and reads it back. encode stores the optional space name,
 * the components as an array and the description. decode requires components and description, and
 * leaves colorSpaceName unset when the archive has none.
 */
#include "settings/color.hpp"

namespace Defaults {

using quib::platform::plist::Array;
using quib::platform::plist::Value;

void Color::encode(quib::platform::archive::KeyedArchiver& archiver) const {
  if (colorSpaceName) archiver.encode("colorSpace", Value(*colorSpaceName));
  Array values;
  for (double c : components) values.emplace_back(c);
  archiver.encode("components", Value(std::move(values)));
  archiver.encode("description", Value(description));
}

std::optional<Color> Color::decode(const quib::platform::archive::KeyedUnarchiver& unarchiver) {
  Color color;
  color.colorSpaceName = unarchiver.decodeAs<std::string>("colorSpace");
  const auto components = unarchiver.decodeAs<Array>("components");
  const auto description = unarchiver.decodeAs<std::string>("description");
  if (!components || !description) return std::nullopt;
  for (const auto& c : *components) {
    if (const auto* d = c.getIf<double>()) {
      color.components.push_back(*d);
    } else if (const auto i = c.asInt64()) {
      color.components.push_back(static_cast<double>(*i));
    } else {
      return std::nullopt;
    }
  }
  color.description = *description;
  return color;
}

}  // namespace Defaults
