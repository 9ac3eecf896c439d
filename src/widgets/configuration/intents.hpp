#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/intents/in_intent.hpp"
#include "widgets/configuration/widget_instance.hpp"

// The widgets' configuration intents. The host stores one per placed widget;
// every property is optional.
namespace quib::widgets::configuration {

// How the dashboard is meant to look. Stored with the configuration but not
// read by any widget here. Raw values 0...5.
enum class WidgetAppearance : std::int64_t {
  unknown = 0,
  automatic = 1,
  light = 2,
  dark = 3,
  tinted = 4,
  clear = 5,
};

// The appearance of that raw value; nothing outside 0...5.
std::optional<WidgetAppearance> widgetAppearance(std::int64_t rawValue);

class DashboardWidgetIntent : public platform::intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "DashboardWidgetIntent";
  DashboardWidgetIntent() : INIntent(kArchiveClassName) {}

  std::optional<WidgetInstance> instance() const {
    return objectForKey<WidgetInstance>("instance");
  }
  void setInstance(const std::optional<WidgetInstance>& value) { setObject("instance", value); }

  // A stored raw value outside 0...5 reads as absent.
  std::optional<WidgetAppearance> appearance() const;
  void setAppearance(std::optional<WidgetAppearance> value);

  std::optional<bool> customiseDatapoints() const { return boolForKey("customiseDatapoints"); }
  void setCustomiseDatapoints(std::optional<bool> v) { setBool("customiseDatapoints", v); }
  std::optional<bool> showSafeBrowsing() const { return boolForKey("showSafeBrowsing"); }
  void setShowSafeBrowsing(std::optional<bool> v) { setBool("showSafeBrowsing", v); }
  std::optional<bool> showSafeSearch() const { return boolForKey("showSafeSearch"); }
  void setShowSafeSearch(std::optional<bool> v) { setBool("showSafeSearch", v); }
  std::optional<bool> showParentalFiltering() const { return boolForKey("showParentalFiltering"); }
  void setShowParentalFiltering(std::optional<bool> v) { setBool("showParentalFiltering", v); }
  std::optional<bool> showPercentages() const { return boolForKey("showPercentages"); }
  void setShowPercentages(std::optional<bool> v) { setBool("showPercentages", v); }

  // Present properties by name, in declaration order.
  boost::json::object toJson() const;
};

class ToggleProtectionWidgetIntent : public platform::intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "ToggleProtectionWidgetIntent";
  ToggleProtectionWidgetIntent() : INIntent(kArchiveClassName) {}

  std::optional<WidgetInstance> instance() const {
    return objectForKey<WidgetInstance>("instance");
  }
  void setInstance(const std::optional<WidgetInstance>& value) { setObject("instance", value); }

  boost::json::object toJson() const;
};

// Declared with the others; no widget of this extension uses it.
class DisableButtonsWidgetIntent : public platform::intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "DisableButtonsWidgetIntent";
  DisableButtonsWidgetIntent() : INIntent(kArchiveClassName) {}

  std::optional<bool> allinstances() const { return boolForKey("allinstances"); }
  void setAllinstances(std::optional<bool> v) { setBool("allinstances", v); }
  std::optional<WidgetInstance> instance() const {
    return objectForKey<WidgetInstance>("instance");
  }
  void setInstance(const std::optional<WidgetInstance>& value) { setObject("instance", value); }

  boost::json::object toJson() const;
};

// {"identifier": ..., "display": ...}, the identifier left out when absent.
boost::json::object widgetInstanceJson(const WidgetInstance& instance);

}  // namespace quib::widgets::configuration
