#include "platform/terminal_text.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

namespace {

using quib::platform::terminalJson;
using quib::platform::terminalText;

TEST(TerminalText, ControlsAndBrokenUtf8NeverPass) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain text", "plain text"},
      {"caf\xC3\xA9 \xE2\x9B\xA8 \xF0\x9F\x92\xBF", "caf\xC3\xA9 \xE2\x9B\xA8 \xF0\x9F\x92\xBF"},
      // Title change, screen clear, clipboard write.
      {"a\x1B]0;pwned\x07z", "a?]0;pwned?z"},
      {"\x1B[2J", "?[2J"},
      {"\x1B]52;c;aGk=\x1B\\", "?]52;c;aGk=?\\"},
      {"line\nbreak\ttab\rret", "line?break?tab?ret"},
      {std::string("nul\0x", 5), "nul?x"},
      {"del\x7F", "del?"},
      // C1 controls as UTF-8 (CSI, OSC, NEL) and U+00A0 just past them.
      {"\xC2\x9B"
       "2J \xC2\x9D \xC2\x85 \xC2\xA0",
       "?2J ? ? \xC2\xA0"},
      // Bytes that are not UTF-8: a lone 8-bit CSI, a lone continuation,
      // an overlong ESC, a surrogate, past U+10FFFF, a cut sequence.
      {"\x9B"
       "2J",
       fffd + "2J"},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC0\x9B", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      {"\xE2\x9B", fffd},
      {"\xE2\x9Bx", fffd + "x"},
      {"\xF0\x9F\x92", fffd},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(terminalText(in), expected) << ::testing::PrintToString(in);
  }
}

// Where no placeholder is wanted the controls go altogether; broken bytes
// are still shown as what they are.
TEST(TerminalText, PlainTextLeavesControlsOut) {
  const std::string fffd = "\xEF\xBF\xBD";
  const std::pair<std::string, std::string> cases[] = {
      {"caf\xC3\xA9 \xF0\x9F\x92\xBF", "caf\xC3\xA9 \xF0\x9F\x92\xBF"},
      {"a\x1B]0;pwned\x07z", "a]0;pwnedz"},
      {"line\nbreak\ttab", "linebreaktab"},
      {std::string("nul\0x\x7F", 6), "nulx"},
      {"\xC2\x9B"
       "2J \xC2\x85\xC2\xA0",
       "2J \xC2\xA0"},
      {"\x9B"
       "2J",
       fffd + "2J"},
      {"\xE2\x9Bx", fffd + "x"},
  };
  for (const auto& [in, expected] : cases) {
    EXPECT_EQ(quib::platform::text::withoutControls(in), expected) << ::testing::PrintToString(in);
  }
}

TEST(TerminalText, JsonKeepsItsValueAndLayout) {
  boost::json::object o;
  o["name"] = "a\x1B[2J\x7F\xC2\x9B\xC2\xA0z";
  o["list"] = boost::json::array{1, "x"};
  // What a JSON writer leaves raw: DEL and C1 inside strings, blanks and line
  // breaks between tokens.
  const std::string written =
      "{\n  \"name\": \"a\\u001b[2J\x7F\xC2\x9B\xC2\xA0z\",\n"
      "  \"list\": [1, \"x\"]\n}";
  const auto safe = terminalJson(written);
  EXPECT_EQ(safe,
            "{\n  \"name\": \"a\\u001b[2J\\u007f\\u009b\xC2\xA0z\",\n"
            "  \"list\": [1, \"x\"]\n}");
  EXPECT_EQ(boost::json::parse(safe), o);
  EXPECT_EQ(terminalText(safe).find('\x1B'), std::string::npos);
  // Not UTF-8: no JSON text may hold it, and no terminal should see it.
  EXPECT_EQ(terminalJson("\"\x9B\""), "\"\xEF\xBF\xBD\"");
  EXPECT_EQ(terminalJson(std::string("\"\0\"", 3)), "\"\\u0000\"");
}

}  // namespace
