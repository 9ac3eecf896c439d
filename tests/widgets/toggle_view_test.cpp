/*
 * Renders the toggle-protection entry view for fixed entries and checks the node tree it builds. A
 * parameterised suite compares a flattened outline for each state and widget family and checks the
 * gradient background; the modifier tests check the exact style lists on the circular button, the
 * rectangular lines and the countdown text. entryFor builds each state's entry around kNow and
 * kPauseEnd, and bodyOf renders it for a chosen family and OS version. jsonOf prints the whole
 * tree only when an expectation fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "view_outline.hpp"
#include "widgets/toggle_protection/view.hpp"

namespace {

namespace view = quib::platform::view;
namespace modifier = view::modifier;
using quib::platform::Date;
using quib::server::GlobalStatus;
using quib::testing::findFirst;
using quib::testing::jsonOf;
using quib::testing::outline;
using quib::widgets::toggle_protection::ToggleProtectionEntry;
using quib::widgets::toggle_protection::ToggleProtectionWidgetEntryView;
using view::Modifier;
using view::NodeKind;
using view::WidgetFamily;

// Fixed dates keep the countdown target exact: kPauseEnd is 90 seconds after kNow, matching the
// 90000 ms pause entryFor sets.
const Date kNow{800000000};
const Date kPauseEnd{800000090};

// resumed is the predicted entry after a pause: protection on, with the status pause fields still
// set.
enum class State { on, off, paused, resumed, noStatus };

ToggleProtectionEntry entryFor(State state) {
  ToggleProtectionEntry entry;
  entry.date = kNow;
  // noStatus keeps only the date: no name, icon or status.
  if (state == State::noStatus) return entry;
  entry.instanceName = "Home";
  entry.instanceIcon = "server.rack";
  GlobalStatus status;
  status.dnsAddresses = {"10.0.0.1"};
  // on and resumed enable protection; off and paused disable it.
  status.protectionEnabled = state == State::on || state == State::resumed;
  if (state == State::paused || state == State::resumed) {
    status.protectionDisabledDuration = 90000;
    status.protectionDisabledUntilDate = kPauseEnd;
  }
  // Only paused sets the entry's disabledUntilDate, and only its outline has a timer line.
  if (state == State::paused) entry.disabledUntilDate = kPauseEnd;
  entry.status = status;
  return entry;
}

// The OS version defaults to 11.0; the rectangular off cases show no toggle button at 10.3 and one
// at 12.1.
view::Node bodyOf(State state, WidgetFamily family, view::OperatingSystemVersion os = {11, 0}) {
  view::Environment environment;
  environment.widgetFamily = family;
  environment.osVersion = os;
  return ToggleProtectionWidgetEntryView(entryFor(state), environment).body();
}

// Outline strings for the toggle button's intent: turn protection off or on, each with duration 0.
const std::string kTurnOff = R"(button:ToggleProtectionAppIntent{"newState":false,"duration":0})";
const std::string kTurnOn = R"(button:ToggleProtectionAppIntent{"newState":true,"duration":0})";

// One expected rendering: what to render (state, family, OS version), the background gradient
// colour and the flattened outline.
struct PresentationCase {
  const char* name;
  State state;
  WidgetFamily family;
  view::OperatingSystemVersion os;
  view::Color background;
  std::vector<std::string> outline;
};

// Lets gtest print a case by its name in failure messages.
void PrintTo(const PresentationCase& c, std::ostream* os) {
  *os << c.name;
}

class TogglePresentationTest : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(TogglePresentationTest, ShowsStateSymbolsAndButtonsInOrder) {
  const auto& c = GetParam();
  const view::Node body = bodyOf(c.state, c.family, c.os);
  EXPECT_EQ(outline(body), c.outline) << jsonOf(body);

  // Every family sits on the gradient background, red only for a known "off".
  ASSERT_FALSE(body.modifiers.empty());
  // The container background is the last modifier on the body: a rectangle filled with a gradient
  // of the case's colour, centred.
  EXPECT_EQ(body.modifiers.back(),
            Modifier(modifier::ContainerBackground{
                {view::shape(view::ShapeKind::rectangle, view::Fill::gradientOf(c.background))},
                view::Alignment::center}))
      << jsonOf(body);
}

const view::Color kRed = view::Color::red();
const view::Color kGreen = view::Color::green();
// Shared by on and resumed, so the predicted resumed entry renders just as protection on, with no
// countdown.
const std::vector<std::string> kOnRectangular = {
    "hstack", "vstack", "label:shield.fill", "verbatim:Home",      "text:widget_enabled",
    "spacer", kTurnOff, "label:power",       "text:widget_disable"};

// Names each instance after its case; red only for off and paused, green otherwise, noStatus
// included; inline and system small show only an error text.
INSTANTIATE_TEST_SUITE_P(
    EveryStateAndFamily, TogglePresentationTest,
    ::testing::Values(
        PresentationCase{"OnCircular",
                         State::on,
                         WidgetFamily::accessoryCircular,
                         {11, 0},
                         kGreen,
                         {kTurnOff, "label:shield.fill", "text:widget_enabled"}},
        PresentationCase{"OffCircular",
                         State::off,
                         WidgetFamily::accessoryCircular,
                         {11, 0},
                         kRed,
                         {kTurnOn, "label:shield.slash.fill", "text:widget_disabled"}},
        PresentationCase{"PausedCircular",
                         State::paused,
                         WidgetFamily::accessoryCircular,
                         {11, 0},
                         kRed,
                         {kTurnOn, "label:shield.slash.fill", "text:widget_disabled"}},
        PresentationCase{"NoStatusCircular",
                         State::noStatus,
                         WidgetFamily::accessoryCircular,
                         {11, 0},
                         kGreen,
                         {"image:wifi.exclamationmark"}},
        PresentationCase{"OnRectangular",
                         State::on,
                         WidgetFamily::accessoryRectangular,
                         {11, 0},
                         kGreen,
                         kOnRectangular},
        PresentationCase{"OffRectangularBeforeEleven",
                         State::off,
                         WidgetFamily::accessoryRectangular,
                         {10, 3},
                         kRed,
                         {"hstack", "vstack", "label:shield.slash.fill", "verbatim:Home",
                          "text:widget_disabled", "spacer"}},
        PresentationCase{
            "OffRectangularLaterVersion",
            State::off,
            WidgetFamily::accessoryRectangular,
            {12, 1},
            kRed,
            {"hstack", "vstack", "label:shield.slash.fill", "verbatim:Home", "text:widget_disabled",
             "spacer", kTurnOn, "label:power", "text:widget_enable"}},
        PresentationCase{"PausedRectangular",
                         State::paused,
                         WidgetFamily::accessoryRectangular,
                         {11, 0},
                         kRed,
                         {"hstack", "vstack", "label:shield.slash.fill", "verbatim:Home",
                          "text:widget_disabled", "label:timer", "timer:" + kPauseEnd.iso8601(),
                          "spacer", kTurnOn, "label:power", "text:widget_enable"}},
        // The predicted entry at the end of a pause: on, no countdown.
        PresentationCase{"ResumedRectangular",
                         State::resumed,
                         WidgetFamily::accessoryRectangular,
                         {11, 0},
                         kGreen,
                         kOnRectangular},
        PresentationCase{"NoStatusRectangularIsEmpty",
                         State::noStatus,
                         WidgetFamily::accessoryRectangular,
                         {11, 0},
                         kGreen,
                         {"hstack", "spacer"}},
        PresentationCase{"InlineIsUnsupported",
                         State::on,
                         WidgetFamily::accessoryInline,
                         {11, 0},
                         kGreen,
                         {"text:something_went_wrong"}},
        PresentationCase{"SystemSmallIsUnsupported",
                         State::off,
                         WidgetFamily::systemSmall,
                         {11, 0},
                         kRed,
                         {"text:something_went_wrong"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The platform styles named for each element, in the order they apply.
TEST(ToggleModifiersTest, CircularButton) {
  // In the circular family the body is the button itself.
  const view::Node button = bodyOf(State::on, WidgetFamily::accessoryCircular);
  ASSERT_EQ(button.kind, NodeKind::button);
  EXPECT_EQ(button.role, view::ButtonRole::none);
  const std::vector<Modifier> expected = {
      modifier::Font{view::Font::headline}, modifier::ForegroundColor{view::Color::white()},
      modifier::ButtonStyle{view::ButtonStyle::bordered},
      modifier::ButtonBorderShape{view::ButtonBorderShape::circle}};
  // Everything but the last modifier, which is the background the presentation test checks.
  EXPECT_EQ(std::vector<Modifier>(button.modifiers.begin(), button.modifiers.end() - 1), expected)
      << jsonOf(button);
  // The label inside the button shows only its icon.
  EXPECT_EQ(button.buttonLabel().modifiers,
            std::vector<Modifier>{modifier::LabelStyle{view::LabelStyle::iconOnly}});
}

TEST(ToggleModifiersTest, RectangularLines) {
  const view::Node body = bodyOf(State::paused, WidgetFamily::accessoryRectangular);
  ASSERT_EQ(body.kind, NodeKind::hstack);
  EXPECT_EQ(body.verticalAlignment, view::VerticalAlignment::center);
  EXPECT_EQ(body.spacing, std::nullopt);

  // The first child of the row is the column of lines: the name, the state and, when paused, the
  // countdown.
  const view::Node& lines = body.children.at(0);
  EXPECT_EQ(lines.horizontalAlignment, view::HorizontalAlignment::leading);
  EXPECT_EQ(lines.spacing, 1.0);
  view::Frame wide;
  wide.maxWidth = view::kInfinity;
  wide.alignment = view::Alignment::leading;
  EXPECT_EQ(lines.modifiers,
            (std::vector<Modifier>{modifier::ForegroundColor{view::Color::white()}, wide}));

  // A long name stays on one line, shrinking to 60 % before it is cut.
  EXPECT_EQ(
      lines.children.at(0).modifiers,
      (std::vector<Modifier>{modifier::LabelStyle{view::LabelStyle::titleOnly},
                             modifier::Font{view::Font::headline}, modifier::LineLimit{1},
                             modifier::MinimumScaleFactor{0.6}, modifier::SymbolEffectTransition{},
                             modifier::WidgetAccentable{true}}));
  // Shown as stale while a toggle is in flight.
  EXPECT_EQ(lines.children.at(1).modifiers,
            (std::vector<Modifier>{modifier::Font{view::Font::footnote}, modifier::LineLimit{1},
                                   modifier::InvalidatableContent{true}}));
  // The countdown line, padded 3 points above.
  EXPECT_EQ(lines.children.at(2).modifiers,
            (std::vector<Modifier>{modifier::LineLimit{1}, modifier::WidgetAccentable{true},
                                   modifier::Font{view::Font::footnote},
                                   modifier::ForegroundColor{view::Color::white()},
                                   modifier::Padding{view::Edges::top, 3.0}}));

  // Found by search, since the button sits after the spacer in the row.
  const view::Node* button = findFirst(body, NodeKind::button);
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role, view::ButtonRole::none);
  EXPECT_EQ(button->modifiers,
            (std::vector<Modifier>{modifier::LabelStyle{view::LabelStyle::iconOnly},
                                   modifier::ControlSize{view::ControlSize::regular},
                                   modifier::ButtonBorderShape{view::ButtonBorderShape::circle}}));
}

TEST(ToggleModifiersTest, CountdownRunsToThePauseEnd) {
  const view::Node body = bodyOf(State::paused, WidgetFamily::accessoryRectangular);
  // The countdown is the title of the third line's label.
  const view::Node& countdown = body.children.at(0).children.at(2).title();
  // A timer text carrying the pause end as its date rather than a fixed string.
  ASSERT_EQ(countdown.text.kind, view::TextContent::Kind::timer);
  EXPECT_EQ(countdown.text.date, kPauseEnd);
}

}  // namespace
