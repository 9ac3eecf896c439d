/*
 * Checks the debug log: how debugQuoted escapes text, how CapturedLines scopes take lines away
 * from the installed sink, and how discardAll and setSink turn logging off and on. Tests that
 * install a sink end with setSink(nullptr), so no lambda holding a local vector outlives its test.
 */
#include "platform/log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace quib::platform::log {
namespace {

using ::testing::ElementsAre;

TEST(Log, DebugQuotedEscapes) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"back\\slash", R"("back\\slash")"},
      {"a\nb\rc\td", R"("a\nb\rc\td")"},
      {std::string("nul\0", 4), R"("nul\0")"},
      {"esc\x1B[0m", R"("esc\u{1B}[0m")"},
      {"\x01\x1F\x7F", R"("\u{1}\u{1F}\u{7F}")"},
      {"caf\xC3\xA9 \xF0\x9F\x92\xBF", "\"caf\xC3\xA9 \xF0\x9F\x92\xBF\""},
      {"it's", R"("it's")"},
      // C1 controls (CSI, OSC) and the letters around them.
      {"\xC2\x9B"
       "2J\xC2\x9D"
       "0;x\xC2\x80",
       R"("\u{9B}2J\u{9D}0;x\u{80}")"},
      // Bytes that are not UTF-8 arrive as U+FFFD, never raw.
      {"\xC2\xA0\xC2\x7F\xC2",
       "\"\xC2\xA0\xEF\xBF\xBD"
       R"(\u{7F})"
       "\xEF\xBF\xBD\""},
      {"lone \x9B"
       "2J",
       "\"lone \xEF\xBF\xBD"
       "2J\""},
  };
  for (const auto& c : cases) EXPECT_EQ(debugQuoted(c.text), c.expected);
}

TEST(Log, CapturedLinesCollectAndNest) {
  std::vector<std::string> outside;
  setSink([&outside](std::string_view line) { outside.emplace_back(line); });
  {
    CapturedLines outer;
    debugPrint("one");
    {
      // The innermost live capture takes each line, so "two" reaches only inner and not outer.
      // Once both captures end, lines go to the installed sink again.
      CapturedLines inner;
      debugPrint("two");
      EXPECT_THAT(inner.lines(), ElementsAre("two"));
    }
    debugPrint("three");
    EXPECT_THAT(outer.lines(), ElementsAre("one", "three"));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
  }
  debugPrint("four");
  setSink(nullptr);
  EXPECT_THAT(outside, ElementsAre("four"));
}

TEST(Log, DiscardedLinesReachNoSinkUntilOneIsSet) {
  std::vector<std::string> outside;
  discardAll();
  EXPECT_FALSE(isEnabled());
  debugPrint("dropped");
  {
    // A capture inside sees its lines and leaves the log off again.
    CapturedLines captured;
    EXPECT_TRUE(isEnabled());
    debugPrint("captured");
    EXPECT_THAT(captured.lines(), ElementsAre("captured"));
  }
  EXPECT_FALSE(isEnabled());
  debugPrint("dropped too");
  setSink([&outside](std::string_view line) { outside.emplace_back(line); });
  EXPECT_TRUE(isEnabled());
  debugPrint("kept");
  setSink(nullptr);
  EXPECT_THAT(outside, ElementsAre("kept"));
}

// Four threads of 250 lines give 1000, so the capture collects lines printed on other threads too,
// not only on its own.
TEST(Log, CapturedLinesTakeEveryThread) {
  CapturedLines captured;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 250; ++i) debugPrint("line");
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(captured.lines().size(), 1000u);
}

}  // namespace
}  // namespace quib::platform::log
