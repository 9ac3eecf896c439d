#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>

#include "platform/date.hpp"
#include "platform/widgetkit/shared_intent.hpp"
#include "server/global_status.hpp"
#include "widgets/configuration/intents.hpp"

namespace quib::widgets::toggle_protection {

inline constexpr const char* kDefaultInstanceName = "Orrinet Home";

// One moment of the toggle widget: which server, its status, and the end of a
// running pause.
struct ToggleProtectionEntry {
  platform::Date date;
  std::string instanceName = kDefaultInstanceName;
  // Carried for the presentation, which does not show it.
  std::string instanceIcon = server::kDefaultInstanceIcon;
  // Absent for the placeholder, without an instance and when fetching failed.
  std::optional<server::GlobalStatus> status;
  std::optional<platform::Date> disabledUntilDate;
  // Shared with the host's configuration and the timeline's other entries.
  platform::widgetkit::SharedIntent<configuration::ToggleProtectionWidgetIntent> configuration;

  bool operator==(const ToggleProtectionEntry&) const = default;

  // Fields by name, absent ones left out, dates in ISO 8601.
  boost::json::value toJson() const;
};

// The status record's fields by name, absent ones left out.
boost::json::value globalStatusJson(const server::GlobalStatus& status);

}  // namespace quib::widgets::toggle_protection
