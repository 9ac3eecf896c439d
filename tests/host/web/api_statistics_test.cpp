// The statistics view's data: what placed widgets hold, per stored server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <mutex>

#include "host/test_widget.hpp"
#include "host/web/statistics_view.hpp"
#include "host/web/web_api.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/widgetkit/intent_timeline_provider.hpp"
#include "server/instance_directory.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

namespace json = boost::json;
using quib::testing::TestChoice;
using quib::testing::TestIntent;

// An entry that carries a server's statistics as the dashboard's does.
struct StatsEntry {
  // isSample is carried but left out of toJson.
  platform::Date date;
  json::value data;
  bool isSample = false;
  json::value toJson() const {
    return json::object{{"date", platform::widgetkit::jsonDate(date)}, {"data", data}};
  }
};

// data is guarded by the mutex, and providers copy it once per timeline request.
struct StatsScript {
  std::mutex mutex;
  json::value data;
};

// The snapshot is the placeholder. The timeline is one entry with the current data and a never
// reload policy, so new data reaches the host only through an explicit reload.
class StatsProvider : public platform::widgetkit::IntentTimelineProvider<TestIntent, StatsEntry> {
 public:
  explicit StatsProvider(std::shared_ptr<StatsScript> script) : script_(std::move(script)) {}
  StatsEntry placeholder(const platform::widgetkit::TimelineProviderContext&) override {
    return {platform::Clock::now(), json::object{}, true};
  }
  void getSnapshot(const TestIntent&, const platform::widgetkit::TimelineProviderContext& c,
                   SnapshotCompletion completion) override {
    completion(placeholder(c));
  }
  void getTimeline(const TestIntent&, const platform::widgetkit::TimelineProviderContext&,
                   TimelineCompletion completion) override {
    json::value data;
    {
      std::lock_guard lock(script_->mutex);
      data = script_->data;
    }
    completion({{StatsEntry{platform::Clock::now(), std::move(data), false}},
                platform::widgetkit::TimelineReloadPolicy::never()});
  }

 private:
  std::shared_ptr<StatsScript> script_;
};

// One configuration with a constant view, so only the entries' data matter to the statistics
// endpoint.
WidgetSet statsWidgets(const std::shared_ptr<StatsScript>& script) {
  WidgetSet set;
  set.widgets.push_back(platform::widgetkit::IntentConfiguration(
                            "StatsWidget", platform::widgetkit::intentType<TestIntent>,
                            [script] { return std::make_shared<StatsProvider>(script); },
                            [](const StatsEntry&, const platform::view::Environment&) {
                              return platform::view::verbatim("stats");
                            })
                            .supportedFamilies({platform::view::WidgetFamily::accessoryRectangular})
                            .configurationDisplayName("stats_widget")
                            .description("stats_widget_description"));
  return set;
}

class StatisticsApiTest : public ::testing::Test {
 protected:
  // A 20 ms placement poll lets placements added after start be picked up quickly. The notice is
  // sent under the mutex so a waiter cannot miss it between checking its predicate and waiting.
  void SetUp() override {
    HostOptions options;
    options.placementPollInterval = std::chrono::milliseconds(20);
    host = std::make_unique<WidgetHost>(widgets, PlacementStore(), options);
    host->onChange([this] {
      std::lock_guard lock(mutex);
      changed.notify_all();
    });
    host->start();
    WebServices services;
    services.host = host.get();
    services.widgets = &widgets;
    api = std::make_unique<WebApi>(std::move(services), "token");
  }
  void TearDown() override {
    // The callback captures this, so it is removed before stopping to keep notices from reaching
    // the fixture while it is torn down.
    host->onChange(nullptr);
    host->stop();
  }

  server::QUIB_Instance store(const std::string& name) {
    server::QUIB_Instance i;
    i.name = name;
    i.host = "127.0.0.1";
    i.port = 9;
    return server::InstanceDirectory().add(i);
  }

  // Without a server id the intent has no choice. The first test expects such a placement to count
  // for the first stored server.
  void place(const std::optional<std::string>& serverId) {
    TestIntent intent;
    if (serverId) intent.setChoice(TestChoice(*serverId, "server"));
    PlacementStore().add(widgets, "StatsWidget", platform::view::WidgetFamily::accessoryRectangular,
                         intent);
  }

  // Blocks until the host holds exactly `placements` snapshots, each with a timeline and not
  // loading, or until 10 s pass. The wait re-checks on every change notice, checking once before
  // the first wait, and then it fetches /api/statistics.
  json::array statistics(std::size_t placements) {
    // Until the host has every placement's timeline, by its change notices.
    std::unique_lock lock(mutex);
    const bool ready = changed.wait_for(lock, std::chrono::seconds(10), [&] {
      const auto snapshot = host->snapshot();
      return snapshot.size() == placements &&
             std::all_of(snapshot.begin(), snapshot.end(),
                         [](const auto& s) { return s.timeline.has_value() && !s.loading; });
    });
    lock.unlock();
    EXPECT_TRUE(ready);
    WebRequest request{"GET", "/api/statistics", ""};
    const auto answer = platform::runtime::runBlocking(api->handle(std::move(request)));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body).as_array();
  }

  quib::testing::TempHome home;
  std::shared_ptr<StatsScript> script = std::make_shared<StatsScript>();
  WidgetSet widgets = statsWidgets(script);
  std::mutex mutex;
  std::condition_variable changed;
  std::unique_ptr<WidgetHost> host;
  std::unique_ptr<WebApi> api;
};

TEST_F(StatisticsApiTest, EachServerGetsWhatItsWidgetsHoldAndNothingElse) {
  // The domain entry uses markup as its name, and it must come back as the same text under "name"
  // in each server's statistics.
  script->data = json::parse(R"({"numDnsQueries": 77, "dnsQueries": [1, 2],
    "topBlockedDomains": [{"<script>alert(1)</script>": 3}], "updated": "2026-12-13T10:00:00.000Z"})");
  const auto first = store("First");
  const auto second = store("Second");
  store("Third");
  place(second.identifier());
  place(std::nullopt);  // the first server's

  // All three stored servers are listed in stored order. The two with placements get widget data,
  // and the third has null statistics and source.
  const auto list = statistics(2);
  ASSERT_EQ(list.size(), 3u);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const auto& s = list.at(i).as_object();
    EXPECT_EQ(s.at("source"), "widget");
    EXPECT_EQ(s.at("statistics").at("numDnsQueries"), 77);
    EXPECT_EQ(s.at("statistics").at("topBlockedDomains").at(0).at("name"),
              "<script>alert(1)</script>");
  }
  EXPECT_EQ(list.at(0).at("id"), first.identifier().c_str());
  EXPECT_EQ(list.at(2).at("statistics"), nullptr);
  EXPECT_EQ(list.at(2).at("source"), nullptr);
}

TEST_F(StatisticsApiTest, EntriesThatAreNoStatisticsOrTooBigToDrawAreBounded) {
  const auto server = store("Only");
  // Not statistics: the server shows none.
  script->data = json::parse(R"({"text": "hello"})");
  place(server.identifier());
  // Data with none of the statistics fields gives null statistics.
  EXPECT_EQ(statistics(1).at(0).at("statistics"), nullptr);

  json::array huge;
  // 200000 points, each 1e300. The series must come back cut to kStatisticsSeriesPoints, and the
  // negative count must come back as 0.
  for (int i = 0; i < 200000; ++i) huge.push_back(1e300);
  {
    std::lock_guard lock(script->mutex);
    script->data = json::object{{"numDnsQueries", -4}, {"dnsQueries", std::move(huge)}};
  }
  // The provider's reload policy is never, so the new data arrives only through this explicit
  // reload.
  host->reloadAllTimelines();
  host->waitUntilIdle(std::chrono::seconds(10));
  const auto s = statistics(1).at(0).at("statistics");
  ASSERT_TRUE(s.is_object()) << json::serialize(s);
  EXPECT_EQ(s.at("queries").as_array().size(), kStatisticsSeriesPoints);
  EXPECT_EQ(s.at("numDnsQueries"), 0);

  // Refreshing a well-formed id that is not stored gives 404, while a malformed id gives 400.
  WebRequest unknown{"POST", "/api/statistics/00000000-0000-0000-0000-000000000000/refresh", ""};
  EXPECT_EQ(platform::runtime::runBlocking(api->handle(std::move(unknown))).status, 404);
  WebRequest malformed{"POST", "/api/statistics/not-an-id/refresh", ""};
  EXPECT_EQ(platform::runtime::runBlocking(api->handle(std::move(malformed))).status, 400);
}

}  // namespace
}  // namespace quib::host::web
