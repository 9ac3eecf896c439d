/*
 * Exercises the JSON side of the networking layer. resolveKeypath picks the part of a response to
 * decode. toModel and toModels decode records through a decoder whose default turns snake_case
 * JSON keys into the camelCase names that decode functions ask for. readJSON accepts only object
 * or array bodies, and decodingFailureDescription formats decoding errors for display. Failures
 * come as two exception types: DecodingError from the decoder, and JSONWriteError when the value
 * to decode is not an object or an array. Sample is a minimal record, and the static_asserts
 * confirm at compile time that the server's record types satisfy NetworkingJSONDecodable.
 */
#include "networking/parser.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <string>

#include "server/blocked_services.hpp"
#include "server/global_status.hpp"
#include "server/samples/samples.hpp"
#include "server/stats.hpp"

namespace {

namespace json = quib::platform::json;
using quib::networking::NetworkingParser;

// A record with a snake-case member in the JSON and a nested list.
struct Sample {
  std::string timeUnits;
  int count = 0;
  bool operator==(const Sample&) const = default;
  // Asks for "timeUnits" while the JSON below spells it "time_units", so the key conversion must
  // happen in the parser's decoder, not in the record.
  static Sample decode(const json::Decoder& d) {
    auto keyed = d.keyed();
    return {keyed.decode<std::string>("timeUnits"), keyed.decode<int>("count")};
  }
};

// A type that stops satisfying the concept breaks the build here instead of failing at run time.
static_assert(quib::networking::NetworkingJSONDecodable<Sample>);
static_assert(quib::networking::NetworkingJSONDecodable<quib::server::GlobalStatus>);
static_assert(quib::networking::NetworkingJSONDecodable<quib::server::Stats>);
static_assert(quib::networking::NetworkingJSONDecodable<quib::server::BlockedServicesObject>);
static_assert(quib::networking::NetworkingJSONDecodable<quib::server::BlockedServicesSchedule>);
static_assert(quib::networking::NetworkingJSONDecodable<quib::server::ScheduleDayRange>);

// Parses a literal and throws on malformed text; every literal passed here is well-formed.
boost::json::value js(const char* text) {
  return boost::json::parse(text);
}

// A member is picked only when the top-level value is an object, the key is set and non-empty, and
// the member exists and is not null. In every other case the whole value comes back. The key is
// matched exactly, so case differences and dots are not treated as paths.
TEST(ResolveKeypath, PicksOnlyANonNullTopLevelMember) {
  struct Case {
    const char* json;
    std::optional<std::string> key;
    const char* expected;
  };
  const Case cases[] = {
      {R"({"data":{"a":1},"b":2})", "data", R"({"a":1})"},
      {R"({"data":{"a":1},"b":2})", std::nullopt, R"({"data":{"a":1},"b":2})"},
      {R"({"data":{"a":1},"b":2})", "", R"({"data":{"a":1},"b":2})"},
      {R"({"data":null,"b":2})", "data", R"({"data":null,"b":2})"},
      {R"({"b":2})", "data", R"({"b":2})"},
      {R"([{"data":1}])", "data", R"([{"data":1}])"},
      // The key is one name, never a path.
      {R"({"a":{"b":1},"a.b":[3]})", "a.b", R"([3])"},
      {R"({"a":{"b":1}})", "a.b", R"({"a":{"b":1}})"},
      {R"({"Data":1})", "data", R"({"Data":1})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const auto value = js(c.json);
    EXPECT_EQ(quib::networking::resolveKeypath(value, c.key), js(c.expected));
  }
}

TEST(NetworkingParser, DecodesOneRecordThroughTheSnakeCaseDefault) {
  const Sample expected{"hours", 3};
  NetworkingParser parser;
  EXPECT_EQ(parser.toModel<Sample>(js(R"({"time_units":"hours","count":3})"), std::nullopt),
            expected);
  // With key "data" only the member is decoded. Without a key the object itself must hold the
  // fields.
  EXPECT_EQ(parser.toModel<Sample>(js(R"({"data":{"time_units":"hours","count":3}})"), "data"),
            expected);
  // Key null or missing: the whole value is decoded, which has what it needs here.
  EXPECT_EQ(parser.toModel<Sample>(js(R"({"data":null,"time_units":"hours","count":3})"), "data"),
            expected);
  // The key is missing here, so decoding falls back to the whole object, which does have both
  // fields.
  EXPECT_EQ(parser.toModel<Sample>(js(R"({"time_units":"hours","count":3})"), "data"), expected);
  // ...and fails with the decoder's own error when it does not.
  EXPECT_THROW(parser.toModel<Sample>(js(R"({"data":null})"), "data"), json::DecodingError);
}

TEST(NetworkingParser, ScalarsCannotBeWrittenBackAsADocument) {
  // Every top-level scalar, null included, is refused with JSONWriteError before any field is
  // read.
  for (const char* text : {"5", "\"x\"", "true", "null"}) {
    EXPECT_THROW(NetworkingParser().toModel<Sample>(js(text), std::nullopt),
                 quib::networking::JSONWriteError)
        << text;
  }
  // The member under the key counts, not the outer object.
  EXPECT_THROW(NetworkingParser().toModel<Sample>(js(R"({"data":7})"), "data"),
               quib::networking::JSONWriteError);
}

TEST(NetworkingParser, DecodesListsOnlyFromArrays) {
  const std::string one = R"({"time_units":"a","count":1})";
  const std::string two = R"({"time_units":"b","count":2})";
  const std::string three = R"({"time_units":"c","count":3})";
  NetworkingParser parser;
  // An array is decoded element by element, in order.
  EXPECT_EQ(parser.toModels<Sample>(js(("[" + one + "," + two + "]").c_str()), std::nullopt),
            (std::vector<Sample>{{"a", 1}, {"b", 2}}));
  // A non-array gives an empty list, not an error; the same holds for the scalar under "items"
  // below.
  EXPECT_TRUE(parser.toModels<Sample>(js(one.c_str()), std::nullopt).empty());
  EXPECT_EQ(parser
                .toModels<Sample>(
                    js(("{\"items\":[" + one + "," + two + "," + three + "]}").c_str()), "items")
                .size(),
            3u);
  EXPECT_TRUE(parser.toModels<Sample>(js(R"({"items":5})"), "items").empty());
  // One element missing "time_units" fails the whole list instead of being skipped.
  EXPECT_THROW(parser.toModels<Sample>(js(("[" + one + ",{\"count\":2}]").c_str()), std::nullopt),
               json::DecodingError);
  // An element that is not an object fails the list too.
  EXPECT_THROW(parser.toModels<Sample>(js(("[" + one + ",3]").c_str()), std::nullopt),
               quib::networking::JSONWriteError);
}

TEST(NetworkingParser, TheServerRecordsDecodeFromTheirSamples) {
  namespace samples = quib::server::samples;
  NetworkingParser parser;
  // The bundled sample bodies go through readJSON first, just as a real response would. The `{}`
  // key is an empty optional, so the whole document is decoded.
  const auto stats =
      parser.toModel<quib::server::Stats>(quib::networking::readJSON(samples::stats()), {});
  EXPECT_EQ(stats.timeUnits, "hours");
  EXPECT_EQ(stats.numDnsQueries, 77084);
  const auto blocked = parser.toModel<quib::server::BlockedServicesObject>(
      quib::networking::readJSON(samples::blockedServicesSchedule()), {});
  EXPECT_EQ(blocked.schedule.timeZone, "Local");
  EXPECT_EQ(blocked.ids.size(), 9u);
  EXPECT_NO_THROW(parser.toModel<quib::server::GlobalStatus>(
      quib::networking::readJSON(samples::status()), {}));
  EXPECT_EQ(parser.toModel<quib::server::ScheduleDayRange>(js(R"({"start":1,"end":2})"), {}),
            (quib::server::ScheduleDayRange{1, 2}));
}

TEST(ReadJSON, TakesOnlyObjectsAndArraysAndSurvivesHostileBodies) {
  EXPECT_TRUE(quib::networking::readJSON("{}").is_object());
  EXPECT_TRUE(quib::networking::readJSON(" [1] ").is_array());
  // 100000 unclosed brackets nest far deeper than any real body. This input must still end in the
  // same DecodingError as the others.
  const std::string deep(100000, '[');
  for (const std::string& body : {std::string("5"), std::string("\"text\""), std::string("null"),
                                  std::string(""), std::string("{\"a\":"), std::string("<html>"),
                                  std::string("{} {}"), deep, std::string("\xFF\xFE{}", 4)}) {
    // Only the first ten characters are printed, so a failure message does not dump the
    // 100000-character body.
    EXPECT_THROW(quib::networking::readJSON(body), json::DecodingError) << body.substr(0, 10);
  }
}

// Each kind gets a fixed prefix that ends in the error's message followed by two spaces, and a
// closing phrase that depends on the kind. Only dataCorrupted also shows the coding path and the
// quoted message. Any exception other than DecodingError gives an empty optional.
TEST(DecodingFailureDescription, NamesTheKindWithItsFixedPrefix) {
  using Kind = json::DecodingError::Kind;
  struct Case {
    Kind kind;
    const char* prefix;
    const char* localized;
  };
  const Case cases[] = {
      {Kind::typeMismatch, "typeMismatch error: why  ", "isn't in the correct format."},
      {Kind::valueNotFound, "valueNotFound error: why  ", "it is missing."},
      {Kind::keyNotFound, "keyNotFound error: why  ", "it is missing."},
      {Kind::dataCorrupted, "dataCorrupted error at: ", "isn't in the correct format."},
  };
  for (const auto& c : cases) {
    // The coding path is one index and one key. The dataCorrupted text renders it as "[1].hidden".
    const json::DecodingError error(c.kind, {std::size_t{1}, std::string("hidden")}, "why");
    const auto text = quib::networking::decodingFailureDescription(error);
    ASSERT_TRUE(text);
    EXPECT_TRUE(text->starts_with(c.prefix)) << *text;
    EXPECT_TRUE(text->ends_with(c.localized)) << *text;
    if (c.kind == Kind::dataCorrupted) {
      EXPECT_NE(text->find("[1].hidden"), std::string::npos) << *text;
      EXPECT_NE(text->find("why\""), std::string::npos) << *text;
    }
  }
  EXPECT_FALSE(quib::networking::decodingFailureDescription(std::runtime_error("x")));
}

}  // namespace
