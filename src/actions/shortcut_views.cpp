/*
 * Builds the snippet views for the enable and pause actions from one layout. A headline row holds
 * the action's label, its symbol and a green check or red cross. An optional detail row follows,
 * then, on error, a secondary failure text. All rows are stacked leading-aligned with padding.
 */
#include "actions/shortcut_views.hpp"

namespace quib::actions {

namespace view = platform::view;
using view::Node;

namespace {

view::Color secondary() {
  return view::Color::named(view::Color::Named::secondary);
}

// key is the title's text and symbol the label's image. The check mark or cross and its colour
// follow error alone.
Node shortcutView(const char* key, const char* symbol, bool error, std::optional<Node> detail) {
  std::vector<Node> rows;
  rows.push_back(
      view::hstack(view::VerticalAlignment::center, std::nullopt,
                   {view::label(view::text(key), symbol).font(view::Font::headline), view::spacer(),
                    view::image(error ? "xmark.circle.fill" : "checkmark.circle.fill")
                        .foregroundColor(error ? view::Color::red() : view::Color::green())}));
  if (detail) rows.push_back(std::move(*detail));
  // The error text always comes last, after any detail row.
  if (error) rows.push_back(view::text("something_went_wrong").foregroundColor(secondary()));
  return view::vstack(view::HorizontalAlignment::leading, std::nullopt, std::move(rows)).padding();
}

}  // namespace

Node EnableProtectionShortcutView::body() const {
  return shortcutView("enable_protection", "checkmark.shield.fill", error, std::nullopt);
}

Node DisableProtectionShortcutView::body() const {
  std::optional<Node> detail;
  if (duration) {
    // For example, a duration of 15 gives the "for_%lld_minutes" text formatted with 15. With no
    // duration there is no detail row.
    detail = view::text("for_%lld_minutes", {*duration}).foregroundColor(secondary());
  }
  return shortcutView("disable_protection", "xmark.shield.fill", error, std::move(detail));
}

}  // namespace quib::actions
