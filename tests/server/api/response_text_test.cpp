/*
 * Checks two helpers for server response text. utf8Text passes well-formed UTF-8 through unchanged
 * and replaces each ill-formed piece with the replacement character R. debugForm writes a parsed
 * JSON value in a bracketed dictionary style. The UTF-8 cases run as a parameterised suite, with
 * one named test per case.
 */
#include "server/response_text.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

namespace {

using quib::server::detail::debugForm;
using quib::server::detail::utf8Text;

struct Utf8Case {
  std::string name;
  std::string bytes;
  std::string text;
};

// Gives gtest the case name to print for a failing parameter, instead of the raw bytes it holds.
void PrintTo(const Utf8Case& c, std::ostream* os) {
  *os << c.name;
}

class Utf8TextTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8TextTest, ReplacesIllFormedSubparts) {
  EXPECT_EQ(utf8Text(GetParam().bytes), GetParam().text);
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The expected replacement counts follow the bytes. A sequence cut short becomes one replacement,
// however many of its bytes arrived. In the overlong, surrogate, past-last and lead-byte cases,
// each byte becomes its own replacement. The name generator turns each case name into the test
// name, so names must stay unique.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8TextTest,
    ::testing::Values(Utf8Case{"Ascii", "{\"a\":1}", "{\"a\":1}"}, Utf8Case{"Empty", "", ""},
                      Utf8Case{"EveryLength", "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80",
                               "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Utf8Case{"Latin1Byte", "caf\xE9!", "caf" + R + "!"},
                      Utf8Case{"LoneContinuation",
                               "a\x80"
                               "b",
                               "a" + R + "b"},
                      Utf8Case{"TruncatedAtEnd", "x\xE2\x82", "x" + R},
                      Utf8Case{"TruncatedBeforeAscii",
                               "\xF0\x9F\x98"
                               "a",
                               R + "a"},
                      Utf8Case{"OverlongTwoByte", "\xC0\xAF", R + R},
                      Utf8Case{"OverlongThreeByte", "\xE0\x80\xAF", R + R + R},
                      Utf8Case{"Surrogate", "\xED\xA0\x80", R + R + R},
                      Utf8Case{"PastLastCodePoint", "\xF4\x90\x80\x80", R + R + R + R},
                      Utf8Case{"LastCodePoint", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
                      Utf8Case{"InvalidLeadBytes", "\xF5\xFF", R + R},
                      Utf8Case{"NulKept", std::string("a\0b", 3), std::string("a\0b", 3)}),
    [](const auto& info) { return info.param.name; });

// Objects print as bracketed key-value lists in input order, and an empty object prints as [:].
// Null prints as nil, and inner quotes stay backslash-escaped.
TEST(DebugFormTest, WritesDictionariesAndArraysAsTheDebugPrintDoes) {
  EXPECT_EQ(
      debugForm(boost::json::parse(R"({"schedule":{"time_zone":"Local"},"ids":["a","b\"c"]})")),
      R"(["schedule": ["time_zone": "Local"], "ids": ["a", "b\"c"]])");
  EXPECT_EQ(debugForm(boost::json::parse(R"({"enabled":false,"duration":300000,"x":null})")),
            R"(["enabled": false, "duration": 300000, "x": nil])");
  EXPECT_EQ(debugForm(boost::json::parse(R"({"o":{},"a":[],"n":-1.5})")),
            R"(["o": [:], "a": [], "n": -1.5])");
}

}  // namespace
