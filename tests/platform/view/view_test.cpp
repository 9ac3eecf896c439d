/*
 * Tests the view tree built by the node helpers. Modifiers chain onto a Node in call order, and
 * toJson turns each kind of node into an exact JSON shape. timerString, resolvedText and plainText
 * turn nodes into what is drawn, and the environment parses widget families and operating system
 * versions. Every JSON case goes through toJson and then json::write, so the expected strings pin
 * key order and number format as well as content.
 */
#include <gtest/gtest.h>

#include "platform/json/encoder.hpp"
#include "platform/view/environment.hpp"
#include "platform/view/json.hpp"
#include "platform/view/node.hpp"
#include "platform/view/text.hpp"

namespace quib::platform::view {
namespace {

std::string json(const Node& n) {
  return json::write(toJson(n));
}

TEST(ViewTreeTest, ModifiersKeepTheirOrder) {
  // The text node itself is not a modifier, so three calls give three entries, kept in call order.
  const Node n = text("widget_enabled").font(Font::footnote).lineLimit(1).invalidatableContent();
  ASSERT_EQ(n.modifiers.size(), 3u);
  EXPECT_EQ(modifierName(n.modifiers[0]), "font");
  EXPECT_EQ(modifierName(n.modifiers[1]), "lineLimit");
  EXPECT_EQ(modifierName(n.modifiers[2]), "invalidatableContent");
  EXPECT_TRUE(n.has<modifier::InvalidatableContent>());
  EXPECT_FALSE(n.has<modifier::Redacted>());

  // A named node changes in place; the chain on a temporary returns the value.
  Node named = verbatim("x");
  named.font(Font::headline);
  named.redacted();
  EXPECT_EQ(named.modifiers.size(), 2u);
}

TEST(ViewTreeTest, JsonShapes) {
  struct Case {
    Node node;
    const char* json;
  };
  // The literal is assumed to parse; the optional is dereferenced without a check.
  const Date date = *Date::parseIso8601("2026-12-13T10:00:00Z");
  // Some fields are written only when set: spacing appears for the vstack given 1 but not for the
  // bare hstack. A button always writes "role":"none", and redacted() with no argument writes
  // "placeholder". A named colour is a string, an sRGB colour an object of components, and
  // kInfinity the string "infinity".
  const std::vector<Case> cases = {
      {text("DNS Queries: %@", {std::string("5,000")}),
       R"({"type":"text","key":"DNS Queries: %@","arguments":["5,000"]})"},
      {verbatim("Home"), R"({"type":"text","verbatim":"Home"})"},
      {timerText(date), R"({"type":"text","timer":"2026-12-13T10:00:00.000Z"})"},
      {image("timer"), R"({"type":"image","symbol":"timer"})"},
      {label(verbatim("Home"), "shield.fill").labelStyle(LabelStyle::titleOnly),
       R"({"type":"label","symbol":"shield.fill","title":{"type":"text","verbatim":"Home"},)"
       R"("modifiers":[{"labelStyle":"titleOnly"}]})"},
      {button(ActionInvocation{"ToggleProtectionAppIntent", {{"newState", false}, {"duration", 0}}},
              label(text("widget_enabled"), "shield.fill")),
       R"({"type":"button","action":{"name":"ToggleProtectionAppIntent","parameters":)"
       R"({"newState":false,"duration":0}},"role":"none","label":{"type":"label",)"
       R"("symbol":"shield.fill","title":{"type":"text","key":"widget_enabled"}}})"},
      {vstack(HorizontalAlignment::leading, 1, {spacer()})
           .foregroundColor(Color::white())
           .frame(Frame{.maxWidth = kInfinity, .alignment = Alignment::leading}),
       R"({"type":"vstack","alignment":"leading","spacing":1,"modifiers":[)"
       R"({"foregroundColor":"white"},{"frame":{"maxWidth":"infinity","alignment":"leading"}}],)"
       R"("children":[{"type":"spacer"}]})"},
      {hstack({}).containerBackground(shape(ShapeKind::rectangle, Fill::gradientOf(Color::red()))),
       R"({"type":"hstack","alignment":"center","modifiers":[{"containerBackground":{"content":)"
       R"({"type":"shape","shape":"rectangle","fill":{"color":"red","gradient":true}},)"
       R"("alignment":"center"}}],"children":[]})"},
      {shape(ShapeKind::circle, Fill::solid(Color::sRGB(0.5, 0.25, 1, 0.5))),
       R"({"type":"shape","shape":"circle","fill":{"color":{"red":0.5,"green":0.25,"blue":1,)"
       R"("opacity":0.5},"gradient":false}})"},
      {empty().padding(Edges::top, 3).redacted(),
       R"({"type":"empty","modifiers":[{"padding":{"edges":"top","points":3}},)"
       R"({"redacted":"placeholder"}]})"},
  };
  // Comparison is on the whole string, so any change in key order or number spelling fails.
  for (const auto& c : cases) EXPECT_EQ(json(c.node), c.json);
}

// Before the target the remaining time rounds up (0.2 s left shows "0:01"); after it the elapsed
// time rounds down (0.9 s shows "0:00"). Hours appear from 3600 s on, so 3599.5 s left rounds up
// to "1:00:00". For example, now = 875 leaves 125 s, which is "2:05".
TEST(ViewTextTest, TimerCountsDownThenUp) {
  const Date target{1000};
  struct Case {
    double now;
    const char* text;
  };
  for (const auto& c : std::initializer_list<Case>{{1000 - 125, "2:05"},
                                                   {1000 - 0.2, "0:01"},
                                                   {1000, "0:00"},
                                                   {1000.9, "0:00"},
                                                   {1000 + 61, "1:01"},
                                                   {1000 - 3600, "1:00:00"},
                                                   {1000 - 3599.5, "1:00:00"},
                                                   {1000 + 36000, "10:00:00"}}) {
    EXPECT_EQ(timerString(target, Date{c.now}), c.text) << c.now;
  }
}

TEST(ViewTextTest, ResolvesEachKindOfText) {
  const Date now{0};
  // Verbatim text is drawn as written; its "%@" is not treated as a placeholder.
  EXPECT_EQ(resolvedText(verbatim("%@ stays").text, now), "%@ stays");
  // Without a translation the key itself is the pattern.
  EXPECT_EQ(resolvedText(text("no_such_key_%@", {std::string("x")}).text, now), "no_such_key_x");
  EXPECT_EQ(resolvedText(text("no_such_count_%lld", {std::int64_t{5}}).text, now),
            "no_such_count_5");
  // plainText of a label is its title; an image has no text and gives "".
  EXPECT_EQ(plainText(label(verbatim("Home"), "shield.fill"), now), "Home");
  EXPECT_EQ(plainText(image("timer"), now), "");
}

TEST(EnvironmentTest, FamiliesAndVersions) {
  for (const auto f : kAllWidgetFamilies) EXPECT_EQ(familyNamed(familyName(f)), f);
  // Family lookup is case-sensitive, and the empty text matches nothing.
  EXPECT_FALSE(familyNamed("AccessoryCircular"));
  EXPECT_FALSE(familyNamed(""));

  struct Case {
    const char* text;
    std::optional<OperatingSystemVersion> version;
  };
  // One to three dot-separated unsigned numbers are accepted, with missing parts read as 0. Empty
  // parts, a fourth part, words and a sign are refused.
  for (const auto& c : std::initializer_list<Case>{{"11", OperatingSystemVersion{11, 0, 0}},
                                                   {"10.3", OperatingSystemVersion{10, 3, 0}},
                                                   {"11.0.1", OperatingSystemVersion{11, 0, 1}},
                                                   {"", std::nullopt},
                                                   {"11.", std::nullopt},
                                                   {".1", std::nullopt},
                                                   {"11.0.0.1", std::nullopt},
                                                   {"eleven", std::nullopt},
                                                   {"-1.0", std::nullopt}}) {
    EXPECT_EQ(OperatingSystemVersion::parse(c.text), c.version) << c.text;
  }
  // A default-built version orders after 10.9.9, and the default environment writes its version as
  // "11.0".
  EXPECT_LT((OperatingSystemVersion{10, 9, 9}), OperatingSystemVersion{});
  EXPECT_EQ(Environment{}.osVersion.text(), "11.0");
}

}  // namespace
}  // namespace quib::platform::view
