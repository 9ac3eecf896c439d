/*
 * Tests the JSON writer, which turns a boost::json value into text, with options for sorted keys,
 * escaped slashes and pretty printing. Member order is kept as parsed unless sorting is asked for.
 * Numbers come out in shortest round-trip form, and non-finite doubles make write throw
 * EncodingError.
 */
#include "platform/json/encoder.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <limits>

namespace quib::platform::json {
namespace {

boost::json::value parsed(std::string_view text) { return boost::json::parse(text); }

// Sorting compares bytes, so upper-case "B" comes before lower case and the non-ASCII key comes
// last. Objects nested inside arrays are sorted too.
TEST(JsonEncoder, KeepsMemberOrderUnlessSorted) {
  const auto doc = parsed(R"({"b":{"d":1,"c":2},"a":[{"z":1,"y":2}],"B":0,"é":3})");
  EXPECT_EQ(write(doc), R"({"b":{"d":1,"c":2},"a":[{"z":1,"y":2}],"B":0,"é":3})");
  EXPECT_EQ(write(doc, {.sortedKeys = true}), R"({"B":0,"a":[{"y":2,"z":1}],"b":{"c":2,"d":1},"é":3})");
}

TEST(JsonEncoder, EscapesStrings) {
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"plain", R"("plain")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\0\x01\x1F", 3), R"("\u0000\u0001\u001f")"},
      {"\x7F", "\"\x7F\""},
      {"caf\xC3\xA9 \xE2\x98\x83", "\"caf\xC3\xA9 \xE2\x98\x83\""},
      {"http://a/b", R"("http://a/b")"},
  };
  for (const auto& c : cases) EXPECT_EQ(write(boost::json::value(c.text)), c.expected);
  EXPECT_EQ(write(boost::json::value("http://a/b"), {.escapeSlashes = true}), R"("http:\/\/a\/b")");
  EXPECT_EQ(write(parsed(R"({"a/b":1})"), {.escapeSlashes = true}), R"({"a\/b":1})");
}

// formatNumber drops a trailing ".0" and writes exponents with a sign and at least two digits
// (1e-07). Each output parses back to the same double, and 64-bit integer extremes print exactly.
TEST(JsonEncoder, NumbersInShortestForm) {
  const struct {
    double value;
    const char* expected;
  } cases[] = {
      {2.5, "2.5"},       {0.1, "0.1"},          {5.0, "5"},       {-0.5, "-0.5"},
      {1e20, "1e+20"},    {1e-7, "1e-07"},       {123456.789, "123456.789"},
      {1.0 / 3, "0.3333333333333333"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatNumber(c.value), c.expected);
    EXPECT_EQ(write(boost::json::value(c.value)), c.expected);
    EXPECT_EQ(boost::json::parse(write(boost::json::value(c.value))).to_number<double>(), c.value);
  }
  EXPECT_EQ(write(boost::json::value(std::numeric_limits<std::int64_t>::min())),
            "-9223372036854775808");
  EXPECT_EQ(write(boost::json::value(std::numeric_limits<std::uint64_t>::max())),
            "18446744073709551615");
}

// One bad value nested inside an array is enough to make the whole write throw.
TEST(JsonEncoder, RefusesNonFiniteNumbers) {
  for (const double x : {std::numeric_limits<double>::quiet_NaN(),
                         std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
    boost::json::object doc{{"ok", 1.5}, {"bad", boost::json::array{x}}};
    EXPECT_THROW(write(doc), EncodingError);
  }
}

TEST(JsonEncoder, WritesEveryKindAndReadsBack) {
  const auto doc = parsed(R"({"n":null,"t":true,"f":false,"i":-3,"d":2.5,"s":"x","a":[],"o":{},
                              "nested":[[1,[2]],{"k":[{}]}]})");
  const std::string text = write(doc);
  EXPECT_EQ(text, R"({"n":null,"t":true,"f":false,"i":-3,"d":2.5,"s":"x","a":[],"o":{},)"
                  R"("nested":[[1,[2]],{"k":[{}]}]})");
  EXPECT_EQ(boost::json::parse(text), doc);
}

// Pretty printing indents by two spaces, puts " : " between key and value, and writes an empty
// object as {}.
TEST(JsonEncoder, PrettyPrinted) {
  EXPECT_EQ(write(parsed(R"({"a":[1,2],"b":{}})"), {.prettyPrinted = true}),
            "{\n  \"a\" : [\n    1,\n    2\n  ],\n  \"b\" : {}\n}");
}

}  // namespace
}  // namespace quib::platform::json
