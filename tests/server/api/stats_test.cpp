#include "server/stats.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>
#include <random>

#include "decoding.hpp"
#include "platform/date.hpp"
#include "platform/json/encoder.hpp"
#include "server/samples/samples.hpp"

namespace {

namespace json = boost::json;
using quib::platform::Date;
using quib::platform::ScopedClock;
using quib::server::Stats;
using namespace quib::server::testing;

// A complete answer; cases remove or replace keys of it.
json::object fullAnswer() {
  return json::parse(R"({
    "time_units": "hours", "num_dns_queries": 10, "num_blocked_filtering": 4,
    "num_replaced_safebrowsing": 3, "num_replaced_safesearch": 2, "num_replaced_parental": 1,
    "avg_processing_time": 0.25,
    "top_queried_domains": [{"a_b.example": 7}, {"c.example": 3}],
    "top_clients": [{"192.168.1.2": 9}],
    "top_blocked_domains": [{"ads.example": 4}],
    "top_upstreams_responses": [{"tls://dns.example": 8}],
    "top_upstreams_avg_time": [{"tls://dns.example": 0.125}],
    "dns_queries": [1, 2, 3], "blocked_filtering": [0, 1, 0],
    "replaced_safebrowsing": [0, 0, 1], "replaced_parental": [1, 0, 0]})")
      .as_object();
}

std::string without(std::initializer_list<const char*> keys) {
  auto answer = fullAnswer();
  for (const char* key : keys) answer.erase(key);
  return quib::platform::json::write(answer);
}

std::string with(const char* key, const char* valueJson) {
  auto answer = fullAnswer();
  answer[key] = json::parse(valueJson);
  return quib::platform::json::write(answer);
}

TEST(StatsTest, DecodesEveryField) {
  const auto stats = decodeAnswer<Stats>(quib::platform::json::write(fullAnswer()));
  Stats expected;
  expected.timeUnits = "hours";
  expected.numDnsQueries = 10;
  expected.numBlockedFiltering = 4;
  expected.numReplacedSafebrowsing = 3;
  expected.numReplacedSafesearch = 2;
  expected.numReplacedParental = 1;
  expected.avgProcessingTime = 0.25;
  // Names inside the lists are kept as sent: no key conversion touches "a_b.example".
  expected.topQueriedDomains = {{{"a_b.example", 7}}, {{"c.example", 3}}};
  expected.topClients = {{{"192.168.1.2", 9}}};
  expected.topBlockedDomains = {{{"ads.example", 4}}};
  expected.topUpstreamsResponses = {{{{"tls://dns.example", 8}}}};
  expected.topUpstreamsAvgTime = {{{{"tls://dns.example", 0.125}}}};
  expected.dnsQueries = {1.0, 2.0, 3.0};
  expected.blockedFiltering = {0.0, 1.0, 0.0};
  expected.replacedSafebrowsing = {0.0, 0.0, 1.0};
  expected.replacedParental = {1.0, 0.0, 0.0};
  expected.updated = std::nullopt;  // the answer has no "updated"
  EXPECT_EQ(stats, expected);
}

TEST(StatsTest, UpstreamListsAreOptional) {
  const auto stats =
      decodeAnswer<Stats>(without({"top_upstreams_responses", "top_upstreams_avg_time"}));
  EXPECT_FALSE(stats.topUpstreamsResponses);
  EXPECT_FALSE(stats.topUpstreamsAvgTime);
}

TEST(StatsTest, UpdatedIsSecondsSinceTheReferenceDate) {
  EXPECT_EQ(decodeAnswer<Stats>(with("updated", "86400.5")).updated, Date{86400.5});
  EXPECT_EQ(decodeAnswer<Stats>(with("updated", "null")).updated, std::nullopt);
}

TEST(StatsTest, MadeInCodeIsTakenNow) {
  ScopedClock clock(Date{700000000.0});
  EXPECT_EQ(Stats{}.updated, Date{700000000.0});
}

class StatsFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(StatsFailureTest, Decodes) {
  expectOutcome<Stats>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StatsFailureTest,
    ::testing::Values(
        FailureCase{"MissingTopClients", without({"top_clients"}), Kind::keyNotFound, "topClients"},
        FailureCase{"MissingSeries", without({"replaced_parental"}), Kind::keyNotFound,
                    "replacedParental"},
        FailureCase{"NullCount", with("num_dns_queries", "null"), Kind::valueNotFound,
                    "numDnsQueries"},
        FailureCase{"CountAsText", with("num_dns_queries", R"("10")"), Kind::typeMismatch,
                    "numDnsQueries"},
        FailureCase{"FractionalCount", with("num_blocked_filtering", "4.5"), Kind::dataCorrupted,
                    "numBlockedFiltering"},
        FailureCase{"FractionalTopCount", with("top_clients", R"([{"10.0.0.1": 2.5}])"),
                    Kind::dataCorrupted, "topClients[0].10.0.0.1"},
        FailureCase{"TopEntryNotAnObject", with("top_blocked_domains", R"(["ads.example"])"),
                    Kind::typeMismatch, "topBlockedDomains[0]"},
        FailureCase{"SeriesWithText", with("dns_queries", R"([1, "2"])"), Kind::typeMismatch,
                    "dnsQueries[1]"},
        FailureCase{"OptionalListOfWrongType", with("top_upstreams_avg_time", R"({"a": 1})"),
                    Kind::typeMismatch, "topUpstreamsAvgTime"},
        FailureCase{"UpdatedAsText", with("updated", R"("2025-01-01")"), Kind::typeMismatch,
                    "updated"},
        FailureCase{"FractionalSeriesAccepted", with("dns_queries", "[0.5, 1e3]"), std::nullopt},
        FailureCase{"NullUpstreams", with("top_upstreams_responses", "null"), std::nullopt},
        FailureCase{"EmptyLists", with("top_queried_domains", "[]"), std::nullopt}),
    caseName);

// Reading the answer straight from its text must give what decoding the
// parsed value gives: the same record, or the same failure word for word.
namespace jsonp = quib::platform::json;

std::string failureOf(const std::function<void()>& decode) {
  try {
    decode();
    return "decoded";
  } catch (const jsonp::DecodingError& e) {
    return std::string(jsonp::DecodingError::kindName(e.kind())) + " [" +
           jsonp::pathText(e.codingPath()) + "] " + e.debugDescription() + " | " + e.what();
  }
}

void expectSameAsParsedValue(const std::string& text, bool snakeCase = true) {
  jsonp::DecoderOptions options;
  options.convertFromSnakeCase = snakeCase;
  std::optional<Stats> fromValue;
  std::optional<Stats> fromText;
  const auto viaValue =
      failureOf([&] { fromValue = jsonp::decodeValue<Stats>(jsonp::parse(text), options); });
  const auto viaText = failureOf([&] { fromText = Stats::decodeText(text, options); });
  EXPECT_EQ(viaText, viaValue) << text.substr(0, 300);
  EXPECT_EQ(fromText, fromValue) << text.substr(0, 300);
}

TEST(StatsFromTextTest, TheSampleAndPrefixesOfIt) {
  const std::string sample(quib::server::samples::stats());
  expectSameAsParsedValue(sample);
  expectSameAsParsedValue(sample, false);  // no key conversion: every field is missing
  // Cut short anywhere: not JSON, never a record made of what came before.
  for (std::size_t n = 0; n < sample.size(); n += 7) expectSameAsParsedValue(sample.substr(0, n));
}

TEST(StatsFromTextTest, EveryKindOfFieldGivenEveryKindOfValue) {
  const char* fields[] = {"time_units",
                          "num_dns_queries",
                          "avg_processing_time",
                          "top_queried_domains",
                          "top_upstreams_responses",
                          "top_upstreams_avg_time",
                          "dns_queries",
                          "updated"};
  const char* values[] = {
      "null",
      "true",
      R"("x")",
      "0",
      "-1",
      "1.5",
      "5.0",
      "1e400",
      "-1e400",
      "9223372036854775807",
      "9223372036854775808",
      "18446744073709551616",
      "-9223372036854775809",
      "8e12",
      "8.1e12",
      "[]",
      "{}",
      "[null]",
      "[true]",
      R"(["1"])",
      "[1.5]",
      "[1e400]",
      "[[1]]",
      "[{}]",
      R"([{"a": null}])",
      R"([{"a": 2.5}])",
      R"([{"a": 1e19}])",
      R"([{"a": "1"}])",
      R"([{"a": [1]}])",
      R"([{"a": {"b": 1}}])",
      R"([{"b": 1, "a": 2}])",
      R"([{"a": 1}, {"b": true}, {"c": null}])",
      R"([{"a": "x", "b": 1, "a": 2}])",
      R"([{"a": 1, "b": "x", "a": null}])",
      R"([{"k\u00e9y\n": 3}])",
      R"({"a": [1, {"b": [2]}]})",
  };
  for (const char* field : fields) {
    for (const char* value : values) {
      // Spliced in as text: the values include numbers no double holds.
      std::string text = without({field});
      text.pop_back();
      expectSameAsParsedValue(text + ", \"" + field + "\": " + value + "}");
    }
  }
}

TEST(StatsFromTextTest, DocumentsOfEveryShape) {
  const std::string full = quib::platform::json::write(fullAnswer());
  const std::string body = full.substr(1, full.size() - 2);  // the members alone
  const std::string cases[] = {
      "",
      " ",
      "null",
      "5",
      R"("text")",
      "true",
      "[]",
      "[" + full + "]",
      "{}",
      " \n\t{}\r ",
      full + " ",
      full + " x",
      full + full,
      "{" + body + ", " + body + "}",
      // A later member of the same name replaces an earlier one, value or failure.
      "{" + body + R"(, "num_dns_queries": "many"})",
      "{" + body + R"(, "num_dns_queries": 99})",
      R"({"num_dns_queries": "many", )" + body + "}",
      // Spellings of one field: the one first seen last wins, with its last value.
      "{" + body + R"(, "numDnsQueries": 1, "num_dns_queries": 2})",
      "{" + body + R"(, "numDnsQueries": 1, "NUM_DNS_QUERIES": 2, "numDnsQueries": 3})",
      "{" + body + R"(, "numDnsQueries": "x", "NUM_DNS_QUERIES": 2, "numDnsQueries": 3})",
      "{" + body + R"(, "NUM_DNS_QUERIES": 2, "numDnsQueries": null})",
      "{" + body + R"(, "top_clients": null, "topClients": [{"a": 1}]})",
      "{" + body + R"(, "top_upstreams_avg_time": null})",
      // Escapes in keys and texts, and text that is not UTF-8.
      R"({"time\u005funits": "h\u00f6urs\n"})",
      "{" + body + R"(, "time_\u0075nits": "\ud83d\ude00"})",
      "{" + body + ", \"time_units\": \"\xff\"}",
      // Keys the record does not name, holding anything.
      "{" + body + R"(, "extra": {"time_units": 5, "top_clients": [[{"a": "b"}]]}})",
  };
  for (const auto& text : cases) {
    expectSameAsParsedValue(text);
    expectSameAsParsedValue(text, false);
  }
}

TEST(StatsFromTextTest, HostileSizesAndDepths) {
  const std::string full = quib::platform::json::write(fullAnswer());
  const std::string body = full.substr(1, full.size() - 2);
  const std::string big(1 << 20, 'a');
  // One element with more members than are looked up by scanning, repeated ones among them.
  std::string manyMembers = "[{";
  for (int i = 0; i < 40; ++i) {
    manyMembers += "\"m" + std::to_string(i % 25) + "\": " + std::to_string(i) + ", ";
  }
  manyMembers += R"("m3": "late failure", "m30": 1}])";
  // Case variants of one key, each seen first in turn: the last one holds.
  std::string manySpellings = "{" + body;
  for (int i = 0; i < 2000; ++i) {
    std::string key = "num_dns_queries";
    const int letters[] = {0, 1, 2, 4, 5, 6, 8, 9, 10, 11, 12};
    for (int bit = 0; bit < 11; ++bit) {
      if (i & (1 << bit)) key[letters[bit]] ^= 0x20;
    }
    manySpellings += ", \"" + key + "\": " + std::to_string(i);
  }
  manySpellings += "}";
  const std::string cases[] = {
      "{" + body + ", \"time_units\": \"" + big + "\"}",
      "{" + body + ", \"" + big + "\": 1}",
      "{" + body + ", \"top_clients\": [{\"" + big + "\": 1}]}",
      "{" + body + ", \"dns_queries\": [" + std::string(500000, '9') + "]}",
      "{" + body + ", \"extra\": " + std::string(400, '[') + std::string(400, ']') + "}",
      "{" + body + ", \"extra\": " + std::string(600, '[') + std::string(600, ']') + "}",
      "{" + body + ", \"top_clients\": " + std::string(600, '[') + std::string(600, ']') + "}",
      "{" + body + ", \"top_clients\": " + manyMembers + "}",
      manySpellings,
  };
  for (const auto& text : cases) expectSameAsParsedValue(text);
}

TEST(StatsFromTextTest, ListRoomFollowsTheLastAnswerOnlyUpToABound) {
  // A huge answer read before must not make every later one reserve as much.
  std::string huge = without({"top_clients"});
  huge.pop_back();
  huge += ", \"top_clients\": [";
  for (int i = 0; i < 5000; ++i) huge += std::string(i ? "," : "") + "{\"c\": 1}";
  huge += "]}";
  jsonp::DecoderOptions options;
  options.convertFromSnakeCase = true;
  EXPECT_EQ(Stats::decodeText(huge, options).topClients.size(), 5000u);
  const auto small = Stats::decodeText(quib::platform::json::write(fullAnswer()), options);
  EXPECT_EQ(small.topClients.size(), 1u);
  EXPECT_LE(small.topClients.capacity(), 1024u);
}

TEST(StatsFromTextTest, RandomlyDamagedAnswers) {
  // Bytes of the answer replaced, dropped or repeated at random (a fixed seed,
  // so a failure reproduces); each damaged text must fare the same both ways.
  const std::string answer = quib::platform::json::write(fullAnswer());
  const std::string alphabet = R"({}[]:,"\ 0123456789.eE+-_aztrufnl)";
  std::mt19937 random(12);
  for (int round = 0; round < 3000; ++round) {
    std::string text = answer;
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !text.empty(); ++e) {
      const std::size_t at = random() % text.size();
      switch (random() % 3) {
        case 0:
          text[at] = alphabet[random() % alphabet.size()];
          break;
        case 1:
          text.erase(at, 1 + random() % 8);
          break;
        default:
          text.insert(at, text.substr(at, 1 + random() % 24));
          break;
      }
    }
    expectSameAsParsedValue(text);
  }
}

}  // namespace
