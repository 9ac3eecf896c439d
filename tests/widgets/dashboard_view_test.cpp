/*
 * Tests the trees that DashboardWidgetEntryView builds for each widget family, compared as outline
 * strings and modifier lists, along with formattedInteger. realEntry builds unmarked entries with
 * three counts, and SimpleEntry::sample marks one of the fixed samples. The fixture sets the text
 * catalogue locale to en_US for each test and clears it afterwards, because number grouping
 * follows that locale. The tests check that redaction depends only on the sample mark and that the
 * intent's options do not change the tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/l10n/l10n.hpp"
#include "platform/view/text.hpp"
#include "view_outline.hpp"
#include "widgets/dashboard/view.hpp"
#include "widgets/number_format.hpp"

namespace {

namespace view = quib::platform::view;
namespace modifier = view::modifier;
namespace l10n = quib::platform::l10n;
using quib::platform::Date;
using quib::testing::jsonOf;
using quib::testing::outline;
using quib::widgets::formattedInteger;
using quib::widgets::configuration::DashboardWidgetIntent;
using quib::widgets::configuration::WidgetAppearance;
using quib::widgets::dashboard::DashboardWidgetEntryView;
using quib::widgets::dashboard::SimpleEntry;
using view::Modifier;
using view::WidgetFamily;

// A fixed date shared by all entries; plainText also takes it when rendering.
const Date kNow{800000000};

// No isSample is set, so these entries count as real; the later test marks one by hand to compare.
SimpleEntry realEntry(std::int64_t queries, std::int64_t blocked, std::int64_t safeBrowsing) {
  SimpleEntry entry;
  entry.date = kNow;
  entry.data.numDnsQueries = queries;
  entry.data.numBlockedFiltering = blocked;
  entry.data.numReplacedSafebrowsing = safeBrowsing;
  return entry;
}

view::Node bodyOf(const SimpleEntry& entry, WidgetFamily family) {
  view::Environment environment;
  environment.widgetFamily = family;
  return DashboardWidgetEntryView(entry, environment).body();
}

// Only the first Redacted modifier is checked, and it must give the placeholder reason.
bool isRedacted(const view::Node& node) {
  return node.has<modifier::Redacted>() && node.modifiersOf<modifier::Redacted>().front().reason ==
                                               view::RedactionReason::placeholder;
}

// The clear rectangular container background that both the rectangular and the inline body are
// expected to carry.
const Modifier kClearBackground = modifier::ContainerBackground{
    {view::shape(view::ShapeKind::rectangle, view::Fill::solid(view::Color::clear()))},
    view::Alignment::center};

class DashboardViewTest : public ::testing::Test {
 protected:
  void SetUp() override { l10n::overrideCatalogues(std::nullopt, "en_US.UTF-8"); }
  // Clears the override so the locale set by a test does not carry into the next one.
  void TearDown() override { l10n::overrideCatalogues(std::nullopt); }
};

TEST_F(DashboardViewTest, RectangularShowsThreeGroupedCounts) {
  const view::Node body = bodyOf(realEntry(5000, 700, 3), WidgetFamily::accessoryRectangular);
  // A vstack holding three label/number pairs for queries, blocked and safe browsing; 5000 is
  // grouped as 5,000 under en_US.
  EXPECT_EQ(outline(body),
            (std::vector<std::string>{"vstack", "label:shield.fill", "verbatim:5,000",
                                      "label:list.bullet.rectangle.portrait.fill", "verbatim:700",
                                      "label:safari", "verbatim:3"}))
      << jsonOf(body);
  EXPECT_EQ(body.horizontalAlignment, view::HorizontalAlignment::leading);
  EXPECT_EQ(body.spacing, std::nullopt);
  view::Frame wide;
  wide.maxWidth = view::kInfinity;
  wide.alignment = view::Alignment::leading;
  // Accentable, a frame stretched to full width with leading alignment, then the clear background,
  // in that order.
  EXPECT_EQ(body.modifiers,
            (std::vector<Modifier>{modifier::WidgetAccentable{true}, wide, kClearBackground}));
  // Only the first line is in the headline font.
  EXPECT_EQ(body.children[0].modifiers,
            std::vector<Modifier>{modifier::Font{view::Font::headline}});
  EXPECT_TRUE(body.children[1].modifiers.empty());
  EXPECT_TRUE(body.children[2].modifiers.empty());
}

TEST_F(DashboardViewTest, InlineShowsOnlyTheQueryCount) {
  const view::Node body = bodyOf(realEntry(123457, 700, 3), WidgetFamily::accessoryInline);
  EXPECT_EQ(outline(body),
            (std::vector<std::string>{"label:shield.fill", "text:DNS Queries: %@|123,457"}))
      << jsonOf(body);
  EXPECT_EQ(view::plainText(body, kNow), "DNS Queries: 123,457");
  // Inline gets only the background, with no accent or frame modifier.
  EXPECT_EQ(body.modifiers, std::vector<Modifier>{kClearBackground});
}

TEST_F(DashboardViewTest, OtherFamiliesSaySomethingWentWrong) {
  // Both families show a single error text, whatever numbers the entry holds.
  for (WidgetFamily family : {WidgetFamily::accessoryCircular, WidgetFamily::systemMedium}) {
    const view::Node body = bodyOf(realEntry(1, 2, 3), family);
    EXPECT_EQ(outline(body), std::vector<std::string>{"text:something_went_wrong"})
        << view::familyName(family);
  }
}

TEST_F(DashboardViewTest, SamplesAreRedactedInEveryFamilyAndRealNumbersNever) {
  // Every family is covered, including those that show only the error text.
  for (WidgetFamily family : view::kAllWidgetFamilies) {
    const std::string label(view::familyName(family));
    for (const auto& stats : {SimpleEntry::noDataSample(), SimpleEntry::placeholderSample()}) {
      const view::Node sample = bodyOf(SimpleEntry::sample(stats), family);
      EXPECT_TRUE(isRedacted(sample)) << label << " " << jsonOf(sample);
    }
    EXPECT_FALSE(isRedacted(bodyOf(realEntry(5000, 700, 3), family))) << label;
  }
}

// A server that really reports 123456 queries is not a sample: its numbers show.
TEST_F(DashboardViewTest, RealEntryWithTheSampleCountIsShownUnredacted) {
  SimpleEntry entry = realEntry(123456, 1234, 123);
  const view::Node body = bodyOf(entry, WidgetFamily::accessoryRectangular);
  EXPECT_FALSE(isRedacted(body)) << jsonOf(body);
  // Index 2 is the query count, shown as the real number.
  EXPECT_EQ(outline(body).at(2), "verbatim:123,456");

  // The same numbers marked as a sample are hidden, so the mark alone decides.
  entry.isSample = true;
  EXPECT_TRUE(isRedacted(bodyOf(entry, WidgetFamily::accessoryRectangular)));
}

// Appearance, datapoint and percentage options are all set, yet both accessory bodies must equal
// those built without them.
TEST_F(DashboardViewTest, ConfigurationOptionsChangeNothing) {
  const SimpleEntry plain = realEntry(5000, 700, 3);
  DashboardWidgetIntent options;
  options.setAppearance(WidgetAppearance::dark);
  options.setCustomiseDatapoints(true);
  options.setShowSafeBrowsing(false);
  options.setShowPercentages(true);
  SimpleEntry configured = plain;
  configured.configuration = options;
  for (WidgetFamily family : {WidgetFamily::accessoryInline, WidgetFamily::accessoryRectangular})
    EXPECT_EQ(bodyOf(configured, family), bodyOf(plain, family)) << view::familyName(family);
}

TEST_F(DashboardViewTest, NumbersFollowTheLocaleOfTexts) {
  // Switching the catalogue locale alone changes grouping; TearDown resets it afterwards.
  l10n::overrideCatalogues(std::nullopt, "de_DE.UTF-8");
  EXPECT_EQ(outline(bodyOf(realEntry(5000, 700, 3), WidgetFamily::accessoryRectangular)).at(2),
            "verbatim:5.000");
}

struct NumberCase {
  std::int64_t number;
  const char* locale;
  std::string expected;
};

// The locale is passed in directly: encoding and modifier suffixes are accepted, Indian grouping
// gives 12,34,567, French uses a narrow no-break space, and the largest int64 is grouped in full.
TEST(NumberFormatTest, GroupsByLocale) {
  const std::vector<NumberCase> cases = {
      {123456, "en_US.UTF-8", "123,456"},
      {3, "en_US", "3"},
      {-1234567, "en_US", "-1,234,567"},
      {123456, "de_DE.UTF-8@euro", "123.456"},
      {123456, "fr_FR", "123\u202f456"},
      {1234567, "hi_IN", "12,34,567"},
      {std::numeric_limits<std::int64_t>::max(), "en", "9,223,372,036,854,775,807"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(formattedInteger(c.number, c.locale), c.expected) << c.locale;
}

}  // namespace
