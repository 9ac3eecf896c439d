/*
 * Tests the widget bundle as the widget kit reads it: the order, kinds, intent classes, families
 * and gallery keys of the two widgets it declares, then how each widget's provider, intent factory
 * and intent decoder are wired. The last test renders every widget view for each family and
 * protection state, gathers each localized key shown, and checks each against the English
 * catalogue. Tests that make providers or intents run under a TempHome, which points the home at a
 * fresh temporary folder.
 */
#include "widgets/bundle.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "platform/l10n/l10n.hpp"
#include "platform/widgetkit/widget_bundle.hpp"
#include "support/temp_home.hpp"
#include "view_outline.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/dashboard/view.hpp"
#include "widgets/toggle_protection/view.hpp"

namespace {

namespace view = quib::platform::view;
namespace widgetkit = quib::platform::widgetkit;
using quib::widgets::WidgetsBundle10;
using ::testing::ElementsAre;
using view::WidgetFamily;

// Order is checked, not just membership: the tests below reach the dashboard as widgets[0] and the
// toggle as widgets[1].
TEST(WidgetsBundleTest, DeclaresBothWidgetsDashboardFirst) {
  const auto widgets = widgetkit::widgetsOf(WidgetsBundle10());
  ASSERT_EQ(widgets.size(), 2u);

  const auto& dashboard = widgets[0];
  EXPECT_EQ(dashboard.kind(), "DashboardWidget");
  EXPECT_EQ(dashboard.intentClassName(), "DashboardWidgetIntent");
  EXPECT_THAT(dashboard.families(),
              ElementsAre(WidgetFamily::accessoryInline, WidgetFamily::accessoryRectangular));
  EXPECT_EQ(dashboard.displayNameKey(), "widget_dashboard");
  EXPECT_EQ(dashboard.descriptionKey(), "widget_dashboard_description");

  const auto& toggle = widgets[1];
  EXPECT_EQ(toggle.kind(), "ToggleProtectionWidget");
  EXPECT_EQ(toggle.intentClassName(), "ToggleProtectionWidgetIntent");
  EXPECT_THAT(toggle.families(),
              ElementsAre(WidgetFamily::accessoryCircular, WidgetFamily::accessoryRectangular));
  EXPECT_EQ(toggle.displayNameKey(), "widget_disable_buttons");
  EXPECT_EQ(toggle.descriptionKey(), "widget_disable_buttons_description");

  // supports() answers false for a family not in the widget's list.
  EXPECT_FALSE(toggle.supports(WidgetFamily::accessoryInline));
  EXPECT_FALSE(dashboard.supports(WidgetFamily::accessoryCircular));
}

// What the host sees through the bundle: the right intent class, and entries
// that carry their view and the sample mark.
TEST(WidgetsBundleTest, ConfigurationsWireProviderIntentAndView) {
  // Sets the home override to an empty temporary folder for this test.
  quib::testing::TempHome home;
  const auto widgets = widgetkit::widgetsOf(WidgetsBundle10());
  view::Environment rectangular;
  rectangular.widgetFamily = WidgetFamily::accessoryRectangular;

  const auto dashboardIntent = widgets[0].makeIntent();
  EXPECT_NE(
      dynamic_cast<quib::widgets::configuration::DashboardWidgetIntent*>(dashboardIntent.get()),
      nullptr);
  // The dashboard's placeholder, asked with an empty context, is marked as a sample and its view
  // carries the Redacted modifier.
  const auto dashboardPlaceholder = widgets[0].makeProvider()->placeholder({});
  EXPECT_TRUE(dashboardPlaceholder.isSample);
  EXPECT_TRUE(dashboardPlaceholder.view(rectangular).has<view::modifier::Redacted>());

  // The toggle's placeholder is not a sample: it carries its own JSON and a real view, outlined
  // here for the rectangular family.
  const auto togglePlaceholder = widgets[1].makeProvider()->placeholder({});
  EXPECT_FALSE(togglePlaceholder.isSample);
  EXPECT_EQ(togglePlaceholder.json.at("instanceName"), "Orrinet Home");
  EXPECT_EQ(quib::testing::outline(togglePlaceholder.view(rectangular)),
            (std::vector<std::string>{"hstack", "spacer"}));

  // A stored configuration of the other widget's class is not taken.
  const auto stored = widgets[1].makeIntent()->archivedData();
  // The toggle's own stored intent decodes through the toggle, while the dashboard's decoder
  // returns null for it.
  EXPECT_NE(widgets[1].decodeIntent(stored), nullptr);
  EXPECT_EQ(widgets[0].decodeIntent(stored), nullptr);
}

// Walks the tree depth first and collects the keys of localized text nodes only; text shown as
// given adds nothing.
void collectKeys(const view::Node& node, std::set<std::string>& keys) {
  if (node.kind == view::NodeKind::text && node.text.kind == view::TextContent::Kind::localized)
    keys.insert(node.text.key);
  for (const auto& child : node.children) collectKeys(child, keys);
}

// Every text the widgets show or the gallery lists has an entry in the
// English catalogue.
TEST(WidgetsBundleTest, EveryKeyShownHasACatalogueEntry) {
  namespace l10n = quib::platform::l10n;
  // Forces the English catalogue through the en_US.UTF-8 locale; the call at the end lifts the
  // override so later tests see the usual catalogues.
  l10n::overrideCatalogues(std::nullopt, "en_US.UTF-8");
  std::set<std::string> keys;
  for (const auto& widget : widgetkit::widgetsOf(WidgetsBundle10())) {
    keys.insert(widget.displayNameKey());
    keys.insert(widget.descriptionKey());
  }
  // Three states are rendered: protection on, a default-constructed status, and no status at all.
  quib::server::GlobalStatus on;
  on.protectionEnabled = true;
  quib::server::GlobalStatus off;
  for (const auto& status :
       {std::optional(on), std::optional(off), std::optional<quib::server::GlobalStatus>()}) {
    // Every family is rendered, also those a widget does not list, so no view path is missed.
    for (WidgetFamily family : view::kAllWidgetFamilies) {
      view::Environment environment;
      environment.widgetFamily = family;
      quib::widgets::toggle_protection::ToggleProtectionEntry toggle;
      toggle.status = status;
      collectKeys(
          quib::widgets::toggle_protection::ToggleProtectionWidgetEntryView(toggle, environment)
              .body(),
          keys);
      // The dashboard view is given a default entry in each family.
      collectKeys(quib::widgets::dashboard::DashboardWidgetEntryView({}, environment).body(), keys);
    }
  }
  // Pins the count of distinct keys at 10, so a new key shown or a gallery key dropped makes this
  // fail even when every key found is translated.
  EXPECT_EQ(keys.size(), 10u);
  for (const auto& key : keys) EXPECT_TRUE(l10n::hasTranslation(key)) << key;
  l10n::overrideCatalogues(std::nullopt);
}

}  // namespace
