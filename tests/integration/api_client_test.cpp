// The server API client against quib-sandbox over loopback HTTP.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <functional>

#include "platform/date.hpp"
#include "platform/http/transfer_error.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "sandbox.hpp"
#include "server/orrinet_home_api.hpp"

namespace {

// A text member of a recorded request.
std::string textOf(const boost::json::value& request, const char* key) {
  return std::string(request.at(key).as_string());
}

namespace http = quib::platform::http;
namespace json = boost::json;
namespace log = quib::platform::log;
namespace runtime = quib::platform::runtime;
using namespace quib::server;
using quib::platform::Clock;
using quib::platform::LaunchArguments;
using quib::testing::Sandbox;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// What an operation ended with, in one comparable word or two.
std::string outcomeOf(const std::function<void()>& operation) {
  try {
    operation();
    return "ok";
  } catch (const ApiError& error) {
    if (error.kind() == ApiError::Kind::HttpError) {
      return "HttpError " + std::to_string(error.statusCode());
    }
    return kindName(error.kind());
  } catch (const http::TransferError& error) {
    return "TransferError " + std::to_string(error.code());
  }
}

// The value of a recorded header field, by name without regard to case.
std::optional<std::string> recordedHeader(const json::value& request, std::string_view name) {
  for (const auto& field : request.at("headers").as_array()) {
    const auto& pair = field.as_array();
    if (strcasecmp(std::string(pair.at(0).as_string()).c_str(), std::string(name).c_str()) == 0) {
      return std::string(pair.at(1).as_string());
    }
  }
  return std::nullopt;
}

class ApiClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { sandbox_ = new Sandbox(); }
  static void TearDownTestSuite() {
    delete sandbox_;
    sandbox_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(sandbox_->baseUrl().empty()) << "quib-sandbox did not start";
    sandbox_->reset();
    captured_ = std::make_unique<log::CapturedLines>();
  }

  void TearDown() override {
    // Whatever the path, the credentials never reach a log line.
    for (const auto& line : captured_->lines()) {
      EXPECT_THAT(line, Not(HasSubstr(Sandbox::kPassword)));
      EXPECT_THAT(line, Not(HasSubstr(std::string(Sandbox::kAuthorization).substr(6))));
    }
    captured_.reset();
  }

  std::vector<std::string> logLines() const { return captured_->lines(); }

  static Sandbox* sandbox_;
  OrrinetHomeAPI3 client_;
  std::unique_ptr<log::CapturedLines> captured_;
};

Sandbox* ApiClientTest::sandbox_ = nullptr;

TEST_F(ApiClientTest, StatusIsDecodedAndLogged) {
  const auto status = runtime::runBlocking(client_.getGlobalStatus(sandbox_->instance()));
  EXPECT_TRUE(status.protectionEnabled);
  EXPECT_EQ(status.running, true);
  EXPECT_EQ(status.dnsAddresses.size(), 3u);
  EXPECT_FALSE(status.protectionDisabledUntilDate);
  const auto body = sandbox_->get("status").body;
  EXPECT_THAT(logLines(), ElementsAre(R"("OrrinetHomeAPI3 | getGlobalStatus success")",
                                      R"("Request below:")", log::debugQuoted(body)));
}

TEST_F(ApiClientTest, PauseTravelsInMillisecondsAndComesBackAsAnUntilDate) {
  const auto instance = sandbox_->instance();
  runtime::runBlocking(client_.setProtection(instance, false, 300000));
  const auto before = Clock::now();
  const auto paused = runtime::runBlocking(client_.getGlobalStatus(instance));
  EXPECT_FALSE(paused.protectionEnabled);
  ASSERT_TRUE(paused.protectionDisabledDuration);
  EXPECT_GT(*paused.protectionDisabledDuration, 290000);
  EXPECT_LE(*paused.protectionDisabledDuration, 300000);
  ASSERT_TRUE(paused.protectionDisabledUntilDate);
  EXPECT_GT(paused.protectionDisabledUntilDate->secondsSince(before), 290.0);
  EXPECT_LE(paused.protectionDisabledUntilDate->secondsSince(before), 301.0);

  runtime::runBlocking(client_.setProtection(instance, true, 300000));
  const auto enabled = runtime::runBlocking(client_.getGlobalStatus(instance));
  EXPECT_TRUE(enabled.protectionEnabled);
  EXPECT_FALSE(enabled.protectionDisabledDuration);
  EXPECT_FALSE(enabled.protectionDisabledUntilDate);

  const auto recorded = sandbox_->requests("protection");
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(textOf(recorded[0], "method"), "POST");
  EXPECT_EQ(textOf(recorded[0], "body"), R"({"enabled":false,"duration":300000})");
  EXPECT_EQ(textOf(recorded[1], "body"), R"({"enabled":true})");
  for (const auto& request : recorded) {
    EXPECT_EQ(recordedHeader(request, "Authorization"), Sandbox::kAuthorization);
    EXPECT_EQ(recordedHeader(request, "Content-Type"), "application/json");
  }
  EXPECT_THAT(logLines(), Contains(R"("OrrinetHomeAPI3 | setProtection success")").Times(2));
}

TEST_F(ApiClientTest, ZeroDurationSendsOnlyEnabled) {
  runtime::runBlocking(client_.setProtection(sandbox_->instance(), false, 0));
  const auto recorded = sandbox_->requests("protection");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(textOf(recorded[0], "body"), R"({"enabled":false})");
  const auto status = runtime::runBlocking(client_.getGlobalStatus(sandbox_->instance()));
  EXPECT_FALSE(status.protectionEnabled);
  EXPECT_FALSE(status.protectionDisabledUntilDate);
}

TEST_F(ApiClientTest, GetRequestsCarryCredentialsAndContentTypeWithoutBody) {
  const auto instance = sandbox_->instance();
  runtime::runBlocking(client_.getStats(instance));
  runtime::runBlocking(client_.blockedservicesAll(instance));
  runtime::runBlocking(client_.getBlockedServicesSchedule(instance));
  const auto recorded = sandbox_->requests();
  ASSERT_EQ(recorded.size(), 3u);
  const char* paths[] = {"stats", "blocked_services/all", "blocked_services/get"};
  for (std::size_t i = 0; i < recorded.size(); ++i) {
    EXPECT_EQ(textOf(recorded[i], "path"), paths[i]);
    EXPECT_EQ(textOf(recorded[i], "method"), "GET");
    EXPECT_EQ(textOf(recorded[i], "target"), std::string("/dns/control/") + paths[i]);
    EXPECT_EQ(textOf(recorded[i], "body"), "");
    EXPECT_EQ(recordedHeader(recorded[i], "Authorization"), Sandbox::kAuthorization);
    EXPECT_EQ(recordedHeader(recorded[i], "Content-Type"), "application/json");
  }
}

TEST_F(ApiClientTest, StatsAndCatalogueDecode) {
  const auto instance = sandbox_->instance();
  const auto stats = runtime::runBlocking(client_.getStats(instance));
  EXPECT_EQ(stats.numDnsQueries, 77084);
  EXPECT_EQ(stats.dnsQueries.size(), 24u);
  EXPECT_FALSE(stats.updated);
  // Statistics are fetched without a word in the log.
  EXPECT_THAT(logLines(), IsEmpty());

  const auto catalogue = runtime::runBlocking(client_.blockedservicesAll(instance));
  EXPECT_EQ(catalogue.blockedServices.size(), 123u);
  ASSERT_TRUE(catalogue.groups);
  EXPECT_EQ(catalogue.groups->size(), 12u);
  const auto body = sandbox_->get("blocked_services/all").body;
  EXPECT_THAT(logLines(), ElementsAre(R"("OrrinetHomeAPI3 | blockedservicesAll success")",
                                      R"("Request below:")", log::debugQuoted(body)));
}

TEST_F(ApiClientTest, UpdateSendsOnlyPresentDaysAndIdsInOrder) {
  const auto instance = sandbox_->instance();
  auto blocked = runtime::runBlocking(client_.getBlockedServicesSchedule(instance));
  ASSERT_GE(blocked.ids.size(), 3u);
  blocked.schedule.mon = ScheduleDayRange{0, 3600000};
  blocked.schedule.fri = ScheduleDayRange{7200000, 86400000};
  blocked.ids = {blocked.ids[2], blocked.ids[0], blocked.ids[1]};
  runtime::runBlocking(client_.updateBlockedServices(instance, blocked));

  const auto recorded = sandbox_->requests("blocked_services/update");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(textOf(recorded[0], "method"), "PUT");
  EXPECT_EQ(recordedHeader(recorded[0], "Content-Type"), "application/json");
  const std::string expectedBody =
      R"({"schedule":{"time_zone":"Local","mon":{"start":0,"end":3600000},)"
      R"("fri":{"start":7200000,"end":86400000}},"ids":[")" +
      blocked.ids[0] + R"(",")" + blocked.ids[1] + R"(",")" + blocked.ids[2] + R"("]})";
  EXPECT_EQ(textOf(recorded[0], "body"), expectedBody);

  // The server now holds exactly what was sent.
  EXPECT_EQ(runtime::runBlocking(client_.getBlockedServicesSchedule(instance)), blocked);
}

TEST_F(ApiClientTest, WrongCredentials) {
  auto instance = sandbox_->instance();
  instance.password = "not-the-password";
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.getGlobalStatus(instance)); }),
            "InvalidAuth");
  EXPECT_THAT(logLines(), ElementsAre(R"("OrrinetHomeAPI3 | getGlobalStatus 401 code")",
                                      R"("unauthorized\n")"));
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.setProtection(instance, true, {})); }),
            "Other");
  try {
    runtime::runBlocking(client_.getGlobalStatus(instance));
  } catch (const ApiError& error) {
    EXPECT_EQ(error.localizedDescription(), "Invalid authentication or privacy setting.");
  }
  for (const auto& line : logLines()) EXPECT_THAT(line, Not(HasSubstr("not-the-password")));
}

TEST_F(ApiClientTest, InstanceFieldsAreMergedIntoTheRequest) {
  auto instance = sandbox_->instance();
  instance.headers =
      std::map<std::string, std::string>{{"X-Trace", "abc"}, {"content-type", "text/plain"}};
  runtime::runBlocking(client_.getGlobalStatus(instance));
  auto recorded = sandbox_->requests("status");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recordedHeader(recorded[0], "X-Trace"), "abc");
  EXPECT_EQ(recordedHeader(recorded[0], "Content-Type"), "application/json,text/plain");

  // An extra "Authorization" is appended to the credentials, not put in their
  // place; this server then refuses the combined field.
  sandbox_->reset();
  instance.headers = std::map<std::string, std::string>{{"authorization", "Bearer proxy-token"}};
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.getGlobalStatus(instance)); }),
            "InvalidAuth");
  recorded = sandbox_->requests("status");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recordedHeader(recorded[0], "Authorization"),
            std::string(Sandbox::kAuthorization) + ",Bearer proxy-token");
}

TEST_F(ApiClientTest, BaseUrlWithoutTheProxyPrefixIsNotFound) {
  auto instance = sandbox_->instance();
  instance.host = "127.0.0.1";
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.getGlobalStatus(instance)); }),
            "HttpError 404");
  EXPECT_THAT(logLines(), ElementsAre(R"("not found\n")", "404"));
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.getStats(instance)); }), "Other");
}

TEST_F(ApiClientTest, AwaitedFromABackgroundTask) {
  std::optional<GlobalStatus> status;
  const auto instance = sandbox_->instance();
  // A coroutine lambda's captures live in the lambda object, not in its frame:
  // the lambda must outlive the task (a temporary here was a use after scope).
  auto fetch = [&]() -> runtime::Awaitable<void> {
    status = co_await client_.getGlobalStatus(instance);
  };
  auto task = runtime::spawn(runtime::backgroundExecutor(), fetch());
  task.wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->protectionEnabled);
}

// Every operation once, so a demonstration-mode test can see that none of them sent anything.
void runEveryOperation(OrrinetHomeAPI3& client, const QUIB_Instance& instance) {
  runtime::runBlocking(client.getGlobalStatus(instance));
  runtime::runBlocking(client.setProtection(instance, false, 60000));
  runtime::runBlocking(client.getStats(instance));
  runtime::runBlocking(client.blockedservicesAll(instance));
  const auto blocked = runtime::runBlocking(client.getBlockedServicesSchedule(instance));
  runtime::runBlocking(client.updateBlockedServices(instance, blocked));
}

TEST_F(ApiClientTest, DemonstrationModeSendsNothing) {
  auto instance = sandbox_->instance();
  instance.apiPath = "/quietfern";
  runEveryOperation(client_, instance);
  EXPECT_THAT(sandbox_->requests(), IsEmpty());

  const auto previous = LaunchArguments::get();
  LaunchArguments::set({"quib", "isUITesting"});
  runEveryOperation(client_, sandbox_->instance());
  LaunchArguments::set(previous);
  EXPECT_THAT(sandbox_->requests(), IsEmpty());
  EXPECT_THAT(logLines(), IsEmpty());
}

// ---- failure mapping ------------------------------------------------------

enum class Operation { status, protection, stats, catalogue, blocked, update };

struct OperationInfo {
  Operation operation;
  const char* path;
  const char* name;
};

constexpr OperationInfo kOperations[] = {
    {Operation::status, "status", "getGlobalStatus"},
    {Operation::protection, "protection", "setProtection"},
    {Operation::stats, "stats", "getStats"},
    {Operation::catalogue, "blocked_services/all", "blockedservicesAll"},
    {Operation::blocked, "blocked_services/get", "getBlockedServicesSchedule"},
    {Operation::update, "blocked_services/update", "updateBlockedServices"},
};

void run(OrrinetHomeAPI3& client, Operation operation, const QUIB_Instance& instance) {
  BlockedServicesObject object;
  object.schedule.timeZone = "Local";
  switch (operation) {
    case Operation::status:
      runtime::runBlocking(client.getGlobalStatus(instance));
      break;
    case Operation::protection:
      runtime::runBlocking(client.setProtection(instance, false, 1000));
      break;
    case Operation::stats:
      runtime::runBlocking(client.getStats(instance));
      break;
    case Operation::catalogue:
      runtime::runBlocking(client.blockedservicesAll(instance));
      break;
    case Operation::blocked:
      runtime::runBlocking(client.getBlockedServicesSchedule(instance));
      break;
    case Operation::update:
      runtime::runBlocking(client.updateBlockedServices(instance, object));
      break;
  }
}

struct FaultCase {
  std::string name;
  std::string fault;             // the fault's JSON members besides "path"
  std::string status;            // getGlobalStatus's outcome
  std::string recordOperations;  // the outcome of the other reads
  std::string writeOperations;   // setProtection and updateBlockedServices
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class FailureMappingTest : public ApiClientTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FailureMappingTest, EveryOperation) {
  const auto& c = GetParam();
  for (const auto& info : kOperations) {
    SCOPED_TRACE(info.name);
    sandbox_->reset();
    auto fault = json::parse(c.fault).as_object();
    fault["path"] = info.path;
    sandbox_->addFault(std::move(fault));
    // A client of its own: a connection kept from an earlier case would let
    // curl retry a dropped request on a fresh one.
    OrrinetHomeAPI3 client({std::chrono::milliseconds(400)});
    const std::string expected =
        info.operation == Operation::status ? c.status
        : info.operation == Operation::protection || info.operation == Operation::update
            ? c.writeOperations
            : c.recordOperations;
    EXPECT_EQ(outcomeOf([&] { run(client, info.operation, sandbox_->instance()); }), expected);
    EXPECT_EQ(sandbox_->requests(info.path).size(), 1u) << "the request was not sent once";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FailureMappingTest,
    ::testing::Values(
        FaultCase{"Unauthorized", R"({"status":401,"body":"no"})", "InvalidAuth", "Other", "Other"},
        FaultCase{"ServiceUnavailable", R"({"status":503,"body":"busy"})", "HttpError 503", "Other",
                  "Other"},
        FaultCase{"ServerError", R"({"status":500,"body":""})", "HttpError 500", "Other", "Other"},
        FaultCase{"Redirected", R"({"status":304,"body":""})", "HttpError 304", "Other", "Other"},
        FaultCase{"CreatedIsNotOk", R"({"status":201,"body":"{}"})", "HttpError 201", "Other",
                  "Other"},
        FaultCase{"NotJson", R"({"body":"<html>proxy login</html>"})", "Other", "Other", "ok"},
        FaultCase{"WrongShape", R"({"body":"{\"dns_addresses\":[]}"})", "Other", "Other", "ok"},
        FaultCase{"Dropped", R"({"drop":true,"count":3})", "TransferError -1005", "Other", "Other"},
        FaultCase{"TimedOut", R"({"delayMs":3000})", "TransferError -1001", "Other", "Other"}),
    [](const auto& info) { return info.param.name; });

TEST_F(FailureMappingTest, LogsBodyThenCodeForOtherStatuses) {
  sandbox_->addFault(json::object{{"path", "status"}, {"status", 503}, {"body", "busy \"now\""}});
  EXPECT_EQ(outcomeOf([&] { runtime::runBlocking(client_.getGlobalStatus(sandbox_->instance())); }),
            "HttpError 503");
  EXPECT_THAT(logLines(), ElementsAre(R"("busy \"now\"")", "503"));
}

TEST_F(FailureMappingTest, NothingListeningIsATransferErrorForStatusOnly) {
  auto instance = sandbox_->instance();
  instance.port = 1;  // nothing listens on loopback port 1
  EXPECT_EQ(outcomeOf([&] { run(client_, Operation::status, instance); }), "TransferError -1004");
  EXPECT_EQ(outcomeOf([&] { run(client_, Operation::update, instance); }), "Other");
  // Only the update body was logged; no request line mentions anything else.
  ASSERT_EQ(logLines().size(), 1u);
  EXPECT_THAT(logLines()[0], HasSubstr(R"("time_zone": "Local")"));
}

}  // namespace
