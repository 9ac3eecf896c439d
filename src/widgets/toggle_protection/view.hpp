#pragma once

#include "platform/view/environment.hpp"
#include "platform/view/node.hpp"
#include "server/user_settings.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace quib::widgets::toggle_protection {

// The action the toggle buttons run, with its parameters.
inline constexpr const char* kToggleActionName = "ToggleProtectionAppIntent";

// The invocation a toggle button carries: the opposite state, and a present
// duration of 0 (protection changes for good, not for a while).
platform::view::ActionInvocation toggleInvocation(bool newState);

// The toggle widget as the watch shows it: state, live pause countdown and a
// button that flips protection on every stored server.
class ToggleProtectionWidgetEntryView {
 public:
  ToggleProtectionWidgetEntryView(ToggleProtectionEntry entry,
                                  const platform::view::Environment& environment)
      : entry(std::move(entry)),
        widgetFamily(environment.widgetFamily),
        colorScheme(environment.colorScheme),
        widgetRenderingMode(environment.widgetRenderingMode),
        showsWidgetBackground(environment.showsWidgetBackground),
        osVersion_(environment.osVersion) {}

  platform::view::Node body() const;

  ToggleProtectionEntry entry;
  server::UserSettings userSettings;
  platform::view::WidgetFamily widgetFamily;
  platform::view::ColorScheme colorScheme;
  platform::view::WidgetRenderingMode widgetRenderingMode;
  bool showsWidgetBackground;

 private:
  platform::view::Node circular() const;
  platform::view::Node rectangular() const;
  platform::view::Node background() const;

  bool statusKnown() const { return entry.status.has_value(); }
  bool protectionOn() const { return entry.status && entry.status->protectionEnabled; }

  platform::view::OperatingSystemVersion osVersion_;
};

}  // namespace quib::widgets::toggle_protection
