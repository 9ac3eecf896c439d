/*
 * Tests decoding of the server's statistics answer into Stats. fullAnswer builds one complete
 * answer. without and with derive variants from it by erasing keys or replacing one key's value,
 * then write the object back to text for decodeAnswer. Success cases compare whole Stats values.
 * The failure suite hands each variant to expectOutcome with the error kind and field path it
 * should report, or nullopt where decoding must succeed.
 */
#include "server/stats.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "decoding.hpp"
#include "platform/date.hpp"
#include "platform/json/encoder.hpp"

namespace {

namespace json = boost::json;
using quib::platform::Date;
using quib::platform::ScopedClock;
using quib::server::Stats;
using namespace quib::server::testing;

// A complete answer; cases remove or replace keys of it.
json::object fullAnswer() {
  // Holds no "updated" key, so the decoded snapshot time stays empty. The upstream lists are
  // present so that the optional-list tests can remove them.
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

// Each call starts from a fresh full answer, so removals in one case never leak into another.
// Erasing a key that is absent leaves the answer as it was.
std::string without(std::initializer_list<const char*> keys) {
  auto answer = fullAnswer();
  for (const char* key : keys) answer.erase(key);
  return quib::platform::json::write(answer);
}

// operator[] inserts a missing key, so this replaces an existing value or adds a new key. This is
// how "updated" gets into an answer that lacks it.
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
  // The upstream lists need one more brace level than the required lists, matching their optional
  // type.
  expected.topUpstreamsResponses = {{{{"tls://dns.example", 8}}}};
  expected.topUpstreamsAvgTime = {{{{"tls://dns.example", 0.125}}}};
  // Series values are compared as doubles even though the answer writes them as integers.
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
  // The number keeps its fraction. A JSON null decodes to no date rather than to a failure.
  EXPECT_EQ(decodeAnswer<Stats>(with("updated", "86400.5")).updated, Date{86400.5});
  EXPECT_EQ(decodeAnswer<Stats>(with("updated", "null")).updated, std::nullopt);
}

TEST(StatsTest, MadeInCodeIsTakenNow) {
  // A Stats made in code, not decoded, takes its updated time from the clock. ScopedClock fixes
  // that clock for this scope, so the expected date is known.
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

}  // namespace
