#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quib::platform::text {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

std::string repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(TextUtf8, DecodesWellFormedCodePointsOnly) {
  const struct {
    std::string text;
    std::optional<char32_t> value;
    std::size_t length;
  } cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE2\x82\xAC", U'\u20AC', 3},
      {"\xF0\x9F\x92\xBF", U'\U0001F4BF', 4},
      {"\xC2\x9B", U'\u009B', 2},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC0\x80", std::nullopt, 0},          // overlong NUL
      {"\xE0\x80\xAF", std::nullopt, 0},      // overlong slash
      {"\xED\xA0\x80", std::nullopt, 0},      // a surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // past U+10FFFF
      {"\xE2\x82", std::nullopt, 0},          // cut short
      {"\x80", std::nullopt, 0},              // a lone continuation byte
      {"\xFF", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeAt(c.text, 0);
    ASSERT_EQ(decoded.has_value(), c.value.has_value()) << ::testing::PrintToString(c.text);
    EXPECT_EQ(isValidUtf8(c.text), c.value.has_value()) << ::testing::PrintToString(c.text);
    if (!decoded) continue;
    EXPECT_EQ(decoded->value, *c.value);
    EXPECT_EQ(decoded->length, c.length);
  }
  EXPECT_FALSE(decodeAt("abc", 3));
  // Decoding starts where asked, and stops at the end of the view.
  EXPECT_EQ(decodeAt("a\xC3\xA9", 1)->value, U'\u00E9');
  EXPECT_FALSE(decodeAt(std::string_view("\xC3\xA9", 1), 0));
}

TEST(TextUtf8, AppendWritesWhatDecodeReads) {
  for (const char32_t cp :
       {U'\0', U'~', U'\u00E9', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string text = "x";
    append(cp, text);
    const auto decoded = decodeAt(text, 1);
    ASSERT_TRUE(decoded) << static_cast<unsigned>(cp);
    EXPECT_EQ(decoded->value, cp);
    EXPECT_EQ(decoded->length, text.size() - 1);
  }
}

// One U+FFFD per maximal ill-formed subpart: what logs, JSON and terminals
// all show for the same bytes.
TEST(TextUtf8, ReplacesEachIllFormedSubpartOnce) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"plain", "plain"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"caf\xE9!", "caf" + R + "!"},
      {"a\x80z", "a" + R + "z"},
      {"x\xE2\x82", "x" + R},      // a start that could have gone on
      {"\xF0\x9F\x98z", R + "z"},  // cut before ASCII
      {"\xF0\x9F\x98\xF0\x9F\x98\x80", R + "\xF0\x9F\x98\x80"},
      {"\xC0\xAF", R + R},                         // overlong: the lead is never valid
      {"\xE0\x80\xAF", R + R + R},                 // overlong three-byte form
      {"\xED\xA0\x80\xED\xB0\x80", repeat(R, 6)},  // a surrogate pair as UTF-8
      {"\xF4\x90\x80\x80", R + R + R + R},         // past U+10FFFF
      {"\xF5\xFF\xFE", R + R + R},
      {"\xEF\xBF\xBD", R},  // U+FFFD itself is text
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(validUtf8(in), out) << ::testing::PrintToString(in);
    EXPECT_TRUE(isValidUtf8(validUtf8(in)));
    EXPECT_EQ(isValidUtf8(in), in == out) << ::testing::PrintToString(in);
  }
}

TEST(TextUtf8, ConvertsToAndFromUtf16Strictly) {
  const std::string text = "a\xC3\xA9\xE5\xAE\xB6\xF0\x9F\x92\xBF";  // a é 家 💿
  const auto units = toUtf16(text);
  ASSERT_TRUE(units);
  EXPECT_EQ(*units, u"a\u00E9\u5BB6\U0001F4BF");
  EXPECT_EQ(fromUtf16(*units), text);
  EXPECT_EQ(toUtf16(""), u"");
  // Lengths are explicit: a NUL is a character, not the end.
  const std::string nul("a\0\xC3\xA9", 4);
  EXPECT_EQ(toUtf16(nul), std::u16string(u"a\0\u00E9", 3));
  EXPECT_EQ(fromUtf16(std::u16string(u"a\0\u00E9", 3)), nul);

  for (const std::string& bad : {std::string("\xED\xA0\x80"), std::string("\xC0\xAF"),
                                 std::string("ok\xE2\x82"), std::string("\xFF")}) {
    EXPECT_FALSE(toUtf16(bad)) << ::testing::PrintToString(bad);
  }
  for (const std::u16string& bad : {std::u16string(1, u'\xD800'), std::u16string(1, u'\xDC00'),
                                    std::u16string(u"a\xDBFF"
                                                   u"b"),
                                    std::u16string(u"\xDC00\xD800")}) {
    EXPECT_FALSE(fromUtf16(bad));
  }
}

TEST(TextColumns, CountsWhatATerminalDraws) {
  const struct {
    std::string text;
    std::size_t columns;
  } cases[] = {
      {"", 0},
      {"plain", 5},
      {"\xE5\xAE\xB6\xE5\xBA\xAD\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8", 10},  // 家庭服务器
      {"\xEF\xBC\xA1", 2},                                                   // fullwidth A
      {"\xEF\xBD\xB1", 1},                                                   // halfwidth katakana
      {"caf\xC3\xA9", 4},                                                    // é precomposed
      {"cafe\xCC\x81", 4},  // e and a combining acute
      {"\xCC\x81", 0},      // a combining mark alone
      {"a\xE2\x80\x8B"
       "b",
       2},                                                  // zero-width space
      {"\xF0\x9F\x92\xBF", 2},                              // 💿
      {"\xE2\x9D\xA4\xEF\xB8\x8F", 2},                      // ❤ with emoji presentation
      {"\xE2\x9D\xA4", 1},                                  // ❤ as text
      {"\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 2},              // a flag: two regional indicators
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 2},  // 👩‍💻 joined
      {"\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB", 2},          // 한 from conjoining jamo
      {"\xE2\x94\x80\xE2\x9B\xA8\xE2\x96\x88", 3},          // ambiguous width: narrow
      {"a\tb\nc\x7F\xC2\x9B", 3},                           // controls take none
      {"\x1B[1m\x1B[38;2;1;2;3mbold\x1B[22m", 4},           // escapes take none
      {"a\xFF"
       "b\xE2\x82",
       4},  // each ill-formed part: one U+FFFD
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columns(c.text), c.columns) << ::testing::PrintToString(c.text);
  }
}

TEST(TextColumns, FitsWholeClustersOnly) {
  const std::string home = "\xE5\xAE\xB6\xE5\xBA\xAD";  // 家庭
  const std::string accented = "e\xCC\x81";             // e + U+0301
  const struct {
    std::string text;
    std::size_t width;
    std::string fitted;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {home, 3, "\xE5\xAE\xB6"},  // the second wide character does not fit in one column
      {home, 1, ""},
      {home, 4, home},
      {accented + accented, 1, accented},  // the mark stays with its letter
      {"\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB!", 2,
       "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"},  // a joined emoji is not split
      {"\x1B[1mab", 1, "\x1B[1ma"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitColumns(c.text, c.width), c.fitted) << ::testing::PrintToString(c.text);
    EXPECT_LE(columns(fitColumns(c.text, c.width)), c.width);
  }
}

TEST(TextColumns, PadsToColumnsWithAtLeastOneBlank) {
  const std::string name = "\xE5\xAE\xB6\xE5\xBA\xAD\xE6\x9C\x8D\xE5\x8A\xA1\xE5\x99\xA8";
  EXPECT_EQ(padColumns("ab", 5), "ab   ");
  EXPECT_EQ(padColumns(name, 12), name + "  ");
  EXPECT_EQ(padColumns(name, 10), name + " ");
  EXPECT_EQ(padColumns(name, 4), name + " ");
  EXPECT_EQ(padColumns("", 0), " ");
  // Columns of a table line up whatever the script.
  for (const std::string& cell : {std::string("home"), name, std::string("cafe\xCC\x81")}) {
    EXPECT_EQ(columns(padColumns(cell, 20)), 20u) << cell;
  }
}

TEST(TextColumns, RedactsByColumns) {
  const std::string block = "\xE2\x96\x88";
  EXPECT_EQ(redacted("ab c"), block + block + " " + block);
  EXPECT_EQ(redacted("\xE5\xAE\xB6"), block + block);
  EXPECT_EQ(redacted("e\xCC\x81"), block);
  EXPECT_EQ(redacted(""), "");
}

// Texts longer than ICU's 32-bit break offsets are measured in pieces; a cut
// inside a character would count it as broken bytes.
TEST(TextColumns, MeasuresHugeTextsExactly) {
  const std::size_t count = (std::size_t{1} << 24) / 3 + 1000;  // crosses the first piece
  const std::string wide = repeat("\xE5\xAE\xB6", count);
  EXPECT_EQ(columns(wide), 2 * count);
  EXPECT_EQ(fitColumns(wide, 2 * count - 1).size(), 3 * (count - 1));
  const std::string ascii(std::size_t{40} << 20, 'x');
  EXPECT_EQ(columns(ascii), ascii.size());
  const std::string broken(std::size_t{1} << 20, '\x80');
  EXPECT_EQ(columns(broken), broken.size());
}

}  // namespace
}  // namespace quib::platform::text
