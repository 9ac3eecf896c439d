/*
 * Builds the watch widget's view tree from a toggle-protection entry. body picks a layout by
 * widget family and puts it on a status-tinted background; families other than the two accessory
 * ones get a plain text node. Both layouts read the entry's optional status through statusKnown
 * and protectionOn. A missing status yields a warning image in the circular layout and only a
 * spacer in the rectangular one, so neither offers a toggle then. Every toggle button carries an
 * invocation asking for the opposite of the state shown.
 */
#include "widgets/toggle_protection/view.hpp"

namespace quib::widgets::toggle_protection {

namespace view = platform::view;
using view::Node;

view::ActionInvocation toggleInvocation(bool newState) {
  // The duration is always sent as 0 next to the requested state; the action name comes from the
  // header constant.
  return {kToggleActionName, {{"newState", newState}, {"duration", 0}}};
}

Node ToggleProtectionWidgetEntryView::body() const {
  Node content;
  // Only accessoryCircular and accessoryRectangular have layouts; any other family falls to the
  // default text, which is still placed on the same background.
  switch (widgetFamily) {
    case view::WidgetFamily::accessoryCircular:
      content = circular();
      break;
    case view::WidgetFamily::accessoryRectangular:
      content = rectangular();
      break;
    default:
      content = view::text("something_went_wrong");
      break;
  }
  // The background is applied in every branch, so even the fallback text is tinted by status.
  return std::move(content).containerBackground(background(), view::Alignment::center);
}

// Red only for a known "off"; an unknown status keeps the calm green.
Node ToggleProtectionWidgetEntryView::background() const {
  // With no status, off is false, so a failed fetch shows green rather than red.
  const bool off = statusKnown() && !protectionOn();
  return view::shape(view::ShapeKind::rectangle,
                     view::Fill::gradientOf(off ? view::Color::red() : view::Color::green()));
}

Node ToggleProtectionWidgetEntryView::circular() const {
  // No button here: without a known state there is no opposite to request.
  if (!statusKnown()) return view::image("wifi.exclamationmark");
  const bool on = protectionOn();
  // Tapping asks for !on, e.g. protection on shows shield.fill and sends newState false.
  return view::button(toggleInvocation(!on),
                      view::label(view::text(on ? "widget_enabled" : "widget_disabled"),
                                  on ? "shield.fill" : "shield.slash.fill")
                          .labelStyle(view::LabelStyle::iconOnly))
      .font(view::Font::headline)
      .foregroundColor(view::Color::white())
      .buttonStyle(view::ButtonStyle::bordered)
      .buttonBorderShape(view::ButtonBorderShape::circle);
}

Node ToggleProtectionWidgetEntryView::rectangular() const {
  std::vector<Node> items;
  // Read outside the statusKnown check but used only inside branches that also require a known
  // status, so its false for a missing status never reaches the view.
  const bool on = protectionOn();
  if (statusKnown()) {
    std::vector<Node> lines;
    lines.push_back(
        view::label(view::verbatim(entry.instanceName), on ? "shield.fill" : "shield.slash.fill")
            .labelStyle(view::LabelStyle::titleOnly)
            .font(view::Font::headline)
            .lineLimit(1)
            .minimumScaleFactor(0.6)
            .symbolEffectTransition(view::SymbolEffect::automatic)
            .widgetAccentable());
    // Shown as stale by the host while a toggle is in flight.
    lines.push_back(view::text(on ? "widget_enabled" : "widget_disabled")
                        .font(view::Font::footnote)
                        .lineLimit(1)
                        .invalidatableContent());
    // The countdown row appears only while the entry carries a pause end date; timerText counts
    // down to it.
    if (entry.disabledUntilDate) {
      lines.push_back(view::label(view::timerText(*entry.disabledUntilDate), "timer")
                          .lineLimit(1)
                          .widgetAccentable()
                          .font(view::Font::footnote)
                          .foregroundColor(view::Color::white())
                          .padding(view::Edges::top, 3));
    }
    items.push_back(view::vstack(view::HorizontalAlignment::leading, 1, std::move(lines))
                        .foregroundColor(view::Color::white())
                        .frame(view::Frame::fullWidth(view::Alignment::leading)));
  }
  // Always added: it pushes the button to the trailing edge, and with an unknown status it is the
  // only item in the stack.
  items.push_back(view::spacer());
  // The button needs both OS 11.0 or later and a known status; on 10.x the layout shows the text
  // only, with no way to toggle.
  if (osVersion_ >= view::OperatingSystemVersion{11, 0} && statusKnown()) {
    items.push_back(
        view::button(toggleInvocation(!on),
                     view::label(view::text(on ? "widget_disable" : "widget_enable"), "power"),
                     view::ButtonRole::none)
            .labelStyle(view::LabelStyle::iconOnly)
            .controlSize(view::ControlSize::regular)
            .buttonBorderShape(view::ButtonBorderShape::circle));
  }
  return view::hstack(view::VerticalAlignment::center, std::nullopt, std::move(items));
}

}  // namespace quib::widgets::toggle_protection
