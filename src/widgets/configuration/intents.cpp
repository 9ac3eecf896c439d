/*
 * Reads and writes the dashboard intent's appearance and renders each configuration intent as
 * JSON. Appearance is stored as a plain integer under "appearance" and checked against the enum's
 * range whenever it is read. Each toJson writes only the properties that are present, using small
 * helpers that skip absent values.
 */
#include "widgets/configuration/intents.hpp"

#include "platform/intents/intent_response.hpp"

namespace quib::widgets::configuration {

namespace json = boost::json;

std::optional<WidgetAppearance> widgetAppearance(std::int64_t rawValue) {
  // For example, raw 3 reads as dark, while 6 or -1 read as nothing.
  return platform::intents::checkedRawValue(rawValue, WidgetAppearance::clear);
}

std::optional<WidgetAppearance> DashboardWidgetIntent::appearance() const {
  const auto raw = integerForKey("appearance");
  // An absent key and a stored value outside the range both come back as absent, so callers cannot
  // tell the two apart.
  if (!raw) return std::nullopt;
  return widgetAppearance(*raw);
}

void DashboardWidgetIntent::setAppearance(std::optional<WidgetAppearance> value) {
  // Stores the enum's raw value (dark as 3); an absent value clears the key instead of storing a
  // number.
  setInteger("appearance",
             value ? std::optional<std::int64_t>(static_cast<std::int64_t>(*value)) : std::nullopt);
}

json::object widgetInstanceJson(const WidgetInstance& instance) {
  json::object out;
  if (instance.identifier()) out["identifier"] = *instance.identifier();
  // The display text is always written, even when it is empty.
  out["display"] = instance.displayString();
  return out;
}

namespace {

void putInstance(json::object& out, const std::optional<WidgetInstance>& instance) {
  if (instance) out["instance"] = widgetInstanceJson(*instance);
}

void putFlag(json::object& out, const char* name, std::optional<bool> flag) {
  if (flag) out[name] = *flag;
}

}  // namespace

json::object DashboardWidgetIntent::toJson() const {
  json::object out;
  putInstance(out, instance());
  // Reading through the checked getter means an out-of-range stored integer is left out of the
  // JSON.
  if (const auto a = appearance()) out["appearance"] = static_cast<std::int64_t>(*a);
  putFlag(out, "customiseDatapoints", customiseDatapoints());
  putFlag(out, "showSafeBrowsing", showSafeBrowsing());
  putFlag(out, "showSafeSearch", showSafeSearch());
  putFlag(out, "showParentalFiltering", showParentalFiltering());
  putFlag(out, "showPercentages", showPercentages());
  return out;
}

json::object ToggleProtectionWidgetIntent::toJson() const {
  json::object out;
  putInstance(out, instance());
  return out;
}

json::object DisableButtonsWidgetIntent::toJson() const {
  json::object out;
  // Unlike the other intents, this one writes its flag before its instance.
  putFlag(out, "allinstances", allinstances());
  putInstance(out, instance());
  return out;
}

}  // namespace quib::widgets::configuration
