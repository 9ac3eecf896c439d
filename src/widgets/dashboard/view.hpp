#pragma once

#include "platform/view/environment.hpp"
#include "platform/view/node.hpp"
#include "widgets/dashboard/entry.hpp"

namespace quib::widgets::dashboard {

// The dashboard as the watch shows it: the query count inline, or queries,
// blocked and safe-browsing counts on three lines. Sample entries are drawn
// redacted, so the shape shows without made-up numbers.
class DashboardWidgetEntryView {
 public:
  DashboardWidgetEntryView(SimpleEntry entry, const platform::view::Environment& environment)
      : entry(std::move(entry)),
        widgetFamily(environment.widgetFamily),
        colorScheme(environment.colorScheme) {}

  platform::view::Node body() const;

  SimpleEntry entry;
  platform::view::WidgetFamily widgetFamily;
  platform::view::ColorScheme colorScheme;

 private:
  platform::view::Node content() const;
};

}  // namespace quib::widgets::dashboard
