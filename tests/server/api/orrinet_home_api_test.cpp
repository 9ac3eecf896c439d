#include "server/orrinet_home_api.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <thread>

#include "platform/http/transfer_error.hpp"
#include "platform/json/encoder.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"

namespace {

namespace http = quib::platform::http;
namespace runtime = quib::platform::runtime;
using namespace quib::server;
using quib::platform::LaunchArguments;
using quib::platform::json::write;
using quib::platform::log::CapturedLines;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

QUIB_Instance instanceFor(std::string host, std::int64_t port, std::string username = "admin",
                          std::string password = "secret") {
  QUIB_Instance instance;
  instance.name = "test";
  instance.host = std::move(host);
  instance.port = port;
  instance.apiPath = "/control";
  instance.username = std::move(username);
  instance.password = std::move(password);
  return instance;
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Launch arguments for one test, put back afterwards.
class ScopedLaunchArguments {
 public:
  explicit ScopedLaunchArguments(std::vector<std::string> arguments)
      : previous_(LaunchArguments::get()) {
    LaunchArguments::set(std::move(arguments));
  }
  ~ScopedLaunchArguments() { LaunchArguments::set(previous_); }

 private:
  std::vector<std::string> previous_;
};

http::Request requestFor(const QUIB_Instance& instance, std::string_view path = "status",
                         std::string method = "GET") {
  auto request = OrrinetHomeAPI3::shared().makeAuthorizedRequest(instance, path, method);
  EXPECT_TRUE(request) << "no request for " << instance.apiBaseURL();
  return request.value_or(http::Request{});
}

// ---- request building -----------------------------------------------------

TEST(MakeAuthorizedRequestTest, BuildsUrlMethodTimeoutAndFields) {
  const auto request =
      requestFor(instanceFor("127.0.0.1/dns", 3000, "admin", "sandbox-demo"), "protection", "POST");
  EXPECT_EQ(request.url, "http://127.0.0.1:3000/dns/control/protection");
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.timeout, std::chrono::seconds(60));
  EXPECT_THAT(request.headerFields,
              ElementsAre(http::HeaderField{"Authorization", "Basic YWRtaW46c2FuZGJveC1kZW1v"},
                          http::HeaderField{"Content-Type", "application/json"}));
  EXPECT_TRUE(request.body.empty());
}

TEST(MakeAuthorizedRequestTest, ContentTypeEvenOnGet) {
  const auto request = requestFor(instanceFor("example.lan", 0));
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(http::headerValue(request.headerFields, "content-type"), "application/json");
}

TEST(MakeAuthorizedRequestTest, TimeoutSettingIsUsed) {
  OrrinetHomeAPI3 client({std::chrono::milliseconds(250)});
  const auto request = client.makeAuthorizedRequest(instanceFor("example.lan", 0), "status");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->timeout, std::chrono::milliseconds(250));
}

struct CredentialCase {
  std::string username;
  std::string password;
  std::string authorization;
};

class BasicCredentialsTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(BasicCredentialsTest, EncodesUserColonPassword) {
  const auto& c = GetParam();
  const auto request = requestFor(instanceFor("example.lan", 0, c.username, c.password));
  EXPECT_EQ(http::headerValue(request.headerFields, "Authorization"), c.authorization);
}

INSTANTIATE_TEST_SUITE_P(Credentials, BasicCredentialsTest,
                         ::testing::Values(CredentialCase{"", "", "Basic Og=="},
                                           CredentialCase{"ab", "", "Basic YWI6"},  // no padding
                                           CredentialCase{"abc", "d", "Basic YWJjOmQ="},  // one "="
                                           CredentialCase{"user", "pass", "Basic dXNlcjpwYXNz"},
                                           CredentialCase{"jürgen", "pä:ss",
                                                          "Basic asO8cmdlbjpww6Q6c3M="}));

TEST(MakeAuthorizedRequestTest, InstanceFieldsAreAppendedNotReplaced) {
  auto instance = instanceFor("example.lan", 0, "user", "pass");
  instance.headers = std::map<std::string, std::string>{
      {"X-Proxy-Token", "t0k"}, {"authorization", "Bearer abc"}, {"CONTENT-TYPE", "text/plain"}};
  const auto request = requestFor(instance);
  // The map is ordered by name; new names come after the fields already there.
  EXPECT_THAT(request.headerFields,
              ElementsAre(http::HeaderField{"Authorization", "Basic dXNlcjpwYXNz,Bearer abc"},
                          http::HeaderField{"Content-Type", "application/json,text/plain"},
                          http::HeaderField{"X-Proxy-Token", "t0k"}));
}

struct UrlCase {
  std::string name;
  std::string host;
  std::int64_t port;
  std::string apiPath;
  bool valid;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const UrlCase& c, std::ostream* os) {
  *os << c.name;
}

class UrlValidityTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(UrlValidityTest, RefusesWhatIsNotAUri) {
  const auto& c = GetParam();
  auto instance = instanceFor(c.host, c.port);
  instance.apiPath = c.apiPath;
  if (c.valid) {
    EXPECT_TRUE(OrrinetHomeAPI3::shared().makeAuthorizedRequest(instance, "status"));
  } else {
    try {
      (void)OrrinetHomeAPI3::shared().makeAuthorizedRequest(instance, "status");
      ADD_FAILURE() << instance.apiBaseURL() << " was accepted";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.kind(), ApiError::Kind::InvalidUrl);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, UrlValidityTest,
    ::testing::Values(UrlCase{"Plain", "dns.lan", 3000, "/control", true},
                      UrlCase{"ReverseProxyPath", "dns.lan/filter", 443, "/control", true},
                      UrlCase{"IPv6", "[::1]", 3000, "/control", true},
                      UrlCase{"EmptyApiPath", "dns.lan", 0, "", true},
                      UrlCase{"BlankInHost", "dns lan", 0, "/control", false},
                      UrlCase{"BlankInPath", "dns.lan", 0, "/con trol", false},
                      UrlCase{"UnbalancedBracket", "[::1", 3000, "/control", false},
                      UrlCase{"PortTwice", "dns.lan:80", 3000, "/control", false},
                      UrlCase{"BadPortInHost", "dns.lan:http", 0, "/control", false},
                      UrlCase{"PercentWithoutHex", "dns%zz.lan", 0, "/control", false},
                      UrlCase{"PortOutOfRange", "dns.lan", 65536, "/control", false},
                      UrlCase{"HighestPort", "dns.lan", 65535, "/control", true}),
    [](const auto& info) { return info.param.name; });

// ---- request addresses kept per thread -------------------------------------

// Whether the client sends a request for `path`, as it decides it.
bool accepted(const QUIB_Instance& instance, std::string_view path) {
  try {
    return OrrinetHomeAPI3::shared().makeAuthorizedRequest(instance, path).has_value();
  } catch (const ApiError&) {
    return false;
  }
}

TEST(RequestAddressTest, AnEditedServerIsWorkedOutAfresh) {
  // One stored server edited field by field (same id): each form must give
  // its own URL, server and gate key, also when asked again after another.
  const QUIB_Instance original = instanceFor("192.0.2.1/dns", 3000);
  std::vector<std::pair<std::string, QUIB_Instance>> forms{{"original", original}};
  auto edit = [&](std::string name, auto change) {
    QUIB_Instance edited = original;
    change(edited);
    forms.emplace_back(std::move(name), std::move(edited));
  };
  edit("port", [](QUIB_Instance& i) { i.port = 3001; });
  edit("no port", [](QUIB_Instance& i) { i.port = 0; });
  edit("host", [](QUIB_Instance& i) { i.host = "192.0.2.2/dns"; });
  edit("host path", [](QUIB_Instance& i) { i.host = "192.0.2.1/other"; });
  edit("tls", [](QUIB_Instance& i) { i.ssl = true; });
  edit("api path", [](QUIB_Instance& i) { i.apiPath = "/api"; });
  edit("broken host", [](QUIB_Instance& i) { i.host = "192.0.2.1 dns"; });
  for (int round = 0; round < 2; ++round) {
    for (const auto& [name, instance] : forms) {
      SCOPED_TRACE(name);
      const auto address = OrrinetHomeAPI3::requestAddress(instance);
      EXPECT_EQ(address->baseURL, instance.apiBaseURL());
      EXPECT_EQ(address->valid, isValidRequestUrl(instance.apiBaseURL() + "status"));
      EXPECT_EQ(accepted(instance, "status"), address->valid);
      if (address->valid) {
        EXPECT_EQ(requestFor(instance).url, instance.apiBaseURL() + "status");
      }
    }
  }
  const auto keyOf = [&](std::size_t i) {
    return OrrinetHomeAPI3::requestAddress(forms[i].second)->serverKey;
  };
  EXPECT_EQ(keyOf(0), "http://192.0.2.1:3000");
  EXPECT_EQ(keyOf(1), "http://192.0.2.1:3001");
  EXPECT_EQ(keyOf(2), "http://192.0.2.1:80");
  EXPECT_EQ(keyOf(3), "http://192.0.2.2:3000");
  EXPECT_EQ(keyOf(4), keyOf(0));  // another path on the same server
  EXPECT_EQ(keyOf(5), "https://192.0.2.1:3000");
  EXPECT_EQ(keyOf(6), keyOf(0));
  EXPECT_EQ(OrrinetHomeAPI3::serverAddress(forms[5].second),
            (std::pair<std::string, int>{"192.0.2.1", 3000}));
  EXPECT_EQ(OrrinetHomeAPI3::serverAddress(forms[2].second),
            (std::pair<std::string, int>{"192.0.2.1", 80}));
}

TEST(RequestAddressTest, MoreServersThanAThreadKeepsStayRight) {
  // Far more servers than are kept, several times over and on two threads:
  // whatever the cache holds, every answer is that server's own.
  const std::size_t count = 3 * OrrinetHomeAPI3::kKeptAddresses + 7;
  std::vector<QUIB_Instance> instances;
  for (std::size_t i = 0; i < count; ++i) {
    instances.push_back(instanceFor("10.0." + std::to_string(i % 7) + ".1", 1000 + i));
  }
  auto check = [&](std::vector<std::string>& wrong) {
    for (int round = 0; round < 2; ++round) {
      for (std::size_t i = 0; i < count; i += (round ? 3 : 1)) {
        const auto& instance = instances[i];
        const auto address = OrrinetHomeAPI3::requestAddress(instance);
        const std::string expected =
            "http://10.0." + std::to_string(i % 7) + ".1:" + std::to_string(1000 + i);
        if (address->serverKey != expected || address->baseURL != instance.apiBaseURL()) {
          wrong.push_back(address->serverKey + " for " + expected);
        }
      }
    }
  };
  std::vector<std::string> here;
  std::vector<std::string> there;
  std::thread other([&] { check(there); });
  check(here);
  other.join();
  EXPECT_THAT(here, IsEmpty());
  EXPECT_THAT(there, IsEmpty());
}

TEST(RequestAddressTest, OnlyPlainPathsTakeTheBaseURLsVerdict) {
  // A path of other characters could break a good base URL: it is checked
  // whole. The client's own paths are all plain.
  const auto good = instanceFor("dns.lan", 3000);
  for (const std::string_view path : {"status", "protection", "stats", "blocked_services/all",
                                      "blocked_services/get", "blocked_services/update"}) {
    EXPECT_TRUE(accepted(good, path)) << path;
  }
  struct Case {
    std::string_view path;
    bool valid;
  };
  for (const auto& c :
       {Case{"a b", false}, Case{"%zz", false}, Case{"x\\y", false}, Case{"st%41tus", true},
        Case{"status?x=1", true}, Case{"/lead", true}, Case{"", true}}) {
    SCOPED_TRACE(std::string(c.path));
    EXPECT_EQ(accepted(good, c.path), c.valid);
    EXPECT_EQ(accepted(good, c.path), isValidRequestUrl(good.apiBaseURL() + std::string(c.path)));
  }
  // And a bad base stays bad under any path.
  EXPECT_FALSE(accepted(instanceFor("dns lan", 0), "status"));
  EXPECT_FALSE(accepted(instanceFor("dns lan", 0), "a b"));
}

// ---- bodies ---------------------------------------------------------------

struct ProtectionCase {
  std::string name;
  bool enabled;
  std::optional<std::int64_t> duration;
  std::string body;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const ProtectionCase& c, std::ostream* os) {
  *os << c.name;
}

class ProtectionBodyTest : public ::testing::TestWithParam<ProtectionCase> {};

TEST_P(ProtectionBodyTest, HasDurationOnlyForAPause) {
  const auto& c = GetParam();
  EXPECT_EQ(write(OrrinetHomeAPI3::protectionBody(c.enabled, c.duration)), c.body);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, ProtectionBodyTest,
    ::testing::Values(
        ProtectionCase{"Pause", false, 300000, R"({"enabled":false,"duration":300000})"},
        ProtectionCase{"OneMillisecond", false, 1, R"({"enabled":false,"duration":1})"},
        ProtectionCase{"EnableIgnoresDuration", true, 300000, R"({"enabled":true})"},
        ProtectionCase{"Enable", true, std::nullopt, R"({"enabled":true})"},
        ProtectionCase{"ZeroDuration", false, 0, R"({"enabled":false})"},
        ProtectionCase{"NegativeDuration", false, -60000, R"({"enabled":false})"},
        ProtectionCase{"Indefinitely", false, std::nullopt, R"({"enabled":false})"}),
    [](const auto& info) { return info.param.name; });

BlockedServicesObject mondayAndFriday() {
  BlockedServicesObject object;
  object.schedule.timeZone = "Local";
  object.schedule.fri = ScheduleDayRange{3600000, 7200000};
  object.schedule.mon = ScheduleDayRange{0, 86399999};
  object.ids = {"zeta", "alpha", "mu"};
  return object;
}

TEST(BlockedServicesBodyTest, OnlyPresentDaysInWeekOrderAndIdsAsGiven) {
  EXPECT_EQ(write(OrrinetHomeAPI3::blockedServicesBody(mondayAndFriday())),
            R"({"schedule":{"time_zone":"Local","mon":{"start":0,"end":86399999},)"
            R"("fri":{"start":3600000,"end":7200000}},"ids":["zeta","alpha","mu"]})");
}

TEST(BlockedServicesBodyTest, EveryDayAndNoIds) {
  BlockedServicesObject object;
  object.schedule.timeZone = "Europe/Berlin";
  const ScheduleDayRange range{1, 2};
  object.schedule = {"Europe/Berlin", range, range, range, range, range, range, range};
  std::string days;
  for (const char* day : {"sun", "mon", "tue", "wed", "thu", "fri", "sat"}) {
    days += std::string(",\"") + day + R"(":{"start":1,"end":2})";
  }
  EXPECT_EQ(write(OrrinetHomeAPI3::blockedServicesBody(object)),
            R"({"schedule":{"time_zone":"Europe/Berlin")" + days + R"(},"ids":[]})");
}

TEST(BlockedServicesBodyTest, IsLoggedInDebugFormBeforeSending) {
  RefusingPort refusing;
  OrrinetHomeAPI3 client;
  CapturedLines captured;
  EXPECT_THROW(runtime::runBlocking(client.updateBlockedServices(
                   instanceFor("127.0.0.1", refusing.port()), mondayAndFriday())),
               ApiError);
  EXPECT_THAT(captured.lines(),
              ElementsAre(R"(["schedule": ["time_zone": "Local", "mon": ["start": 0, )"
                          R"("end": 86399999], "fri": ["start": 3600000, "end": 7200000]], )"
                          R"("ids": ["zeta", "alpha", "mu"]])"));
}

// ---- no server ------------------------------------------------------------

TEST(UnreachableServerTest, StatusPassesTheTransferErrorOthersSayOther) {
  RefusingPort refusing;
  OrrinetHomeAPI3 client;
  const auto instance = instanceFor("127.0.0.1", refusing.port());
  CapturedLines captured;
  try {
    runtime::runBlocking(client.getGlobalStatus(instance));
    ADD_FAILURE() << "status of a refusing port";
  } catch (const http::TransferError& error) {
    EXPECT_EQ(error.code(), http::url_error::cannotConnectToHost);
  }
  const auto expectOther = [](auto awaitable) {
    try {
      runtime::runBlocking(std::move(awaitable));
      ADD_FAILURE() << "succeeded against a refusing port";
    } catch (const ApiError& error) {
      EXPECT_EQ(error.kind(), ApiError::Kind::Other);
    }
  };
  expectOther(client.setProtection(instance, false, 60000));
  expectOther(client.getStats(instance));
  expectOther(client.blockedservicesAll(instance));
  expectOther(client.getBlockedServicesSchedule(instance));
  EXPECT_THAT(captured.lines(), IsEmpty());
}

TEST(UnreachableServerTest, InvalidUrlComesBeforeAnyAttempt) {
  OrrinetHomeAPI3 client;
  const auto instance = instanceFor("bad host", 0);
  EXPECT_THROW(runtime::runBlocking(client.getGlobalStatus(instance)), ApiError);
  try {
    runtime::runBlocking(client.updateBlockedServices(instance, mondayAndFriday()));
    ADD_FAILURE();
  } catch (const ApiError& error) {
    EXPECT_EQ(error.kind(), ApiError::Kind::InvalidUrl);
  }
}

// ---- demonstration mode ---------------------------------------------------

TEST(DemonstrationModeTest, RecognisesTheMarkerAndTheLaunchArgument) {
  EXPECT_TRUE(OrrinetHomeAPI3::isMockMode("https://quietfern.example/control/status"));
  EXPECT_TRUE(OrrinetHomeAPI3::isMockMode("http://10.0.0.1/quietfern/status"));
  EXPECT_FALSE(OrrinetHomeAPI3::isMockMode("http://QuietFern.example/control/status"));
  EXPECT_FALSE(OrrinetHomeAPI3::isMockMode("http://quiet-fern.example/control/status"));
  ScopedLaunchArguments arguments({"quib", "isUITesting"});
  EXPECT_TRUE(OrrinetHomeAPI3::isMockMode("http://10.0.0.1/control/status"));
}

TEST(DemonstrationModeTest, CheckedBeforeTheUrl) {
  // A URL that would be refused is never looked at in demonstration mode.
  EXPECT_FALSE(
      OrrinetHomeAPI3::shared().makeAuthorizedRequest(instanceFor("quietfern lan", 0), "status"));
}

// Runs every operation against an instance no request can reach; success
// shows that none was sent.
void expectSamplesWithoutRequests(const QUIB_Instance& instance) {
  OrrinetHomeAPI3 client;
  CapturedLines captured;

  const auto status = runtime::runBlocking(client.getGlobalStatus(instance));
  GlobalStatus expectedStatus;
  expectedStatus.dnsAddresses = {"127.0.0.1:5556", "[::1]:5556", "192.168.1.2:5556"};
  expectedStatus.dnsPort = 5556;
  expectedStatus.httpPort = 5555;
  expectedStatus.protectionEnabled = true;
  expectedStatus.dhcpAvailable = true;
  expectedStatus.running = true;
  expectedStatus.version = "0.107.65";
  expectedStatus.language = "";
  EXPECT_EQ(status, expectedStatus);

  const auto stats = runtime::runBlocking(client.getStats(instance));
  EXPECT_EQ(stats.numDnsQueries, 77084);
  EXPECT_EQ(stats.timeUnits, "hours");
  for (const auto* series : {&stats.dnsQueries, &stats.blockedFiltering,
                             &stats.replacedSafebrowsing, &stats.replacedParental}) {
    EXPECT_EQ(series->size(), 24u);
  }
  EXPECT_EQ(stats.topQueriedDomains.size(), 96u);
  EXPECT_EQ(stats.topBlockedDomains.size(), 39u);
  EXPECT_FALSE(stats.updated);

  const auto catalogue = runtime::runBlocking(client.blockedservicesAll(instance));
  EXPECT_EQ(catalogue.blockedServices.size(), 123u);
  ASSERT_TRUE(catalogue.groups);
  std::vector<std::string> groups;
  for (const auto& group : *catalogue.groups) groups.push_back(group.id);
  EXPECT_THAT(groups,
              ElementsAre("ai", "cdn", "dating", "gambling", "gaming", "hosting", "messenger",
                          "privacy", "shopping", "social_network", "software", "streaming"));
  std::set<std::string> serviceIds;
  for (const auto& service : catalogue.blockedServices) serviceIds.insert(service.id);

  const auto blocked = runtime::runBlocking(client.getBlockedServicesSchedule(instance));
  BlockedServicesSchedule noDays;
  noDays.timeZone = "Local";
  EXPECT_EQ(blocked.schedule, noDays);
  EXPECT_EQ(blocked.ids.size(), 9u);
  for (const auto& id : blocked.ids) EXPECT_TRUE(serviceIds.contains(id)) << id;

  runtime::runBlocking(client.setProtection(instance, false, 60000));
  runtime::runBlocking(client.updateBlockedServices(instance, blocked));
  // Nothing was sent, so nothing about a request was logged.
  EXPECT_THAT(captured.lines(), IsEmpty());
}

TEST(DemonstrationModeTest, MarkerInTheHostAnswersFromSamples) {
  expectSamplesWithoutRequests(instanceFor("quietfern.invalid", 9));
}

TEST(DemonstrationModeTest, LaunchArgumentAnswersFromSamples) {
  RefusingPort refusing;
  ScopedLaunchArguments arguments({"quib", "isUITesting"});
  expectSamplesWithoutRequests(instanceFor("127.0.0.1", refusing.port()));
}

}  // namespace
