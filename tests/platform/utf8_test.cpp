/*
 * Checks the UTF-8 helpers in the utf8 namespace. decodeAt must accept only well-formed,
 * shortest-form code points up to U+10FFFF and report how many bytes each took. append must write
 * bytes that decodeAt reads back as the same value.
 */
#include "platform/utf8.hpp"

#include <gtest/gtest.h>

namespace quib::platform::utf8 {
namespace {

// Every rejected case sets length to 0, which is never compared because the loop skips to the next
// case once decoding fails.
TEST(Utf8, DecodesWellFormedCodePointsOnly) {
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
    // ASSERT_EQ returns from the whole test on a mismatch, so the remaining cases are not checked
    // after the first wrong verdict.
    ASSERT_EQ(decoded.has_value(), c.value.has_value()) << c.text;
    if (!decoded) continue;
    EXPECT_EQ(decoded->value, *c.value) << c.text;
    EXPECT_EQ(decoded->length, c.length) << c.text;
  }
  // A start equal to the text size yields no value instead of reading past the end.
  EXPECT_FALSE(decodeAt("abc", 3));
}

TEST(Utf8, AppendWritesWhatDecodeReads) {
  for (const char32_t cp :
       {U'\0', U'~', U'\u00E9', U'\u0800', U'\uFFFD', U'\U00010000', U'\U0010FFFF'}) {
    std::string text = "x";
    // Appending after "x" and decoding at offset 1 shows that append adds to the string rather
    // than replacing it, and that the reported length is exactly the bytes appended.
    append(cp, text);
    const auto decoded = decodeAt(text, 1);
    ASSERT_TRUE(decoded) << static_cast<unsigned>(cp);
    EXPECT_EQ(decoded->value, cp);
    EXPECT_EQ(decoded->length, text.size() - 1);
  }
}

}  // namespace
}  // namespace quib::platform::utf8
