/*
 * Tests how hex text becomes a colour, along with the fixed and scheme-dependent palette colours.
 * hexComponents picks a rule by the trimmed character count and yields 0–255 components, and
 * colorFromHex divides them by 255 into an sRGB colour. The fixed palette functions are checked
 * against their components. The scheme colours are checked against an integer setting stored in
 * the app group suite, with a TempHome for each test.
 */
#include "widgets/palette.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"
#include "server/app_group.hpp"
#include "support/temp_home.hpp"

namespace {

namespace view = quib::platform::view;
namespace palette = quib::widgets::palette;
using quib::platform::plist::Value;
using quib::widgets::colorFromHex;
using quib::widgets::HexComponents;
using quib::widgets::hexComponents;

// The name becomes the parameterised test's name and is what PrintTo shows.
struct HexCase {
  const char* name;
  std::string text;
  HexComponents expected;  // red, green, blue, opacity
};

// Prints only the name, so a failure names its case without printing the text.
void PrintTo(const HexCase& c, std::ostream* os) {
  *os << c.name;
}

class HexRuleTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexRuleTest, SplitsByTrimmedLength) {
  EXPECT_EQ(hexComponents(GetParam().text), GetParam().expected) << GetParam().text;
}

// Six digits are RRGGBB; three digits are each multiplied by 17, e.g. A gives 170; eight digits
// put opacity first, so 80 gives 128; any other length gives {1, 1, 0, 1}. Parsing stops at the
// first non-hex character, while the length still picks the rule: "12G456" reads 0x12 by the
// six-digit rule, all in blue. "AB" plus a combining accent on e is three characters and reads
// ABE, giving 170, 187 and 14×17 = 238.
INSTANTIATE_TEST_SUITE_P(
    Texts, HexRuleTest,
    ::testing::Values(HexCase{"SixWithHash", "#67BB70", {103, 187, 112, 255}},
                      HexCase{"SixLowerCase", "cd201f", {205, 32, 31, 255}},
                      HexCase{"ThreeDigitsTimesSeventeen", "ABC", {170, 187, 204, 255}},
                      HexCase{"EightIsOpacityFirst", "80FF0000", {255, 0, 0, 128}},
                      HexCase{"FiveIsTheFallback", "#12345", {1, 1, 0, 1}},
                      HexCase{"EmptyIsTheFallback", "", {1, 1, 0, 1}},
                      HexCase{"OnlyPunctuationIsTheFallback", "#-#", {1, 1, 0, 1}},
                      // Both ends trimmed of anything but letters and digits; the inside stays.
                      HexCase{"TrimmedBothEnds", "  #FF8000;\n", {255, 128, 0, 255}},
                      // The length counts characters, not digits read: "12G456" reads 0x12 only.
                      HexCase{"StopsAtNonHexDigitButKeepsLength", "12G456", {0, 0, 0x12, 255}},
                      HexCase{"NoLeadingDigitReadsZero", "XYZ", {0, 0, 0, 255}},
                      HexCase{"InnerPunctuationCounts", "#FF-FF", {1, 1, 0, 1}},
                      // A letter outside ASCII is a letter: it is kept and counted once; an
                      // accent joined to its letter does not count apart.
                      HexCase{
                          "NonAsciiLetterCountsAsOneCharacter", "#AB\xC3\xA9", {0, 170, 187, 255}},
                      HexCase{"CombiningAccentJoinsItsLetter",
                              "AB"
                              "e\xCC\x81",
                              {170, 187, 238, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HexRuleTest, ComponentsAreDividedBy255) {
  // Opacity 0x80 becomes 128/255 once divided.
  EXPECT_EQ(colorFromHex("80FF0000"), view::Color::sRGB(1.0, 0.0, 0.0, 128 / 255.0));
  // The fallback divided by 255 gives 1/255 for red, green and opacity, and 0 for blue.
  EXPECT_EQ(colorFromHex("#12345"), view::Color::sRGB(1 / 255.0, 1 / 255.0, 0, 1 / 255.0));
}

struct FixedCase {
  const char* name;
  // The palette colours are functions, so the case holds a callable and calls it when the test
  // runs.
  std::function<view::Color()> color;
  HexComponents expected;
};

void PrintTo(const FixedCase& c, std::ostream* os) {
  *os << c.name;
}

class FixedColourTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedColourTest, OpaqueSRGBFromItsText) {
  const auto& c = GetParam().expected;
  // Each fixed colour is opaque, so opacity is 1.0 whatever the expected opacity field says.
  EXPECT_EQ(GetParam().color(),
            view::Color::sRGB(c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0));
}

INSTANTIATE_TEST_SUITE_P(
    Palette, FixedColourTest,
    ::testing::Values(FixedCase{"orrinetBlue", palette::orrinetBlue, {70, 127, 207, 255}},
                      FixedCase{"orrinetRed", palette::orrinetRed, {205, 32, 31, 255}},
                      FixedCase{"orrinetGreen", palette::orrinetGreen, {94, 186, 0, 255}},
                      FixedCase{"orrinetYellow", palette::orrinetYellow, {241, 196, 15, 255}},
                      FixedCase{"pastelBlue", palette::pastelBlue, {72, 219, 251, 255}},
                      FixedCase{"pastelRed", palette::pastelRed, {255, 107, 107, 255}},
                      FixedCase{"pastelGreen", palette::pastelGreen, {29, 209, 161, 255}},
                      FixedCase{"pastelYellow", palette::pastelYellow, {254, 202, 87, 255}},
                      FixedCase{"appIconGreen", palette::appIconGreen, {103, 187, 112, 255}}),
    [](const auto& info) { return std::string(info.param.name); });

// The scheme-dependent colours read "design-appcolorscheme" from the shared
// suite on every call.
class SchemeColourTest : public ::testing::Test {
 protected:
  void storeSetting(std::optional<Value> value) {
    quib::platform::Suite::open(quib::server::kAppGroupSuiteName)
        ->set("design-appcolorscheme", value);
  }

  quib::testing::TempHome home;
};

struct SchemeExpectation {
  std::optional<Value> stored;
  view::Color blue, red, green, yellow;
};

// Value 1 selects the brand set and 2 the pastel set, both given here as hex text equal to the
// fixed palette cases. Zero, 3, -1, no value, or a string all give the system colours.
TEST_F(SchemeColourTest, SettingPicksBrandPastelOrSystemColours) {
  const view::Color system[] = {view::Color::blue(), view::Color::red(), view::Color::green(),
                                view::Color::yellow()};
  const std::vector<SchemeExpectation> cases = {
      {Value(1), colorFromHex("#467FCF"), colorFromHex("#CD201F"), colorFromHex("#5EBA00"),
       colorFromHex("#F1C40F")},
      {Value(2), colorFromHex("#48DBFB"), colorFromHex("#FF6B6B"), colorFromHex("#1DD1A1"),
       colorFromHex("#FECA57")},
      {Value(0), system[0], system[1], system[2], system[3]},
      {Value(3), system[0], system[1], system[2], system[3]},
      {Value(-1), system[0], system[1], system[2], system[3]},
      {std::nullopt, system[0], system[1], system[2], system[3]},
      // Not an integer: the setting's default 0 applies.
      {Value("2"), system[0], system[1], system[2], system[3]},
  };
  for (const auto& c : cases) {
    storeSetting(c.stored);
    // Labels each failure with the stored value, or says nothing was stored.
    const std::string label = c.stored ? c.stored->debugDescription() : "nothing stored";
    EXPECT_EQ(palette::colorSchemeBlue(), c.blue) << label;
    EXPECT_EQ(palette::colorSchemeRed(), c.red) << label;
    EXPECT_EQ(palette::colorSchemeGreen(), c.green) << label;
    EXPECT_EQ(palette::colorSchemeYellow(), c.yellow) << label;
  }
}

// Two stores in a row, each read at once, show that the colour is not cached between calls.
TEST_F(SchemeColourTest, ChangeIsSeenAtTheNextCall) {
  storeSetting(Value(2));
  EXPECT_EQ(palette::colorSchemeGreen(), colorFromHex("#1DD1A1"));
  storeSetting(Value(0));
  EXPECT_EQ(palette::colorSchemeGreen(), view::Color::green());
}

}  // namespace
