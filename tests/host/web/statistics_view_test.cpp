// A server's statistics as the statistics view gets them: bounded and
// cleaned, whatever the server sent.
#include "host/web/statistics_view.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

namespace quib::host::web {
namespace {

namespace json = boost::json;

// A well-formed answer with every field the view reads; each case below spoils a fresh copy of it.
json::object base() {
  return json::parse(R"({
    "timeUnits": "hours", "numDnsQueries": 1200, "numBlockedFiltering": 34,
    "avgProcessingTime": 0.25, "updated": "2026-12-13T10:00:00.000Z",
    "dnsQueries": [1, 2, 3], "blockedFiltering": [0, 1, 0],
    "topClients": [{"192.168.1.5": 50}, {"laptop": 7}],
    "topQueriedDomains": [{"example.org": 9}],
    "topBlockedDomains": [{"ads.example": 4}],
    "topUpstreamsResponses": [{"9.9.9.9:53": 100}, {"1.1.1.1:53": 20}],
    "topUpstreamsAvgTime": [{"1.1.1.1:53": 0.02}, {"9.9.9.9:53": 0.01}]
  })")
      .as_object();
}

// The view renames the series (dnsQueries to queries, blockedFiltering to blocked) and turns each
// single-key top-list object into a {name, count} pair, so {"laptop": 7} becomes
// {"name":"laptop","count":7}.
TEST(StatisticsViewTest, GivesTheSeriesTotalsAndListsTheViewDraws) {
  const auto view = statisticsView(base());
  ASSERT_TRUE(view);
  EXPECT_EQ(json::serialize(view->at("queries")), "[1,2,3]");
  EXPECT_EQ(json::serialize(view->at("blocked")), "[0,1,0]");
  EXPECT_EQ(view->at("numDnsQueries"), 1200);
  EXPECT_EQ(view->at("avgProcessingTime"), 0.25);
  EXPECT_EQ(view->at("timeUnits"), "hours");
  EXPECT_EQ(view->at("updated"), "2026-12-13T10:00:00.000Z");
  EXPECT_EQ(json::serialize(view->at("topClients")),
            R"([{"name":"192.168.1.5","count":50},{"name":"laptop","count":7}])");
  // Each upstream's average time joined to its responses by name.
  const auto& upstreams = view->at("upstreams").as_array();
  ASSERT_EQ(upstreams.size(), 2u);
  EXPECT_EQ(upstreams[0].at("name"), "9.9.9.9:53");
  EXPECT_EQ(upstreams[0].at("responses"), 100);
  EXPECT_EQ(upstreams[0].at("avgTime"), 0.01);
  EXPECT_EQ(upstreams[1].at("name"), "1.1.1.1:53");
  EXPECT_EQ(upstreams[1].at("avgTime"), 0.02);
}

TEST(StatisticsViewTest, HostileAnswersAreBoundedAndCleaned) {
  struct Case {
    const char* name;
    std::function<void(json::object&)> spoil;
    std::function<void(const json::object&)> check;
  };
  const std::vector<Case> cases = {
      {"a series far too long keeps its last points",
       [](json::object& o) {
         json::array many;
         for (int i = 0; i < 100000; ++i) many.push_back(i);
         o["dnsQueries"] = std::move(many);
       },
       [](const json::object& v) {
         const auto& q = v.at("queries").as_array();
         // The series is cut to kStatisticsSeriesPoints from its end: the last value, 99999,
         // survives and the earliest points are dropped.
         ASSERT_EQ(q.size(), kStatisticsSeriesPoints);
         EXPECT_EQ(q.back(), 99999);
       }},
      {"absurd and wrong numbers",
       [](json::object& o) {
         o["dnsQueries"] = json::parse(R"([1e308, -5, "7", null, {"a":1}, 18446744073709551615])");
         o["numDnsQueries"] = 1e300;
         o["numBlockedFiltering"] = -1;
         o["avgProcessingTime"] = "slow";
       },
       [](const json::object& v) {
         // Each point is clamped to 9007199254740991, the largest integer a double holds exactly,
         // so both 1e308 and the 64-bit maximum become that value. A negative number, a numeric
         // string, null and an object each become 0.
         EXPECT_EQ(json::serialize(v.at("queries")), "[9007199254740991,0,0,0,0,9007199254740991]");
         EXPECT_EQ(v.at("numDnsQueries"), 9007199254740991);
         EXPECT_EQ(v.at("numBlockedFiltering"), 0);
         // A total that is not a number reads as 0 rather than failing the whole view.
         EXPECT_EQ(v.at("avgProcessingTime"), 0);
       }},
      {"markup, control characters and length in names",
       [](json::object& o) {
         o["topBlockedDomains"] =
             json::array{json::object{{"<img src=x onerror=alert(1)>\x1b[31m\xc2\x9b\n", 3}},
                         json::object{{std::string(5000, 'a') + "\xc3\xa9", 1}}};
       },
       [](const json::object& v) {
         const auto& list = v.at("topBlockedDomains").as_array();
         ASSERT_EQ(list.size(), 2u);
         // Left as text for the page to set as text; only the controls go.
         EXPECT_EQ(list[0].at("name"), "<img src=x onerror=alert(1)>[31m");
         // A 5000-byte name is cut to kStatisticsNameLength, counted in bytes of the string.
         EXPECT_EQ(list[1].at("name").as_string().size(), kStatisticsNameLength);
       }},
      {"a top list far too long, and entries that are no entries",
       [](json::object& o) {
         // The three leading values are not single-key objects and are skipped, so the first kept
         // entry is "0" and the list is capped at kStatisticsTopEntries.
         json::array many{1, "x", json::object{}};
         for (int i = 0; i < 5000; ++i) many.push_back(json::object{{std::to_string(i), i}});
         o["topClients"] = std::move(many);
         o["topUpstreamsAvgTime"] = "none";
       },
       [](const json::object& v) {
         const auto& list = v.at("topClients").as_array();
         ASSERT_EQ(list.size(), kStatisticsTopEntries);
         EXPECT_EQ(list[0].at("name"), "0");
         // With topUpstreamsAvgTime not an array, the upstreams still come from the responses
         // list, each with a null avgTime.
         EXPECT_EQ(v.at("upstreams").at(0).at("avgTime"), nullptr);
       }},
      {"lists of the wrong type are empty",
       [](json::object& o) {
         // A list field of the wrong type yields an empty array, and an updated that is not a
         // string yields null, instead of the view being refused.
         o["blockedFiltering"] = "many";
         o["topQueriedDomains"] = 12;
         o["updated"] = 5;
       },
       [](const json::object& v) {
         EXPECT_TRUE(v.at("blocked").as_array().empty());
         EXPECT_TRUE(v.at("topQueriedDomains").as_array().empty());
         EXPECT_EQ(v.at("updated"), nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto o = base();
    c.spoil(o);
    const auto view = statisticsView(o);
    ASSERT_TRUE(view);
    c.check(*view);
  }
  // What is not statistics at all gives nothing.
  for (const auto* text : {R"("text")", "[]", R"({"dnsQueries": []})", R"({"numDnsQueries": 1})",
                           R"({"dnsQueries": 3, "numDnsQueries": 1})"}) {
    EXPECT_FALSE(statisticsView(json::parse(text))) << text;
  }
}

TEST(StatisticsViewTest, FetchedSnapshotsReadTheSameAndKeepingIsBounded) {
  server::Stats s;
  s.timeUnits = "hours";
  s.numDnsQueries = 10;
  s.dnsQueries = {1, 2};
  s.blockedFiltering = {0, std::numeric_limits<double>::quiet_NaN()};
  s.topClients = {{{"pc", 4}}};
  // statisticsJson turns the fetched server::Stats back into JSON, and the NaN in the blocked
  // series reads back as 0.
  const auto view = statisticsView(statisticsJson(s));
  ASSERT_TRUE(view);
  EXPECT_EQ(json::serialize(view->at("blocked")), "[0,0]");
  EXPECT_EQ(view->at("topClients").at(0).at("name"), "pc");

  // Holds at most two servers. Keeping "a" again replaces its value without renewing its place, so
  // adding "c" drops "a", the first one kept, rather than "b".
  KeptStatistics kept(2);
  kept.keep("a", json::object{{"n", 1}});
  kept.keep("b", json::object{{"n", 2}});
  kept.keep("a", json::object{{"n", 3}});
  kept.keep("c", json::object{{"n", 4}});
  EXPECT_FALSE(kept.find("a"));
  EXPECT_EQ(kept.find("b")->at("n"), 2);
  EXPECT_EQ(kept.find("c")->at("n"), 4);
}

}  // namespace
}  // namespace quib::host::web
