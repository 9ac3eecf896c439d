// The statistics view's refresh through the real server client, against a
// quib-sandbox on loopback: a good answer is shown and kept; an answer that
// is garbage, an error or never comes is a failure that keeps what was shown.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <future>

#include "host/web/web_api.hpp"
#include "host/widget_host.hpp"
#include "host/widget_set.hpp"
#include "platform/runtime/tasks.hpp"
#include "sandbox.hpp"
#include "server/instance_directory.hpp"
#include "support/killed_mid_test.hpp"
#include "support/main_actor.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

namespace json = boost::json;
using ::testing::HasSubstr;

// The answer with the value of `key` written as `value`.
std::string outOfRange(const std::string& answer, const std::string& key,
                       const std::string& value) {
  auto o = json::parse(answer).as_object();
  EXPECT_TRUE(o.contains(key)) << answer.substr(0, 200);
  const auto text = json::serialize(o);
  const auto at = text.find("\"" + key + "\":");
  if (at == std::string::npos) return text;
  const auto from = at + key.size() + 3;
  return text.substr(0, from) + value + text.substr(text.find_first_of(",}", from));
}

class StatisticsRefreshTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(sandbox.baseUrl().empty()) << "quib-sandbox did not start";
    host = std::make_unique<WidgetHost>(widgets, PlacementStore(), HostOptions{});
    host->start();
    WebServices services;
    services.host = host.get();
    services.widgets = &widgets;
    api = std::make_unique<WebApi>(std::move(services), "token");
    server = server::InstanceDirectory().add(sandbox.instance());
  }

  void TearDown() override { host->stop(); }

  WebResponse call(const std::string& method, const std::string& target) {
    WebRequest request{method, target, ""};
    return platform::runtime::runBlocking(api->handle(std::move(request)));
  }
  WebResponse refresh() {
    return call("POST", "/api/statistics/" + server.identifier() + "/refresh");
  }
  // The statistics the view shows for the one server, and where they came from.
  json::object shown() {
    const auto answer = call("GET", "/api/statistics");
    EXPECT_EQ(answer.status, 200) << answer.body;
    return json::parse(answer.body).as_array().at(0).as_object();
  }

  quib::testing::TempHome home;
  quib::testing::MainActor main;
  quib::testing::Sandbox sandbox;
  WidgetSet widgets;
  std::unique_ptr<WidgetHost> host;
  std::unique_ptr<WebApi> api;
  server::QUIB_Instance server;
};

TEST_F(StatisticsRefreshTest, AFetchIsShownAndKeptAndAFailedOneKeepsIt) {
  EXPECT_EQ(shown().at("statistics"), nullptr);
  const auto fetched = refresh();
  ASSERT_EQ(fetched.status, 200) << fetched.body;
  const auto view = json::parse(fetched.body).as_object();
  EXPECT_EQ(view.at("source"), "fetched");
  // What the sandbox serves, as the view draws it.
  const auto servedBody = sandbox.get("stats").body;
  const auto served = json::parse(servedBody).as_object();
  EXPECT_EQ(view.at("statistics").at("numDnsQueries"), served.at("num_dns_queries"));
  const auto kept = shown();
  EXPECT_EQ(kept.at("source"), "fetched");
  EXPECT_EQ(kept.at("statistics"), view.at("statistics"));

  struct Case {
    const char* what;
    json::object fault;
  };
  const Case cases[] = {
      {"not JSON",
       {{"path", "stats"}, {"contentType", "text/plain"}, {"body", "<html>\x01 garbage"}}},
      {"JSON of another shape", {{"path", "stats"}, {"body", "[1,2,3]"}}},
      {"a count out of range",
       {{"path", "stats"}, {"body", outOfRange(servedBody, "num_dns_queries", "1e999")}}},
      {"a count of the wrong type",
       {{"path", "stats"}, {"body", outOfRange(servedBody, "num_dns_queries", "\"many\"")}}},
      {"a server error", {{"path", "stats"}, {"status", 500}, {"body", "{}"}}},
      {"credentials refused", {{"path", "stats"}, {"status", 401}, {"body", "{}"}}},
      // Twice: a request whose kept connection is closed under it is sent
      // once more on a new one.
      {"the connection dropped", {{"path", "stats"}, {"drop", true}, {"count", 2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sandbox.addFault(c.fault);
    const auto failed = refresh();
    EXPECT_GE(failed.status, 400) << failed.body;
    EXPECT_THAT(failed.body, HasSubstr("\"error\""));
    EXPECT_EQ(shown().at("statistics"), kept.at("statistics"));
    sandbox.reset();
  }
}

// A server that holds its answer holds only its own refresh: the view is read
// meanwhile, and the refresh ends with a failure when the server goes.
TEST_F(StatisticsRefreshTest, AServerThatHangsHoldsOnlyItsOwnRefresh) {
  sandbox.addFault({{"path", "stats"}, {"delayMs", 120'000}});
  auto pending = std::async(std::launch::async, [this] { return refresh(); });
  // The sandbox has the request (it logs it before holding it).
  for (int i = 0; i < 500 && sandbox.requests("stats").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(sandbox.requests("stats").empty());
  EXPECT_EQ(shown().at("statistics"), nullptr);
  EXPECT_EQ(pending.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  sandbox.stop();
  const auto failed = pending.get();
  EXPECT_GE(failed.status, 400) << failed.body;
  EXPECT_EQ(shown().at("statistics"), nullptr);
}

// A test that crashes or is killed takes its sandbox along, rather than leave
// it holding the output ctest waits on.
TEST(SandboxFixtureTest, ItsServerDiesWithTheTestThatStartedIt) {
  const auto after = quib::testing::killMidTest([] {
    // Never stopped: the test is killed with it running.
    auto* sandbox = new quib::testing::Sandbox();
    return sandbox->baseUrl().empty() ? pid_t{-1} : sandbox->pid();
  });
  ASSERT_TRUE(after.started) << "quib-sandbox did not start";
  EXPECT_TRUE(after.died) << "quib-sandbox outlived the test that started it";
  EXPECT_TRUE(after.outputClosed) << "something still holds the test's output";
}

}  // namespace
}  // namespace quib::host::web
