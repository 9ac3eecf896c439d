/*
 * Checks three consumers of a widget view tree: the text renderer, the HTML renderer and the
 * action runner. The text renderer lays nodes out as fixed-width terminal lines or as a titled
 * box, and the HTML renderer produces escaped markup with data attributes for timers and button
 * actions. The action runner collects button actions from a tree and refuses to perform them.
 * Symbol names map to a terminal glyph and an HTML icon name, with a placeholder for unknown
 * names. In the text options, true turns on terminal colour codes, kNow is the date timers count
 * from, and 10 cuts lines to ten columns.
 */
#include <gtest/gtest.h>

#include "host/action_runner.hpp"
#include "host/html_renderer.hpp"
#include "host/symbols.hpp"
#include "host/text_renderer.hpp"

namespace quib::host {
namespace {

using namespace platform::view;
using platform::Date;

// A fixed date, so timer texts depend only on the offsets added to it.
const Date kNow{800000000};

// Button actions are compared by equality, so the same call builds both the tree's action and the
// expected one.
ActionInvocation toggle(bool newState) {
  return ActionInvocation{"ToggleProtectionAppIntent", {{"newState", newState}, {"duration", 0}}};
}

// The shape of the toggle widget's rectangular form, paused.
Node pausedRectangular() {
  // The timer targets 125 seconds after kNow, which renders as 2:05.
  return hstack({vstack(HorizontalAlignment::leading, 1,
                        {label(verbatim("Home server"), "shield.slash.fill")
                             .labelStyle(LabelStyle::titleOnly)
                             .font(Font::headline)
                             .lineLimit(1),
                         text("widget_disabled").font(Font::footnote),
                         label(timerText(kNow.addingSeconds(125)), "timer").padding(Edges::top, 3)})
                     .foregroundColor(Color::white())
                     .frame(Frame{.maxWidth = kInfinity, .alignment = Alignment::leading}),
                 spacer(),
                 button(toggle(true), label(text("widget_enable"), "power"))
                     .labelStyle(LabelStyle::iconOnly)
                     .buttonBorderShape(ButtonBorderShape::circle)})
      .containerBackground(shape(ShapeKind::rectangle, Fill::gradientOf(Color::red())));
}

TEST(TextRendererTest, DrawsAStateWithItsCountdownAndButton) {
  const auto lines =
      renderTextLines(pausedRectangular(), WidgetFamily::accessoryRectangular, {false, kNow, 0});
  // The headline row, the footnote row and the timer row, with the button on the middle one.
  ASSERT_EQ(lines.size(), 3u);
  const int width = familyTextWidth(WidgetFamily::accessoryRectangular);
  // Text on the left (the state key drawn in its English text), the button pushed to the
  // right edge by the spacer.
  EXPECT_EQ(lines[0].rfind("Home server", 0), 0u);
  // The button's glyph ends the middle row exactly, pushed there by the spacer.
  EXPECT_EQ(lines[1].find("(\u23FB)"), lines[1].size() - std::string("(\u23FB)").size());
  // The key widget_disabled is drawn as its English text, Disabled.
  EXPECT_EQ(lines[1].rfind("Disabled", 0), 0u);
  EXPECT_EQ(lines[2].rfind("\u23F2 2:05", 0), 0u);
  // Every row is padded to the family's full width.
  for (const auto& l : lines) EXPECT_EQ(displayWidth(l), width) << l;
  // With colour off, no escape byte appears.
  EXPECT_EQ(lines[0].find('\x1b'), std::string::npos);
}

TEST(TextRendererTest, TimersCountDownThenUp) {
  struct Case {
    double offset;
    const char* text;
  };
  // Countdowns round up (0.4 seconds shows 0:01), past targets count up (-61 shows 1:01), and an
  // hour or more adds a field (-3725 is 1 h 2 min 5 s, so 1:02:05).
  for (const auto& c : std::initializer_list<Case>{{125, "2:05"},
                                                   {0.4, "0:01"},
                                                   {0, "0:00"},
                                                   {-61, "1:01"},
                                                   {3600, "1:00:00"},
                                                   {-3725, "1:02:05"}}) {
    const auto lines = renderTextLines(timerText(kNow.addingSeconds(c.offset)),
                                       WidgetFamily::accessoryInline, {false, kNow, 0});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], c.text) << c.offset;
  }
}

TEST(TextRendererTest, RedactedContentShowsAsBlocks) {
  const Node view = vstack(HorizontalAlignment::leading, std::nullopt,
                           {label(verbatim("123,456"), "shield.fill"), verbatim("a b")})
                        .redacted();
  const auto lines = renderTextLines(view, WidgetFamily::accessoryRectangular, {false, kNow, 0});
  ASSERT_EQ(lines.size(), 2u);
  // Each character becomes one block and spaces stay: the label's icon gives one block, and the
  // seven characters of 123,456 give seven.
  EXPECT_EQ(lines[0], "\u2588 \u2588\u2588\u2588\u2588\u2588\u2588\u2588");
  EXPECT_EQ(lines[1], "\u2588 \u2588");
}

TEST(TextRendererTest, LongLinesEndInAnEllipsis) {
  const auto lines = renderTextLines(verbatim("A very long instance name indeed"),
                                     WidgetFamily::accessoryInline, {false, kNow, 10});
  ASSERT_EQ(lines.size(), 1u);
  // With a limit of 10, nine characters and the ellipsis fill the ten columns.
  EXPECT_EQ(lines[0], "A very lo\u2026");
}

// Wide characters take two columns and marks none: the box stays square and
// a cut never falls inside a character.
TEST(TextRendererTest, WideAndCombiningTextKeepsTheBoxSquare) {
  const std::string home = "\u5BB6\u5EAD\u670D\u52A1\u5668";  // 家庭服务器
  const Node view =
      vstack(HorizontalAlignment::leading, std::nullopt,
             {hstack({verbatim(home), spacer(), verbatim("ok")}), verbatim("cafe\u0301 \U0001F4BF"),
              verbatim(home + home + home + home)});
  const int width = familyTextWidth(WidgetFamily::accessoryRectangular);
  const auto lines = renderTextLines(view, WidgetFamily::accessoryRectangular, {false, kNow, 0});
  ASSERT_EQ(lines.size(), 3u);
  // The five wide characters take 10 columns and ok takes 2, so the spacer fills width minus 12
  // with spaces.
  EXPECT_EQ(lines[0], home + std::string(static_cast<std::size_t>(width - 10 - 2), ' ') + "ok");
  // The combining accent takes no column, and the line fits, so it comes out unchanged.
  EXPECT_EQ(lines[1], "cafe\u0301 \U0001F4BF");
  // 30 columns: fourteen wide characters and the ellipsis; a fifteenth would not fit.
  EXPECT_EQ(lines[2], (home + home + home).substr(0, 14 * 3) + "\u2026");

  const auto box = renderTextBox(view, WidgetFamily::accessoryRectangular, "t", {false, kNow, 0});
  // Skips the title row; each row after it must be the content width plus four columns of frame.
  std::size_t start = box.find('\n') + 1;  // below the title
  while (start < box.size()) {
    const auto end = box.find('\n', start);
    EXPECT_EQ(displayWidth(box.substr(start, end - start)), width + 4) << box;
    start = end + 1;
  }
}

TEST(TextRendererTest, RedactedWideTextKeepsItsWidth) {
  const auto lines = renderTextLines(verbatim("\u5BB6 a").redacted(), WidgetFamily::accessoryInline,
                                     {false, kNow, 0});
  ASSERT_EQ(lines.size(), 1u);
  // The wide character becomes two blocks, so the redacted text keeps its three columns.
  EXPECT_EQ(lines[0], "\u2588\u2588 \u2588");
}

TEST(TextRendererTest, ControlCharactersNeverReachTheTerminal) {
  const auto lines = renderTextLines(verbatim("Home\x1b]0;owned\x07\u009b2J\tX"),
                                     WidgetFamily::accessoryInline, {true, kNow, 0});
  ASSERT_EQ(lines.size(), 1u);
  // The escape byte, the bell, the two-byte C1 character and the tab each become one question
  // mark, even with colour on.
  EXPECT_EQ(lines[0], "Home?]0;owned??2J?X");
}

TEST(TextRendererTest, ColoursOnlyWhenAsked) {
  const auto box =
      renderTextBox(pausedRectangular(), WidgetFamily::accessoryRectangular, "t", {true, kNow, 0});
  // The colour codes appear only in this box; the plain one below has none.
  EXPECT_NE(box.find("\x1b[41m"), std::string::npos);  // the red background
  EXPECT_NE(box.find("\x1b[37m"), std::string::npos);  // white text
  EXPECT_NE(box.find("\x1b[1m"), std::string::npos);   // the headline
  const auto plain =
      renderTextBox(pausedRectangular(), WidgetFamily::accessoryRectangular, "t", {false, kNow, 0});
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
}

TEST(TextRendererTest, CircularContentIsCentred) {
  const Node view = button(toggle(false), label(text("widget_enabled"), "shield.fill"))
                        .labelStyle(LabelStyle::iconOnly)
                        .buttonBorderShape(ButtonBorderShape::circle);
  const auto box = renderTextBox(view, WidgetFamily::accessoryCircular, "title", {false, kNow, 0});
  // The icon-only circular button is centred between the frame's sides with four spaces on each
  // side.
  EXPECT_NE(box.find("\u2502    (\u26E8)    \u2502"), std::string::npos) << box;
}

TEST(SymbolsTest, UnknownNamesDrawAPlaceholder) {
  // Unknown names give the placeholder glyph in the terminal and the placeholder icon in HTML.
  EXPECT_EQ(terminalGlyph("no.such.symbol"), kPlaceholderGlyph);
  EXPECT_EQ(htmlIconName("no.such.symbol"), kPlaceholderIcon);
  for (const char* name :
       {"shield.fill", "shield.slash.fill", "wifi.exclamationmark", "timer", "power",
        "externaldrive", "list.bullet.rectangle.portrait.fill", "safari"}) {
    EXPECT_TRUE(isKnownSymbol(name)) << name;
    // Each known glyph is one column wide, which the width checks above rely on.
    EXPECT_EQ(displayWidth(terminalGlyph(name)), 1) << name;
  }
  const auto lines =
      renderTextLines(image("no.such.symbol"), WidgetFamily::accessoryInline, {false, kNow, 0});
  EXPECT_EQ(lines.at(0), kPlaceholderGlyph);
}

TEST(HtmlRendererTest, EscapesTextAndCarriesTheAction) {
  const Node view = vstack({verbatim("<b>\"Tom's\" & co</b>"),
                            button(toggle(true), label(text("widget_enable"), "power"))});
  const auto html = renderHtml(view, kNow);
  // All five special characters are escaped, so no raw tag from the text survives.
  EXPECT_NE(html.find("&lt;b&gt;&quot;Tom&#39;s&quot; &amp; co&lt;/b&gt;"), std::string::npos);
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  EXPECT_NE(html.find("data-action=\"ToggleProtectionAppIntent\""), std::string::npos);
  // The parameters are written as JSON in their given order and then escaped for the attribute.
  EXPECT_NE(html.find("data-parameters=\"{&quot;newState&quot;:true,&quot;duration&quot;:0}\""),
            std::string::npos);
  EXPECT_NE(html.find("q-icon-power"), std::string::npos);
}

TEST(HtmlRendererTest, BytesThatAreNotUtf8NeverReachThePage) {
  const auto html = renderHtml(verbatim("a\xFF<\xE2\x82"), kNow);
  // Stray and truncated bytes each become a replacement character, and escaping still applies
  // around them.
  EXPECT_NE(html.find("a\uFFFD&lt;\uFFFD"), std::string::npos) << html;
  // Invalid sequences are replaced and the quote after them is still escaped.
  EXPECT_EQ(htmlEscape("\xC0\xAF\xED\xA0\x80\"x"), "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD&quot;x");
}

TEST(HtmlRendererTest, RedactionKeepsTheNumbersOutOfThePage) {
  const auto html = renderHtml(vstack({verbatim("123,456")}).redacted(), kNow);
  // Redaction takes the digits out of the markup itself rather than only hiding them.
  EXPECT_EQ(html.find("123"), std::string::npos);
  EXPECT_NE(html.find("q-redacted"), std::string::npos);
}

TEST(HtmlRendererTest, TimersCarryTheirTarget) {
  const auto target = kNow.addingSeconds(65);
  const auto html = renderHtml(timerText(target), kNow);
  // The target goes into the attribute in ISO 8601, and the first text is 1:05, from 65 seconds.
  EXPECT_NE(html.find("data-timer-target=\"" + target.iso8601() + "\""), std::string::npos);
  EXPECT_NE(html.find(">1:05<"), std::string::npos);
}

TEST(HtmlRendererTest, PaletteColoursAndGradients) {
  const auto html =
      renderHtml(shape(ShapeKind::rectangle,
                       Fill::solid(Color::sRGB(103 / 255.0, 187 / 255.0, 112 / 255.0, 0.5))),
                 kNow);
  // Fractions are scaled back to 0–255 components and the alpha is kept as given.
  EXPECT_NE(html.find("rgba(103, 187, 112, 0.5)"), std::string::npos);
  const auto gradient =
      renderHtml(shape(ShapeKind::rectangle, Fill::gradientOf(Color::green())), kNow);
  // A palette colour is written as a CSS variable, and the gradient starts from it.
  EXPECT_NE(gradient.find("linear-gradient(180deg, var(--q-green)"), std::string::npos);
}

TEST(ActionRunnerTest, ATapIsReportedAsNotYetAvailable) {
  // The paused view holds exactly one button, the enable toggle.
  const auto actions = buttonActions(pausedRectangular());
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0], toggle(true));
  UnavailableActionRunner runner;
  try {
    // perform throws ActionUnavailableError, whose message names the action and says nothing was
    // changed.
    runner.perform(actions[0]);
    FAIL() << "the tap was not refused";
  } catch (const ActionUnavailableError& e) {
    EXPECT_STREQ(e.what(),
                 "the action \"ToggleProtectionAppIntent\" is not yet available in this host; "
                 "nothing was changed");
  }
}

}  // namespace
}  // namespace quib::host
