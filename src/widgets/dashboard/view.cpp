/*
 * Turns a dashboard entry into the platform's view tree for the watch's widget families: content()
 * picks a layout by the family read from the environment, and body() wraps that layout, redacting
 * the whole of it when the entry is marked as a sample.
 */
#include "widgets/dashboard/view.hpp"

#include "widgets/number_format.hpp"

namespace quib::widgets::dashboard {

namespace view = platform::view;
using view::Node;

namespace {

Node clearBackground() {
  return view::shape(view::ShapeKind::rectangle, view::Fill::solid(view::Color::clear()));
}

// A locale-grouped count beside a symbol; verbatim keeps the digits from being looked up as a
// localisation key.
Node countLine(std::int64_t count, std::string symbol) {
  return view::label(view::verbatim(formattedInteger(count)), std::move(symbol));
}

}  // namespace

Node DashboardWidgetEntryView::content() const {
  const server::Stats& data = entry.data;
  switch (widgetFamily) {
    case view::WidgetFamily::accessoryInline:
      // The count fills the key's %@ placeholder, already formatted with its grouping separators.
      return view::label(view::text("DNS Queries: %@", {formattedInteger(data.numDnsQueries)}),
                         "shield.fill")
          .containerBackground(clearBackground(), view::Alignment::center);
    case view::WidgetFamily::accessoryRectangular:
      return view::vstack(
                 view::HorizontalAlignment::leading, std::nullopt,
                 {countLine(data.numDnsQueries, "shield.fill").font(view::Font::headline),
                  countLine(data.numBlockedFiltering, "list.bullet.rectangle.portrait.fill"),
                  countLine(data.numReplacedSafebrowsing, "safari")})
          .widgetAccentable()
          .frame(view::Frame::fullWidth(view::Alignment::leading))
          .containerBackground(clearBackground(), view::Alignment::center);
    // Any other family shows only the keyed error text, without the clear container background.
    default:
      return view::text("something_went_wrong");
  }
}

Node DashboardWidgetEntryView::body() const {
  Node node = content();
  // Redact on the provider's mark, never on the numbers themselves: a server
  // may really report exactly what a sample holds.
  if (entry.isSample) node.redacted(view::RedactionReason::placeholder);
  return node;
}

}  // namespace quib::widgets::dashboard
