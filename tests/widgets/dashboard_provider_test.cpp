/*
 * Tests the dashboard widget provider against the shared sandbox server, with the clock pinned by
 * ProviderTest. Each test stores instances through the fixture helpers, asks the provider for a
 * timeline, snapshot, placeholder or recommendations, and waits for the single completion through
 * Completions. The checks cover when an entry carries fetched statistics and when it carries one
 * of the two fixed samples: an empty store, a failed fetch, or a configuration that reaches the
 * unreachable instance. They also check which thread calls the completion, how many requests reach
 * the sandbox, and that only the sample mark, not the numbers, makes the view redact.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "platform/json/encoder.hpp"
#include "provider_fixture.hpp"
#include "widgets/dashboard/provider.hpp"
#include "widgets/dashboard/view.hpp"

namespace {

namespace json = boost::json;
namespace view = quib::platform::view;
namespace widgetkit = quib::platform::widgetkit;
using quib::testing::Completions;
using quib::testing::kFirstId;
using quib::testing::kSecondId;
using quib::widgets::configuration::DashboardWidgetIntent;
using quib::widgets::configuration::WidgetAppearance;
using quib::widgets::configuration::WidgetInstance;
using quib::widgets::dashboard::DashboardWidgetEntryView;
using quib::widgets::dashboard::Provider;
using quib::widgets::dashboard::SimpleEntry;
using Timeline = widgetkit::Timeline<SimpleEntry>;
using Policy = widgetkit::TimelineReloadPolicy;

// Sets appearance and percentages on every intent, so the fetched-data test can see the whole
// intent carried into its entry; sample entries are expected to carry a default intent instead.
DashboardWidgetIntent configuredFor(std::optional<std::string> identifier) {
  DashboardWidgetIntent intent;
  if (identifier) intent.setInstance(WidgetInstance(*identifier, "as configured"));
  intent.setAppearance(WidgetAppearance::tinted);
  intent.setShowPercentages(true);
  return intent;
}

class DashboardProviderTest : public quib::testing::ProviderTest {
 protected:
  Timeline timeline(const DashboardWidgetIntent& configuration) {
    return quib::testing::timelineOf(provider, configuration);
  }
  SimpleEntry snapshot(const DashboardWidgetIntent& configuration) {
    return quib::testing::snapshotOf(provider, configuration);
  }
  // The sandbox's statistics answer with one number changed, served once.
  void serveQueriesOnce(std::int64_t queries) {
    // Starts from the sandbox's normal stats answer and overrides one key, so every other field
    // stays as the sandbox would serve it.
    json::object stats = json::parse(sandbox().get("stats").body).as_object();
    stats["num_dns_queries"] = queries;
    sandbox().addFault({{"path", "stats"}, {"body", quib::platform::json::write(stats)}});
  }

  // "Reachable" on the sandbox first; "Gone" second, on a port nothing listens on.
  void storeReachableThenGone() {
    auto gone = sandboxInstance(kSecondId, "Gone", 2);
    // Nothing listens on port 1, so any fetch for "Gone" fails and its entries fall back to
    // samples.
    gone.port = 1;
    // Stored in this order with positions 1 and 2; the recommendations test checks that this order
    // is kept.
    quib::testing::storeInstances({sandboxInstance(kFirstId, "Reachable", 1), gone});
  }

  // A new fixture is built for each test, so the provider is fresh each time.
  Provider provider;
};

// Whatever configuration was asked for, a sample entry is stamped with the pinned time and a
// default intent; the two replaced counts are the fields that tell this sample from the
// placeholder one.
void expectNoDataSample(const SimpleEntry& entry, quib::platform::Date now) {
  EXPECT_TRUE(entry.isSample);
  EXPECT_EQ(entry.date, now);
  EXPECT_EQ(entry.data, SimpleEntry::noDataSample());
  EXPECT_EQ(entry.data.numReplacedSafesearch, 456);
  EXPECT_EQ(entry.data.numReplacedParental, 789);
  EXPECT_EQ(entry.configuration, DashboardWidgetIntent());
}

void expectPlaceholderSample(const SimpleEntry& entry, quib::platform::Date now) {
  EXPECT_TRUE(entry.isSample);
  EXPECT_EQ(entry.date, now);
  EXPECT_EQ(entry.data, SimpleEntry::placeholderSample());
  EXPECT_EQ(entry.data.numReplacedSafesearch, 4567);
  EXPECT_EQ(entry.data.numReplacedParental, 89);
  EXPECT_EQ(entry.configuration, DashboardWidgetIntent());
}

// The clock is pinned at 1000 before the samples are built, and `updated` is expected to equal it;
// this shows a sample takes its date from the clock.
TEST(SampleStatsTest, BothSamplesHoldTheirFixedNumbers) {
  quib::platform::ScopedClock clock(quib::platform::Date{1000});
  for (const auto& s : {SimpleEntry::noDataSample(), SimpleEntry::placeholderSample()}) {
    EXPECT_EQ(s.timeUnits, "");
    EXPECT_EQ(s.numDnsQueries, 123456);
    EXPECT_EQ(s.numBlockedFiltering, 1234);
    EXPECT_EQ(s.numReplacedSafebrowsing, 123);
    EXPECT_EQ(s.avgProcessingTime, 420.0);
    EXPECT_TRUE(s.topQueriedDomains.empty() && s.topClients.empty() && s.topBlockedDomains.empty());
    EXPECT_EQ(s.topUpstreamsResponses, std::nullopt);
    EXPECT_EQ(s.topUpstreamsAvgTime, std::nullopt);
    for (const auto* series :
         {&s.dnsQueries, &s.blockedFiltering, &s.replacedSafebrowsing, &s.replacedParental})
      EXPECT_EQ(*series, std::vector<double>{123.0});
    EXPECT_EQ(s.updated, quib::platform::Date{1000});
  }
}

// Nothing is stored, so the provider cannot reach any server and answers with the no-data sample
// for both timeline and snapshot.
TEST_F(DashboardProviderTest, EmptyStoreGivesTheNoDataSampleAtOnceWithoutAServer) {
  const auto configuration = configuredFor(kFirstId);
  Completions<Timeline> timelineDone;
  provider.getTimeline(configuration, {}, timelineDone.completion());
  // The count is read without waiting, so the completion must already have run before getTimeline
  // returned.
  ASSERT_EQ(timelineDone.count(), 1u);
  // Unlike a fetched result, which completes on the main actor, this answer comes straight from
  // the calling thread.
  EXPECT_FALSE(timelineDone.calledOnMainActor());
  const Timeline t = timelineDone.single();
  ASSERT_EQ(t.entries.size(), 1u);
  expectNoDataSample(t.entries[0], now);
  EXPECT_EQ(t.policy, Policy::atEnd());

  Completions<SimpleEntry> snapshotDone;
  provider.getSnapshot(configuration, {}, snapshotDone.completion());
  ASSERT_EQ(snapshotDone.count(), 1u);
  expectNoDataSample(snapshotDone.single(), now);
  // No request at all confirms that neither call tried a fetch.
  EXPECT_EQ(sandbox().requests().size(), 0u);
}

TEST_F(DashboardProviderTest, PlaceholderIsTheMarkedPlaceholderSample) {
  storeReachableThenGone();
  // The placeholder is built from fixed numbers even with instances stored, and sends no request.
  expectPlaceholderSample(provider.placeholder({}), now);
  EXPECT_EQ(sandbox().requests().size(), 0u);
}

TEST_F(DashboardProviderTest, FetchedStatisticsCarryTheRequestsConfiguration) {
  storeReachableThenGone();
  const auto configuration = configuredFor(kFirstId);
  // Read from the sandbox before the provider fetches, so it can be compared with what the entry
  // reports.
  const json::object served = json::parse(sandbox().get("stats").body).as_object();

  Completions<Timeline> done;
  provider.getTimeline(configuration, {}, done.completion());
  const Timeline t = done.single();
  // The fetch runs on the main actor, so the completion is called from there.
  EXPECT_TRUE(done.calledOnMainActor());
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_FALSE(t.entries[0].isSample);
  EXPECT_EQ(t.entries[0].date, now);
  EXPECT_EQ(t.entries[0].configuration, configuration);
  EXPECT_EQ(t.entries[0].data.numDnsQueries,
            served.at("num_dns_queries").to_number<std::int64_t>());
  EXPECT_EQ(t.policy, Policy::atEnd());

  // The snapshot makes its own fetch; the sandbox answers the same way, so the data equals the
  // timeline's.
  const SimpleEntry snap = snapshot(configuration);
  EXPECT_FALSE(snap.isSample);
  EXPECT_EQ(snap.data, t.entries[0].data);
  EXPECT_EQ(snap.configuration, configuration);
}

TEST_F(DashboardProviderTest, FailedFetchGivesPlaceholderSampleInSnapshotNoDataInTimeline) {
  storeReachableThenGone();
  // Two failures cover the snapshot's fetch and the timeline's fetch; on the same failure, the
  // snapshot falls back to the placeholder sample and the timeline to the no-data sample.
  failNext("stats", 2);
  expectPlaceholderSample(snapshot(configuredFor(kFirstId)), now);
  const Timeline t = timeline(configuredFor(kFirstId));
  ASSERT_EQ(t.entries.size(), 1u);
  expectNoDataSample(t.entries[0], now);
  EXPECT_EQ(t.policy, Policy::atEnd());
  // Two requests in all means each call fetched once and did not retry.
  EXPECT_EQ(requestsTo("stats"), 2u);
}

TEST_F(DashboardProviderTest, ConfigurationPicksTheExactIdElseTheFirstInstance) {
  storeReachableThenGone();
  std::string lowerGone = kSecondId;
  // Lower-casing the second id gives text that names no stored instance, because identifiers are
  // matched exactly.
  for (char& c : lowerGone) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    bool reachesTheFirst;
  };
  // Only the exact second id reaches "Gone", whose fetch fails and gives a sample; each of the
  // other cases falls back to "Reachable", which is first in the store and has the lowest
  // position, and gets real data.
  for (const Case& c :
       {Case{"unconfigured", std::nullopt, true}, Case{"exact second", kSecondId, false},
        Case{"wrong letter case", lowerGone, true},
        Case{"deleted instance", "C3C3C3C3-0000-4000-8000-00000000000C", true}}) {
    const Timeline t = timeline(configuredFor(c.identifier));
    ASSERT_EQ(t.entries.size(), 1u) << c.name;
    // A non-sample entry is the sign that the fetch went to "Reachable", since only that instance
    // answers.
    EXPECT_EQ(!t.entries[0].isSample, c.reachesTheFirst) << c.name;
  }
}

// A server that really reports the samples' query count is shown as it is.
TEST_F(DashboardProviderTest, RealCountEqualToTheSamplesIsNotASample) {
  storeReachableThenGone();
  // Makes the real answer report the same query count that both samples hold.
  serveQueriesOnce(123456);
  const Timeline t = timeline(configuredFor(kFirstId));
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].data.numDnsQueries, 123456);
  EXPECT_FALSE(t.entries[0].isSample);

  view::Environment environment;
  environment.widgetFamily = view::WidgetFamily::accessoryRectangular;
  // Renders the fetched entry to show that the matching count alone does not lead the view to
  // redact it.
  const view::Node body = DashboardWidgetEntryView(t.entries[0], environment).body();
  EXPECT_FALSE(body.has<view::modifier::Redacted>());
}

TEST_F(DashboardProviderTest, RecommendsEachStoredInstanceInStoreOrder) {
  // With nothing stored there is nothing to recommend.
  EXPECT_TRUE(provider.recommendations().empty());
  storeReachableThenGone();
  const auto recommendations = provider.recommendations();
  ASSERT_EQ(recommendations.size(), 2u);
  EXPECT_EQ(recommendations[0].description, "Reachable");
  DashboardWidgetIntent first;
  first.setInstance(WidgetInstance(kFirstId, "Reachable"));
  // Only the instance is set.
  EXPECT_EQ(recommendations[0].intent, first);
  EXPECT_EQ(recommendations[1].description, "Gone");
  // For the second recommendation only the instance is compared.
  EXPECT_EQ(recommendations[1].intent.instance(), WidgetInstance(kSecondId, "Gone"));
}

}  // namespace
