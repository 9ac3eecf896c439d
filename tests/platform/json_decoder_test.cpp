/*
 * Tests the JSON decoder. It parses text into a boost::json value, then decodes that value into
 * C++ types through a Decoder and its keyed view, throwing DecodingError with a kind and a coding
 * path on failure. Record types supply a static decode that reads each field by key, using
 * decodeIfPresent for optional ones. Integer targets accept only numbers that are whole and in
 * range, whether written as integers or in double form. Snake-case key conversion is switched on
 * through DecoderOptions. It is checked both as a string transform and through the length and
 * equality helpers beside it.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <functional>
#include <limits>
#include <map>

#include "platform/json/decoder.hpp"
#include "platform/json/key_conversion.hpp"

namespace quib::platform::json {
namespace {

using Kind = DecodingError::Kind;
using ::testing::HasSubstr;

// A key with no inner underscore is returned unchanged ("alreadyCamel"). Otherwise the first word
// is lower-cased, each later word gets an upper-case first letter and lower-case rest, and the
// underscores between words are dropped. Leading and trailing underscores stay, so "_both_ends_"
// becomes "_bothEnds_", "a__b" collapses to "aB", and keys made only of underscores are left
// alone.
TEST(KeyConversion, FromSnakeCase) {
  const struct {
    const char* key;
    const char* expected;
  } cases[] = {
      {"protection_disabled_duration", "protectionDisabledDuration"},
      {"_leading", "_leading"},
      {"trailing_", "trailing_"},
      {"_both_ends_", "_bothEnds_"},
      {"__two_leading", "__twoLeading"},
      {"a__b", "aB"},
      {"ALL_CAPS_KEY", "allCapsKey"},
      {"mixed_CaSe", "mixedCase"},
      {"already", "already"},
      {"alreadyCamel", "alreadyCamel"},
      {"", ""},
      {"_", "_"},
      {"___", "___"},
      {"num_2_go", "num2Go"},
      {"caf\xC3\xA9_au_lait",
       "caf\xC3\xA9"
       "AuLait"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(convertFromSnakeCase(c.key), c.expected) << c.key;
    // The allocation-free comparison the decoder uses agrees, and rejects near misses.
    EXPECT_TRUE(convertedKeyEquals(c.key, c.expected)) << c.key;
    EXPECT_EQ(convertedKeyLength(c.key), std::string_view(c.expected).size()) << c.key;
    const std::string expected = c.expected;
    // Appending one character or dropping the last one must both fail the comparison, so a prefix
    // match alone is not enough. The empty case skips the truncation.
    EXPECT_FALSE(convertedKeyEquals(c.key, expected + "x")) << c.key;
    if (!expected.empty()) {
      EXPECT_FALSE(convertedKeyEquals(c.key, expected.substr(0, expected.size() - 1))) << c.key;
    }
  }
}

// A record as the server and the instance list spell them.
struct Entry {
  std::string name;
  bool hidden = false;
  std::optional<std::string> icon;
  std::int64_t positionOrder = 0;

  // Fields are read in declaration order, and a missing required key throws keyNotFound with the
  // key added to the path. icon is the only field that may be absent or null.
  static Entry decode(const Decoder& d) {
    const auto k = d.keyed();
    return {k.decode<std::string>("name"), k.decode<bool>("hidden"),
            k.decodeIfPresent<std::string>("icon"), k.decode<std::int64_t>("positionOrder")};
  }
  bool operator==(const Entry&) const = default;
};

// Wraps json::decode<T> in a callable that discards its result, so cases with different target
// types fit in one table.
template <class T>
std::function<void(std::string_view)> as() {
  return [](std::string_view text) { json::decode<T>(text); };
}

// One decoding case: the expected error kind, and the coding path text the error must report (""
// for the root value).
struct Failure {
  const char* name;
  const char* json;
  std::function<void(std::string_view)> decode;
  Kind kind;
  const char* path;
};

// Every case must throw. dataCorrupted marks malformed or out-of-range numbers, typeMismatch a
// JSON type unlike the target, valueNotFound a null required value, and keyNotFound an absent key.
// The path joins array indexes in brackets and member names with dots. For example, "[1].hidden"
// is the second Entry's missing flag and "b[1]" is the second element of a map value.
TEST(JsonDecoder, ErrorsCarryTheirKindAndPath) {
  const Failure cases[] = {
      {"not json", "{", as<std::int64_t>(), Kind::dataCorrupted, ""},
      {"trailing garbage", "5 x", as<std::int64_t>(), Kind::dataCorrupted, ""},
      {"fraction for an integer", "5.5", as<std::int64_t>(), Kind::dataCorrupted, ""},
      {"2^63 for int64", "9223372036854775808", as<std::int64_t>(), Kind::dataCorrupted, ""},
      {"2^63 as a double for int64", "9.223372036854775808e18", as<std::int64_t>(),
       Kind::dataCorrupted, ""},
      {"huge double for int64", "1e300", as<std::int64_t>(), Kind::dataCorrupted, ""},
      {"2^31 for int32", "2147483648", as<std::int32_t>(), Kind::dataCorrupted, ""},
      {"256 for uint8", "256", as<std::uint8_t>(), Kind::dataCorrupted, ""},
      {"negative for unsigned", "-1", as<std::uint64_t>(), Kind::dataCorrupted, ""},
      {"2^64 for uint64", "18446744073709551616", as<std::uint64_t>(), Kind::dataCorrupted, ""},
      {"text for an integer", "\"5\"", as<std::int64_t>(), Kind::typeMismatch, ""},
      {"bool for an integer", "true", as<std::int64_t>(), Kind::typeMismatch, ""},
      {"null for an integer", "null", as<std::int64_t>(), Kind::valueNotFound, ""},
      {"1 for a flag", "1", as<bool>(), Kind::typeMismatch, ""},
      {"text for a flag", "\"true\"", as<bool>(), Kind::typeMismatch, ""},
      {"number for text", "5", as<std::string>(), Kind::typeMismatch, ""},
      {"text for a double", "\"2.5\"", as<double>(), Kind::typeMismatch, ""},
      {"past the float range", "1e39", as<float>(), Kind::dataCorrupted, ""},
      {"malformed uuid", "\"E621E1F8-C36C-495A-93FC\"", as<Uuid>(), Kind::dataCorrupted, ""},
      {"braced uuid", "\"{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}\"", as<Uuid>(), Kind::dataCorrupted,
       ""},
      {"number for a uuid", "5", as<Uuid>(), Kind::typeMismatch, ""},
      {"text for a date", "\"2001-01-01T00:00:00Z\"", as<Date>(), Kind::typeMismatch, ""},
      {"date past what the clock holds", "9223372036854775.807", as<Date>(), Kind::dataCorrupted,
       ""},
      {"date long before", "-1e13", as<Date>(), Kind::dataCorrupted, ""},
      {"date of no double", "1e400", as<Date>(), Kind::dataCorrupted, ""},
      {"past the double range", "1e400", as<double>(), Kind::dataCorrupted, ""},
      {"below the double range", "[0, -1e400]", as<std::vector<double>>(), Kind::dataCorrupted,
       "[1]"},
      {"object for a list", "{}", as<std::vector<Entry>>(), Kind::typeMismatch, ""},
      {"missing key", R"([{"name":"a","hidden":false,"positionOrder":1},
                          {"name":"b","positionOrder":2}])",
       as<std::vector<Entry>>(), Kind::keyNotFound, "[1].hidden"},
      {"null required", R"([{"name":null,"hidden":false,"positionOrder":1}])",
       as<std::vector<Entry>>(), Kind::valueNotFound, "[0].name"},
      {"flag from 1", R"([{"name":"a","hidden":1,"positionOrder":1}])", as<std::vector<Entry>>(),
       Kind::typeMismatch, "[0].hidden"},
      {"optional of the wrong type", R"([{"name":"a","hidden":false,"positionOrder":1,"icon":5}])",
       as<std::vector<Entry>>(), Kind::typeMismatch, "[0].icon"},
      {"fractional order", R"([{"name":"a","hidden":false,"positionOrder":1.5}])",
       as<std::vector<Entry>>(), Kind::dataCorrupted, "[0].positionOrder"},
      {"element not an object", R"([{"name":"a","hidden":false,"positionOrder":1}, 7])",
       as<std::vector<Entry>>(), Kind::typeMismatch, "[1]"},
      {"map value", R"({"a":[1,2],"b":[3,"x"]})", as<std::map<std::string, std::vector<int>>>(),
       Kind::typeMismatch, "b[1]"},
      {"null element", "[1,null]", as<std::vector<int>>(), Kind::valueNotFound, "[1]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      c.decode(c.json);
      ADD_FAILURE() << "decoded";
    } catch (const DecodingError& e) {
      EXPECT_EQ(e.kind(), c.kind) << e.what();
      EXPECT_EQ(pathText(e.codingPath()), c.path);
      EXPECT_THAT(e.what(), HasSubstr(DecodingError::kindName(c.kind)));
      // The message must name the kind, and must also contain the path whenever the path is not
      // empty.
      if (*c.path) {
        EXPECT_THAT(e.what(), HasSubstr(c.path));
      }
    }
  }
}

// Integers accept doubles that are exactly whole and in range, so "5.0", "-0.0" and "1e2" give 5,
// 0 and 100. -9.223372036854775808e18 is exactly the int64 minimum and decodes, while its positive
// counterpart fails in the error table. Doubles accept integer text, including the uint64 maximum
// rounded to the nearest double.
TEST(JsonDecoder, NumbersThatFit) {
  EXPECT_EQ(decode<std::int64_t>("5"), 5);
  EXPECT_EQ(decode<std::int64_t>("5.0"), 5);
  EXPECT_EQ(decode<std::int64_t>("-0.0"), 0);
  EXPECT_EQ(decode<std::int64_t>("1e2"), 100);
  EXPECT_EQ(decode<std::int64_t>("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(decode<std::int64_t>("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decode<std::int64_t>("-9.223372036854775808e18"),
            std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(decode<std::uint64_t>("18446744073709551615"),
            std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(decode<std::uint8_t>("255"), 255);
  EXPECT_EQ(decode<std::int32_t>("-2147483648"), std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(decode<double>("5"), 5.0);
  EXPECT_EQ(decode<double>("-5"), -5.0);
  EXPECT_EQ(decode<double>("18446744073709551615"), 18446744073709551615.0);
  EXPECT_EQ(decode<double>("2.5"), 2.5);
  EXPECT_EQ(decode<float>("0.5"), 0.5f);
  EXPECT_EQ(decode<float>("-3.4028234663852886e38"), -std::numeric_limits<float>::max());
}

// Every double written in its shortest form reads back as itself.
TEST(JsonDecoder, DoublesReadBackExactly) {
  // Shift-and-xor steps from a fixed seed produce 20000 bit patterns. Each is reinterpreted as a
  // double, NaN and infinities are skipped, and to_chars' shortest text must decode to an equal
  // value.
  std::uint64_t bits = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < 20000; ++i) {
    bits ^= bits << 13;
    bits ^= bits >> 7;
    bits ^= bits << 17;
    const double x = std::bit_cast<double>(bits);
    if (!std::isfinite(x)) continue;
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, x).ptr;
    const std::string_view json(text, static_cast<std::size_t>(end - text));
    ASSERT_EQ(decode<double>(json), x) << json;
  }
  EXPECT_EQ(decode<double>("723456789.123456"), 723456789.123456);
  EXPECT_EQ(decode<std::vector<double>>("[0.1, 1e-300, -2.5e+10]"),
            (std::vector<double>{0.1, 1e-300, -2.5e+10}));
}

// 100 nested arrays parse and 600 throw, so the depth limit lies between them; the next test pins
// it exactly.
TEST(JsonDecoder, DeepNestingIsAllowed) {
  const std::string deep = std::string(100, '[') + std::string(100, ']');
  EXPECT_NO_THROW(parse(deep));
  EXPECT_THROW(parse(std::string(600, '[') + std::string(600, ']')), DecodingError);
}

// What a hostile server can send: nesting far past the bound, a long text,
// numbers at the edges, a huge array of tiny objects.
TEST(JsonDecoder, HostileDocuments) {
  // Depth 512 of arrays, or of single-member objects, is accepted. Depth 513 throws DecodingError,
  // and so does 100000.
  for (const std::size_t depth : {512u, 513u, 100000u}) {
    SCOPED_TRACE(depth);
    const std::string arrays = std::string(depth, '[') + std::string(depth, ']');
    std::string objects;
    for (std::size_t i = 0; i < depth; ++i) objects += "{\"a\":";
    objects += "0" + std::string(depth, '}');
    if (depth <= 512) {
      EXPECT_NO_THROW(parse(arrays));
      EXPECT_NO_THROW(decode<boost::json::value>(objects));
    } else {
      EXPECT_THROW(parse(arrays), DecodingError);
      EXPECT_THROW(decode<boost::json::value>(objects), DecodingError);
    }
  }
  // Unterminated nesting is no document at all.
  EXPECT_THROW(parse(std::string(100000, '[')), DecodingError);

  // An 8 MiB string decodes whole. Without its closing quote, the same text throws.
  const std::string longText(8 << 20, 'x');
  EXPECT_EQ(decode<std::string>("\"" + longText + "\"").size(), longText.size());
  EXPECT_THROW(decode<std::string>("\"" + longText), DecodingError);

  // Underflow to zero is accepted for doubles, but an exponent too large to hold throws. A
  // 30-digit integer fits a double after rounding but not an int64, and 8e12 lies inside the Date
  // range.
  EXPECT_EQ(decode<double>("1e-400"), 0.0);
  EXPECT_EQ(decode<double>("-123456789012345678901234567890"), -1.2345678901234568e29);
  EXPECT_EQ(decode<Date>("8e12"), Date{8e12});
  EXPECT_THROW(decode<std::int64_t>("123456789012345678901234567890"), DecodingError);
  EXPECT_THROW(decode<std::vector<double>>("[1e999999999999999]"), DecodingError);

  // Half a million one-entry objects, each element decoded and the whole list
  // sized from the input.
  std::string many = "[";
  // 500000 one-member objects are decoded one by one. The capacity check shows the vector was
  // reserved once to the array's size rather than grown step by step.
  const std::size_t count = 500000;
  for (std::size_t i = 0; i < count; ++i) many += i ? ",{\"a\":1}" : "{\"a\":1}";
  many += "]";
  const auto maps = decode<std::vector<std::map<std::string, int>>>(many);
  ASSERT_EQ(maps.size(), count);
  EXPECT_EQ(maps.back().at("a"), 1);
  EXPECT_EQ(maps.capacity(), count);
  // One bad element among them still fails the whole list, with its place.
  many.replace(many.size() - 8, 7, "{\"a\":\"1\"}");
  try {
    decode<std::vector<std::map<std::string, int>>>(many);
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(pathText(e.codingPath()), "[499999].a");
  }
}

// UUID text is accepted in lower case and printed back in upper case. Dates are plain numbers,
// fractional or negative.
TEST(JsonDecoder, UuidsAndDates) {
  EXPECT_EQ(decode<Uuid>("\"e621e1f8-c36c-495a-93fc-0c247a3e6e5f\"").uuidString(),
            "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
  EXPECT_EQ(decode<Date>("0.5"), Date{0.5});
  EXPECT_EQ(decode<Date>("-100"), Date{-100});
}

// Unknown members such as extra are skipped, a null icon counts as absent, and an empty array
// gives an empty vector. A top-level std::optional maps null to nullopt.
TEST(JsonDecoder, RecordsIgnoreUnknownKeysAndTakeAbsentOptionals) {
  const auto entries = decode<std::vector<Entry>>(R"([
    {"name":"a","hidden":true,"positionOrder":3,"icon":null,"extra":{"x":[1]}},
    {"name":"b","hidden":false,"positionOrder":1,"icon":"shield.fill"}
  ])");
  EXPECT_EQ(entries,
            (std::vector<Entry>{{"a", true, std::nullopt, 3}, {"b", false, "shield.fill", 1}}));
  EXPECT_TRUE(decode<std::vector<Entry>>("[]").empty());
  EXPECT_EQ(decode<std::optional<int>>("null"), std::nullopt);
  EXPECT_EQ(decode<std::optional<int>>("4"), 4);
}

// Two camel-case fields, used to show that snake-case keys match them only when conversion is on.
struct Status {
  bool protectionEnabled = false;
  std::optional<std::int64_t> protectionDisabledDuration;

  static Status decode(const Decoder& d) {
    const auto k = d.keyed();
    return {k.decode<bool>("protectionEnabled"),
            k.decodeIfPresent<std::int64_t>("protectionDisabledDuration")};
  }
};

// With convertFromSnakeCase set, document keys are converted before matching, so allKeys reports
// "aB" and contains finds only the converted name. Without the option, the first required field
// counts as missing, and the error path names it in camel case.
TEST(JsonDecoder, SnakeCaseKeysMeetCamelCaseFields) {
  const DecoderOptions snake{.convertFromSnakeCase = true};
  const auto status =
      decode<Status>(R"({"protection_enabled":false,"protection_disabled_duration":60000})", snake);
  EXPECT_FALSE(status.protectionEnabled);
  EXPECT_EQ(status.protectionDisabledDuration, 60000);

  // Without the conversion the snake-case key is not the field.
  try {
    decode<Status>(R"({"protection_enabled":true})");
    ADD_FAILURE() << "decoded";
  } catch (const DecodingError& e) {
    EXPECT_EQ(e.kind(), Kind::keyNotFound);
    EXPECT_EQ(pathText(e.codingPath()), "protectionEnabled");
  }

  const boost::json::value root = parse(R"({"a_b":1,"c":2})");
  const Decoder decoder(root, snake);
  EXPECT_THAT(decoder.keyed().allKeys(), ::testing::ElementsAre("aB", "c"));
  EXPECT_TRUE(decoder.keyed().contains("aB"));
  EXPECT_FALSE(decoder.keyed().contains("a_b"));

  // Members whose names convert alike: the last one wins, in an object of any size.
  struct Case {
    std::string document;
    std::int64_t expected;
  };
  std::string wide = "{";
  for (int i = 0; i < 40; ++i) wide += "\"m_" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // When members convert to the same name, the last one in document order wins: "a_b" then "aB"
  // gives 2, and "A_B" converts to "aB" too. The 40 padding members repeat the check in a larger
  // object. "m_1_" keeps its trailing underscore, so it does not collide with "m_1".
  const Case cases[] = {
      {R"({"a_b":1,"aB":2})", 2},
      {R"({"aB":2,"a__b":3,"c":0})", 3},
      {R"({"A_B":4})", 4},
      {wide + R"("a_b":5,"m_1_":6})", 5},
      {wide + R"("a_b":5,"m_39":7,"a_B":8})", 8},
  };
  for (const auto& c : cases) {
    const boost::json::value document = parse(c.document);
    EXPECT_EQ(Decoder(document, snake).keyed().decode<std::int64_t>("aB"), c.expected)
        << c.document;
  }
  // The last member, m_40, and the first, m_0, both resolve through conversion, and m41 is absent.
  const boost::json::value document = parse(wide + R"("m_40":40})");
  const Decoder wideDecoder(document, snake);
  const auto keyed = wideDecoder.keyed();
  EXPECT_EQ(keyed.decode<std::int64_t>("m40"), 40);
  EXPECT_EQ(keyed.decode<std::int64_t>("m0"), 0);
  EXPECT_FALSE(keyed.contains("m41"));
}

// Error messages start with these texts.
TEST(JsonDecoder, KindTextsAreTheEnumeratorNames) {
  const std::pair<Kind, const char*> kinds[] = {{Kind::keyNotFound, "keyNotFound"},
                                                {Kind::valueNotFound, "valueNotFound"},
                                                {Kind::typeMismatch, "typeMismatch"},
                                                {Kind::dataCorrupted, "dataCorrupted"}};
  for (const auto& [kind, text] : kinds) EXPECT_STREQ(DecodingError::kindName(kind), text);
  // A value outside the four enumerators maps to "unknown".
  EXPECT_STREQ(DecodingError::kindName(static_cast<Kind>(1000)), "unknown");
}

}  // namespace
}  // namespace quib::platform::json
