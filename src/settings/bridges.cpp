/*
 * Stores URLs and colours in settings form and reads them back. It also offers a check for
 * non-finite numbers in JSON values. URLBridge writes a URL as the JSON text of a string and
 * parses it back. ColorBridge keeps a colour with a named space as a plain [name, components]
 * array and archives any other. Its deserialize accepts either shape.
 */
#include <boost/url/parse.hpp>

#include "settings/serialization.hpp"

namespace Defaults {

namespace detail {
// Only doubles can be non-finite, so integers, strings, booleans and null give false. Arrays and
// objects are searched member by member.
bool containsNonFinite(const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::double_:
      return !std::isfinite(value.get_double());
    case boost::json::kind::array:
      for (const auto& item : value.get_array()) {
        if (containsNonFinite(item)) return true;
      }
      return false;
    case boost::json::kind::object:
      for (const auto& member : value.get_object()) {
        if (containsNonFinite(member.value())) return true;
      }
      return false;
    default:
      return false;
  }
}
}  // namespace detail

// A URL is stored as the JSON text of its string, as the platform encoder
// writes a top-level URL.
std::optional<std::string> URLBridge::serialize(const std::optional<URL>& value) {
  if (!value) return std::nullopt;
  return quib::platform::json::write(boost::json::value(value->buffer()),
                                     {.sortedKeys = true, .escapeSlashes = true});
}

std::optional<URL> URLBridge::deserialize(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Text that is not JSON throws DecodingError from parse and reads as no value. So does a JSON
  // value that is not a string, or a string that boost.url does not accept as a URI reference.
  try {
    const auto json = quib::platform::json::parse(*text);
    if (!json.is_string()) return std::nullopt;
    auto parsed = boost::urls::parse_uri_reference(json.get_string());
    if (!parsed) return std::nullopt;
    return URL(*parsed);
  } catch (const quib::platform::json::DecodingError&) {
    return std::nullopt;
  }
}

// A colour with a named colour space is stored as [name, [components...]];
// any other colour as its keyed archive.
std::optional<StoredForm> ColorBridge::serialize(const std::optional<Color>& value) {
  if (!value) return std::nullopt;
  // A colour with a space name but no components is archived, because deserialize refuses an array
  // whose component list is empty.
  if (value->colorSpaceName && !value->components.empty()) {
    quib::platform::plist::Array components;
    for (double c : value->components) components.emplace_back(c);
    return StoredForm(
        quib::platform::plist::Array{StoredForm(*value->colorSpaceName), StoredForm(components)});
  }
  return StoredForm(quib::platform::archive::archivedData(*value));
}

std::optional<Color> ColorBridge::deserialize(const std::optional<StoredForm>& stored) {
  if (!stored) return std::nullopt;
  // A Data form is read only as an archive; if that fails, the array shape is not tried.
  if (const auto* bytes = stored->getIf<Data>()) {
    return quib::platform::archive::unarchivedObject<Color>(*bytes);
  }
  const auto* array = stored->getIf<quib::platform::plist::Array>();
  if (!array || array->size() != 2) return std::nullopt;
  const auto* name = (*array)[0].getIf<std::string>();
  // The second element must convert to doubles. The name, when present, must be text, and the list
  // must not be empty; otherwise there is no colour.
  auto components = detail::castNative<std::vector<double>>((*array)[1]);
  if (!name || !components || components->empty()) return std::nullopt;
  // The third member is left empty because the array shape does not store it.
  return Color{*name, std::move(*components), {}};
}

}  // namespace Defaults
