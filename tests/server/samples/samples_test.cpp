// The demonstration samples have the shapes and fixed values the client's records expect.
#include "server/samples/samples.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.hpp"

namespace {

namespace json = boost::json;
namespace samples = quib::server::samples;

// Reports a parse error as a non-fatal failure with the library's message, then still returns
// whatever parse produced. The caller's own type checks decide what happens next.
json::value parse(std::string_view text) {
  boost::system::error_code ec;
  json::value v = json::parse(text, ec);
  EXPECT_FALSE(ec) << ec.message();
  return v;
}

// Collects key names into a sorted set, so key lists compare regardless of their order in the
// sample.
std::set<std::string> keysOf(const json::object& o) {
  std::set<std::string> keys;
  for (const auto& kv : o) keys.emplace(kv.key());
  return keys;
}

// Boost.JSON stores a number written without fraction or exponent as int64, or as uint64 when it
// is too large for int64, and anything else as double. This check therefore tells written integers
// apart from written decimals.
bool isInteger(const json::value& v) {
  return v.is_int64() || v.is_uint64();
}

TEST(Samples, AllParseAsJsonObjects) {
  const std::pair<const char*, std::string_view> cases[] = {
      {"status", samples::status()},
      {"stats", samples::stats()},
      {"blockedServicesAll", samples::blockedServicesAll()},
      {"blockedServicesSchedule", samples::blockedServicesSchedule()},
  };
  // Only checks that each sample is a JSON object; the tests below check the shapes.
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(parse(text).is_object());
  }
}

// ---- status ----------------------------------------------------------------------------------

bool isPrivateIPv4(std::string_view a) {
  return a.starts_with("10.") || a.starts_with("192.168.") || (a.starts_with("172.") && [&] {
           const int second = std::stoi(std::string(a.substr(4, a.find('.', 4) - 4)));
           return second >= 16 && second <= 31;
         }());
}

TEST(StatusSample, IsARunningServerWithProtectionOnAndNoPause) {
  const json::object s = parse(samples::status()).as_object();
  // The key set must match exactly, so adding or dropping a field in the sample means updating
  // this list.
  EXPECT_EQ(keysOf(s), (std::set<std::string>{"dhcp_available", "dns_addresses", "dns_port",
                                              "http_port", "language", "protection_enabled",
                                              "running", "version", "start_time"}));
  EXPECT_EQ(s.at("dhcp_available"), json::value(true));
  EXPECT_EQ(s.at("protection_enabled"), json::value(true));
  EXPECT_EQ(s.at("running"), json::value(true));
  EXPECT_EQ(s.at("dns_port"), json::value(5556));
  EXPECT_EQ(s.at("http_port"), json::value(5555));
  EXPECT_EQ(s.at("language"), json::value(""));
  EXPECT_EQ(s.at("version"), json::value("0.107.65"));
  // The ASSERT stops the test before to_number is reached on a value that is not an integer.
  ASSERT_TRUE(isInteger(s.at("start_time")));
  // A millisecond timestamp, not seconds: after 2001 in milliseconds.
  EXPECT_GT(s.at("start_time").to_number<std::int64_t>(), 978307200000);
  EXPECT_FALSE(s.contains("protection_disabled_duration"));
}

TEST(StatusSample, DnsAddressesAreLoopbacksAndAPrivateAddressOnPort5556) {
  const json::value status = parse(samples::status());
  const json::array& addresses = status.as_object().at("dns_addresses").as_array();
  // The three addresses are checked by position: an IPv4 loopback, an IPv6 loopback, then a
  // private IPv4 address.
  ASSERT_EQ(addresses.size(), 3u);
  std::vector<std::string> hosts;
  for (const auto& a : addresses) {
    ASSERT_TRUE(a.is_string());
    const std::string text(a.as_string());
    // The last colon splits off the port, so an IPv6 host keeps its own colons. For example,
    // "[::1]:5556" gives host "[::1]" and port "5556".
    const auto colon = text.rfind(':');
    ASSERT_NE(colon, std::string::npos) << text;
    EXPECT_EQ(text.substr(colon + 1), "5556") << text;
    hosts.push_back(text.substr(0, colon));
  }
  EXPECT_TRUE(hosts[0].starts_with("127.")) << hosts[0];
  // Both the bracketed and the bare IPv6 form are accepted.
  EXPECT_TRUE(hosts[1] == "[::1]" || hosts[1] == "::1") << hosts[1];
  EXPECT_TRUE(isPrivateIPv4(hosts[2])) << hosts[2];
}

// ---- stats -----------------------------------------------------------------------------------

TEST(StatsSample, FixedCountsAndUnits) {
  const json::object s = parse(samples::stats()).as_object();
  // Each count must be written as an integer, not just be equal in value, because isInteger is
  // asserted before the comparison.
  const std::pair<const char*, std::int64_t> counts[] = {
      {"num_dns_queries", 77084},         {"num_blocked_filtering", 13704},
      {"num_replaced_safebrowsing", 212}, {"num_replaced_safesearch", 74},
      {"num_replaced_parental", 18},
  };
  for (const auto& [key, expected] : counts) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(s.contains(key));
    ASSERT_TRUE(isInteger(s.at(key)));
    EXPECT_EQ(s.at(key).to_number<std::int64_t>(), expected);
  }
  EXPECT_EQ(s.at("time_units"), json::value("hours"));
  // Requires a written decimal. EXPECT_DOUBLE_EQ then allows a difference of up to four units in
  // the last place.
  ASSERT_TRUE(s.at("avg_processing_time").is_double());
  EXPECT_DOUBLE_EQ(s.at("avg_processing_time").as_double(), 0.31252);
  // The sample carries no snapshot time, so a decoded sample has none.
  EXPECT_FALSE(s.contains("updated"));
}

// Each top list is an array of one-key objects: the key is the name and the value is the count. In
// the average-time list, the value is a positive decimal instead. Names may not repeat within a
// list.
TEST(StatsSample, TopListsAreOneEntryObjectsOfTheGivenLengths) {
  const json::object s = parse(samples::stats()).as_object();
  struct Case {
    const char* key;
    std::size_t length;
    bool fractional;
  };
  const Case cases[] = {
      {"top_queried_domains", 96, false},  {"top_clients", 3, false},
      {"top_blocked_domains", 39, false},  {"top_upstreams_responses", 3, false},
      {"top_upstreams_avg_time", 3, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(s.contains(c.key));
    const json::array& list = s.at(c.key).as_array();
    EXPECT_EQ(list.size(), c.length);
    std::set<std::string> names;
    for (const auto& element : list) {
      ASSERT_TRUE(element.is_object());
      ASSERT_EQ(element.as_object().size(), 1u);
      // Takes the single member, which the size assertion above guarantees exists.
      const auto& [name, value] = *element.as_object().begin();
      EXPECT_FALSE(name.empty());
      EXPECT_TRUE(names.emplace(name).second) << "repeated " << name;
      // The fractional list must hold written decimals, so an integer such as 1 fails there even
      // though it is positive.
      if (c.fractional) {
        ASSERT_TRUE(value.is_double()) << name;
        EXPECT_GT(value.as_double(), 0.0);
      } else {
        ASSERT_TRUE(isInteger(value)) << name;
        EXPECT_GT(value.to_number<std::int64_t>(), 0);
      }
    }
  }
}

// Reads the single value of each entry, relying on the one-key shape that the previous test
// checks.
TEST(StatsSample, QueriedDomainsAreLargestFirstFrom202) {
  const json::value stats = parse(samples::stats());
  const json::array& list = stats.as_object().at("top_queried_domains").as_array();
  ASSERT_FALSE(list.empty());
  std::vector<std::int64_t> counts;
  for (const auto& e : list) {
    counts.push_back(e.as_object().begin()->value().to_number<std::int64_t>());
  }
  EXPECT_EQ(counts.front(), 202);
  // With std::greater, is_sorted accepts non-increasing order, so equal neighbours such as 5, 5
  // pass while 4, 5 fails.
  EXPECT_TRUE(std::is_sorted(counts.begin(), counts.end(), std::greater<>()));
}

// Every series must have 24 points, each a written non-negative integer; a point written as a
// decimal fails.
TEST(StatsSample, FourSeriesOfTwentyFourIntegers) {
  const json::object s = parse(samples::stats()).as_object();
  for (const char* key :
       {"dns_queries", "blocked_filtering", "replaced_safebrowsing", "replaced_parental"}) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(s.contains(key));
    const json::array& series = s.at(key).as_array();
    EXPECT_EQ(series.size(), 24u);
    for (const auto& point : series) {
      ASSERT_TRUE(isInteger(point));
      EXPECT_GE(point.to_number<std::int64_t>(), 0);
    }
  }
}

// ---- catalogue -------------------------------------------------------------------------------

const std::vector<std::string> kGroups = {
    "ai",        "cdn",     "dating",   "gambling",       "gaming",   "hosting",
    "messenger", "privacy", "shopping", "social_network", "software", "streaming"};

// Parses the catalogue sample once per test. services returns a reference into root_, so that
// reference is valid only while the fixture lives.
class CatalogueSample : public ::testing::Test {
 protected:
  // A fatal assertion here stops the test body from running, so the tests can call as_object and
  // at on the root without checking it again.
  void SetUp() override {
    root_ = parse(samples::blockedServicesAll());
    ASSERT_TRUE(root_.is_object());
    ASSERT_TRUE(root_.as_object().contains("blocked_services"));
  }
  const json::array& services() const {
    return root_.as_object().at("blocked_services").as_array();
  }
  json::value root_;
};

// Group ids are compared as a vector against kGroups, so order matters as well as membership. Each
// group object may hold nothing but id.
TEST_F(CatalogueSample, HasTheTwelveGroupsSortedWithOnlyIds) {
  const json::object& o = root_.as_object();
  EXPECT_EQ(keysOf(o), (std::set<std::string>{"blocked_services", "groups"}));
  std::vector<std::string> ids;
  for (const auto& g : o.at("groups").as_array()) {
    ASSERT_TRUE(g.is_object());
    EXPECT_EQ(keysOf(g.as_object()), std::set<std::string>{"id"});
    ids.emplace_back(g.as_object().at("id").as_string());
  }
  EXPECT_EQ(ids, kGroups);
}

// Each service must have exactly the five keys, a non-empty string for every key but rules, an
// array for rules, and a name no other service uses.
TEST_F(CatalogueSample, Has123ServicesSortedByIdEachWithAllFiveKeys) {
  ASSERT_EQ(services().size(), 123u);
  // Ids are collected in sample order. adjacent_find with greater_equal finds the first pair whose
  // left id is not less than the right one, such as "b","b" or "c","b". Finding none means the
  // list rises strictly.
  std::vector<std::string> ids;
  std::set<std::string> names;
  for (const auto& entry : services()) {
    ASSERT_TRUE(entry.is_object());
    const json::object& s = entry.as_object();
    EXPECT_EQ(keysOf(s), (std::set<std::string>{"id", "name", "icon_svg", "rules", "group_id"}));
    for (const char* key : {"id", "name", "icon_svg", "group_id"}) {
      ASSERT_TRUE(s.at(key).is_string()) << key;
      EXPECT_FALSE(s.at(key).as_string().empty()) << key;
    }
    ASSERT_TRUE(s.at("rules").is_array());
    ids.emplace_back(s.at("id").as_string());
    EXPECT_TRUE(names.emplace(s.at("name").as_string()).second)
        << "repeated name " << s.at("name").as_string();
  }
  // Strictly increasing: sorted and no id twice.
  EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end(), std::greater_equal<>()) == ids.end());
}

// Every service's group must be in kGroups. Since every counted group is then a member, a count
// map as large as kGroups means each group has at least one service.
TEST_F(CatalogueSample, EveryGroupIdNamesAGroupAndEveryGroupIsUsed) {
  std::map<std::string, int> perGroup;
  for (const auto& entry : services()) {
    const std::string group(entry.as_object().at("group_id").as_string());
    EXPECT_TRUE(std::find(kGroups.begin(), kGroups.end(), group) != kGroups.end()) << group;
    ++perGroup[group];
  }
  EXPECT_EQ(perGroup.size(), kGroups.size());
}

// Each service has between 1 and 443 rules, with none repeated within that service. At least 95
// percent of all rules across the catalogue must be plain domain rules.
TEST_F(CatalogueSample, RulesNumberOneTo443AndAreNearlyAllDomainRules) {
  std::size_t total = 0;
  std::size_t domainRules = 0;
  for (const auto& entry : services()) {
    const json::object& s = entry.as_object();
    SCOPED_TRACE(std::string(s.at("id").as_string()));
    const json::array& rules = s.at("rules").as_array();
    EXPECT_GE(rules.size(), 1u);
    EXPECT_LE(rules.size(), 443u);
    std::set<std::string> seen;
    for (const auto& rule : rules) {
      ASSERT_TRUE(rule.is_string());
      const std::string text(rule.as_string());
      EXPECT_TRUE(seen.insert(text).second) << "repeated rule " << text;
      ++total;
      // A domain rule starts with ||, ends with ^ and has no ^, |, / or space before that final ^.
      // For example, "||a.example^" counts, while "||a.example/x^" does not because the slash is
      // found first. "||^" alone is too short to count.
      if (text.size() > 3 && text.starts_with("||") && text.ends_with("^") &&
          text.find_first_of("^|/ ", 2) == text.size() - 1) {
        ++domainRules;
      }
    }
  }
  // Multiplying both sides avoids integer division. For example, 95 domain rules out of 100 gives
  // 9500 >= 9500 and passes, while 94 out of 100 fails.
  EXPECT_GE(domainRules * 100, total * 95) << domainRules << " of " << total;
}

// Each icon must decode from base64 to a distinct SVG document drawn only in currentColor. The
// viewBox tally then checks which box is most common.
TEST_F(CatalogueSample, IconsAreBase64OfSingleColourSvg) {
  std::map<std::string, int> viewBoxes;
  std::set<std::string> icons;
  for (const auto& entry : services()) {
    const json::object& s = entry.as_object();
    SCOPED_TRACE(std::string(s.at("id").as_string()));
    const auto svg = quib::platform::decodeBase64(s.at("icon_svg").as_string());
    ASSERT_TRUE(svg.has_value());
    // Pick lists show the icons side by side; two alike would not tell services apart.
    EXPECT_TRUE(icons.insert(*svg).second) << "icon used twice";
    EXPECT_TRUE(svg->starts_with("<svg ")) << *svg;
    EXPECT_TRUE(svg->ends_with("</svg>")) << *svg;
    EXPECT_NE(svg->find("xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
    // Drawn in the current colour only: every fill or stroke is currentColor or none.
    for (std::string_view attr : {"fill=\"", "stroke=\""}) {
      // Every occurrence of each attribute is visited by searching again from one past the
      // previous match. The value runs from after the opening quote to the next quote.
      for (auto pos = svg->find(attr); pos != std::string::npos; pos = svg->find(attr, pos + 1)) {
        const auto start = pos + attr.size();
        const std::string value = svg->substr(start, svg->find('"', start) - start);
        EXPECT_TRUE(value == "currentColor" || value == "none") << value;
      }
    }
    EXPECT_NE(svg->find("currentColor"), std::string::npos);
    // A # anywhere fails, which also rules out fixed colours given through style rather than
    // through fill or stroke.
    EXPECT_EQ(svg->find('#'), std::string::npos) << "fixed colour in " << *svg;
    const auto vb = svg->find("viewBox=\"");
    ASSERT_NE(vb, std::string::npos);
    // 9 is the length of viewBox=" including its opening quote, so the substring is the box text
    // up to the closing quote.
    ++viewBoxes[svg->substr(vb + 9, svg->find('"', vb + 9) - vb - 9)];
  }
  // On a tie in counts, max_element keeps the first box in the map's key order.
  const auto mostCommon =
      std::max_element(viewBoxes.begin(), viewBoxes.end(),
                       [](const auto& a, const auto& b) { return a.second < b.second; });
  EXPECT_EQ(mostCommon->first, "0 0 50 50");
  // Besides the common box, at least one icon must use a different one.
  EXPECT_GT(viewBoxes.size(), 1u);
}

// ---- schedule --------------------------------------------------------------------------------

TEST(ScheduleSample, NineCatalogueIdsAndNoDayRanges) {
  // The schedule must hold only a time zone, so it sets no day ranges, and the object has no keys
  // beyond schedule and ids.
  const json::object s = parse(samples::blockedServicesSchedule()).as_object();
  EXPECT_EQ(keysOf(s), (std::set<std::string>{"schedule", "ids"}));
  EXPECT_EQ(s.at("schedule"), json::parse(R"({"time_zone":"Local"})"));

  // Builds the set of catalogue ids, so that each of the nine scheduled ids can be checked against
  // the services sample and for repeats.
  const json::value all = parse(samples::blockedServicesAll());
  std::set<std::string> catalogue;
  for (const auto& entry : all.as_object().at("blocked_services").as_array()) {
    catalogue.emplace(entry.as_object().at("id").as_string());
  }
  const json::array& ids = s.at("ids").as_array();
  EXPECT_EQ(ids.size(), 9u);
  std::set<std::string> seen;
  for (const auto& id : ids) {
    ASSERT_TRUE(id.is_string());
    const std::string text(id.as_string());
    EXPECT_TRUE(catalogue.contains(text)) << text;
    EXPECT_TRUE(seen.insert(text).second) << "repeated " << text;
  }
}

}  // namespace
