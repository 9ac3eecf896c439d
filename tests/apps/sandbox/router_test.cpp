/*
 * Runs the Router in-process on hand-built requests, using the small seed server and a clock set
 * to a time the test controls. Each request goes first to accept, which records API requests and
 * takes any matching fault into a Plan. answer then runs unless the plan already holds a response
 * or a drop, and the fixture's send follows the same order. The tests cover credentials, paths and
 * methods under the API prefix, state changes seen through other endpoints, and the /_sandbox
 * control paths for faults, recorded requests, state patches and reset.
 */
#include "sandbox/router.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "fixture.hpp"
#include "platform/date.hpp"

namespace quib::sandbox {
namespace {

namespace json = boost::json;
using platform::Date;
using platform::ScopedClock;

constexpr const char* kAuth = "Basic dXNlcjpwdw==";  // user:pw

// Sends the valid Authorization header unless other headers are given; passing {} sends no
// credentials.
HttpRequest request(std::string method, std::string target, std::string body = "",
                    HeaderFields headers = {{"Authorization", kAuth}}) {
  return {std::move(method), std::move(target), std::move(headers), std::move(body)};
}

class SandboxRouterTest : public ::testing::Test {
 protected:
  // Both steps, as the server runs them; a dropped connection gives status 0.
  HttpResponse send(const HttpRequest& r) {
    // accept must run first: it records the request and takes a matching fault, and calling answer
    // alone would skip both.
    Plan plan = router_.accept(r);
    if (plan.drop) return {0, {}, ""};
    // A response chosen by the plan replaces the normal answer; otherwise the router answers from
    // its state.
    return plan.response ? *plan.response : router_.answer(r);
  }
  json::value sendJson(const HttpRequest& r, int expectedStatus = 200) {
    HttpResponse response = send(r);
    EXPECT_EQ(response.status, expectedStatus)
        << r.method << " " << r.target << ": " << response.body;
    return json::parse(response.body);
  }

  // The clock calls the lambda, which reads now_, so a test moves time forward by assigning to
  // now_.
  Date now_{800'000'000};
  ScopedClock clock_{[this] { return now_; }};
  // The API is under /dns/control/ with credentials user and pw, and the state starts from the
  // three-service fixture.
  Router router_{{"/dns/control/", BasicAuth("user", "pw")}, testing::smallSeeds()};
};

// Bad or missing credentials get 401 with the realm challenge as the last header, on API paths
// (known and unknown) and on control paths alike.
TEST_F(SandboxRouterTest, EveryEndpointNeedsTheCredentials) {
  for (const char* target :
       {"/dns/control/status", "/dns/control/nosuch", "/_sandbox/state", "/_sandbox/requests"}) {
    for (HeaderFields headers :
         {HeaderFields{}, HeaderFields{{"Authorization", "Basic dXNlcjp3cm9uZw=="}}}) {
      HttpResponse response = send(request("GET", target, "", headers));
      EXPECT_EQ(response.status, 401) << target;
      EXPECT_EQ(response.headers.back(), (std::pair<std::string, std::string>{
                                             "WWW-Authenticate", "Basic realm=\"quib-sandbox\""}));
    }
  }
  EXPECT_EQ(send(request("GET", "/elsewhere")).status, 404);
  // The prefix without its trailing slash is not an API path.
  EXPECT_EQ(send(request("GET", "/dns/control")).status, 404) << "the API lives below the slash";
}

TEST_F(SandboxRouterTest, ApiPathsAndMethods) {
  struct Case {
    const char* method;
    const char* path;
    int status;
    const char* allow = nullptr;
  };
  // A known path with the wrong method gets 405 and an Allow header naming its one method; a
  // parent path, a trailing slash or an unknown name gets 404.
  const Case cases[] = {
      {"GET", "status", 200},
      {"GET", "stats", 200},
      {"GET", "blocked_services/all", 200},
      {"GET", "blocked_services/get", 200},
      {"POST", "status", 405, "GET"},
      {"GET", "protection", 405, "POST"},
      {"POST", "blocked_services/get", 405, "GET"},
      {"POST", "blocked_services/update", 405, "PUT"},
      {"GET", "blocked_services", 404},
      {"GET", "status/", 404},
      {"GET", "querylog", 404},
  };
  for (const Case& c : cases) {
    HttpResponse response = send(request(c.method, std::string("/dns/control/") + c.path));
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.path;
    if (c.allow) {
      EXPECT_EQ(response.headers.back(), (std::pair<std::string, std::string>{"Allow", c.allow}));
    }
  }
  // The query string is ignored when matching the path.
  json::value stats = sendJson(request("GET", "/dns/control/stats?ignored=1"));
  EXPECT_EQ(stats.at("num_dns_queries").as_int64(), 10);
}

TEST_F(SandboxRouterTest, ProtectionPauseSeenInStatus) {
  EXPECT_EQ(
      send(request("POST", "/dns/control/protection", R"({"enabled":false,"duration":90000})"))
          .status,
      200);
  // A 90000 ms pause viewed 30 s later: 90000 − 30000 = 60000 ms left.
  now_ = now_.addingSeconds(30);
  json::value status = sendJson(request("GET", "/dns/control/status"));
  EXPECT_FALSE(status.at("protection_enabled").as_bool());
  EXPECT_EQ(status.at("protection_disabled_duration").as_int64(), 60'000);

  // An empty body, bad JSON, a wrong type and a negative duration each get 400.
  for (const char* bad : {"", "{", R"({"enabled":"no"})", R"({"enabled":false,"duration":-5})"}) {
    EXPECT_EQ(send(request("POST", "/dns/control/protection", bad)).status, 400) << bad;
  }
  EXPECT_EQ(router_.state().remainingPauseMs(), 60'000) << "refused bodies change nothing";

  send(request("POST", "/dns/control/protection", R"({"enabled":true})"));
  EXPECT_TRUE(sendJson(request("GET", "/dns/control/status")).at("protection_enabled").as_bool());
}

TEST_F(SandboxRouterTest, UpdateThenGetReturnsTheNewSetAndSchedule) {
  const std::string body =
      R"({"schedule":{"time_zone":"Local","mon":{"start":0,"end":60000}},"ids":["gamma","alpha"]})";
  EXPECT_EQ(send(request("PUT", "/dns/control/blocked_services/update", body)).status, 200);
  // The GET answer equals the PUT body, so both the schedule and the id order (gamma before alpha)
  // are kept as sent.
  EXPECT_EQ(sendJson(request("GET", "/dns/control/blocked_services/get")), json::parse(body));

  HttpResponse unknown = send(request("PUT", "/dns/control/blocked_services/update",
                                      R"({"schedule":{"time_zone":"Local"},"ids":["zeta"]})"));
  // An id missing from the catalogue is rejected and named in the error body, and the earlier set
  // stays in place.
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("zeta"), std::string::npos);
  EXPECT_EQ(sendJson(request("GET", "/dns/control/blocked_services/get")), json::parse(body));
}

TEST_F(SandboxRouterTest, RecordsApiRequestsAsTheyArrived) {
  // The Authorization value has text after the valid token, so these exact headers must come back
  // unchanged in the log.
  HeaderFields headers{{"Host", "127.0.0.1"},
                       {"Authorization", std::string(kAuth) + ", Extra"},
                       {"Content-Type", "application/json"}};
  send(request("POST", "/dns/control/protection", R"({"enabled":true})", headers));
  send(request("GET", "/_sandbox/state"));
  send(request("GET", "/elsewhere"));

  ASSERT_EQ(router_.requests().entries().size(), 1u) << "only API requests are recorded";
  const RecordedRequest& recorded = router_.requests().entries().front();
  EXPECT_EQ(recorded.path, "protection");
  EXPECT_EQ(recorded.request.headers, headers) << "recorded even though its credentials fail";
  EXPECT_EQ(recorded.request.body, R"({"enabled":true})");

  json::value list = sendJson(request("GET", "/_sandbox/requests?path=protection"));
  EXPECT_EQ(list.as_array().size(), 1u);
  EXPECT_TRUE(sendJson(request("GET", "/_sandbox/requests?path=status")).as_array().empty());
  // DELETE on the requests control path empties the log.
  EXPECT_EQ(send(request("DELETE", "/_sandbox/requests")).status, 200);
  EXPECT_TRUE(router_.requests().entries().empty());
}

TEST_F(SandboxRouterTest, InjectedFaultsApplyToTheNextMatchingRequests) {
  // The reply reports how many faults are queued after the list is added.
  EXPECT_EQ(sendJson(request("POST", "/_sandbox/faults",
                             R"([{"path":"status","count":2,"status":503,"body":"down"},
                                 {"path":"stats","drop":true},
                                 {"path":"blocked_services/get","delayMs":20}])")),
            json::parse(R"({"pending":3})"));

  for (int i = 0; i < 2; ++i) {
    HttpResponse faulted = send(request("GET", "/dns/control/status"));
    EXPECT_EQ(faulted.status, 503);
    EXPECT_EQ(faulted.body, "down");
  }
  EXPECT_EQ(send(request("GET", "/dns/control/status")).status, 200);

  // send reports a dropped connection as status 0; the drop fault is used after one request.
  EXPECT_EQ(send(request("GET", "/dns/control/stats")).status, 0);
  EXPECT_EQ(send(request("GET", "/dns/control/stats")).status, 200);

  // accept is called directly to look at the plan: the delay travels in the plan, and taking it
  // leaves the queue empty.
  Plan delayed = router_.accept(request("GET", "/dns/control/blocked_services/get"));
  EXPECT_EQ(delayed.delay, std::chrono::milliseconds(20));
  EXPECT_FALSE(delayed.drop);
  EXPECT_FALSE(delayed.response) << "a delay alone keeps the normal answer";
  EXPECT_TRUE(router_.faults().pending().empty());
}

TEST_F(SandboxRouterTest, FaultsApplyBeforeTheCredentialCheck) {
  // A wildcard fault answers even a request with no credentials, because accept applies it before
  // answer checks them.
  send(request("POST", "/_sandbox/faults", R"({"path":"*","status":200,"body":"{}"})"));
  EXPECT_EQ(send(request("GET", "/dns/control/status", "", {})).status, 200);
}

TEST_F(SandboxRouterTest, AListWithOneBadFaultAddsNone) {
  // The second fault has count 0, which is rejected, so the valid first fault is not added either.
  HttpResponse response = send(
      request("POST", "/_sandbox/faults", R"([{"path":"status"},{"path":"stats","count":0}])"));
  EXPECT_EQ(response.status, 400);
  EXPECT_TRUE(router_.faults().pending().empty());
  EXPECT_EQ(sendJson(request("GET", "/_sandbox/faults")), json::array{});
}

TEST_F(SandboxRouterTest, StatePatchIsAllOrNothing) {
  // One PATCH changes stats, status and blocked services together, and the reply holds the
  // resulting state.
  json::value patched =
      sendJson(request("PATCH", "/_sandbox/state",
                       R"({"stats":{"time_units":"days"},"status":{"version":"v2"},
          "blocked":{"schedule":{"time_zone":"UTC"},"ids":["beta"]}})"));
  EXPECT_EQ(patched.at("status").at("version").as_string(), "v2");
  EXPECT_EQ(patched.at("blocked").at("ids"), json::parse(R"(["beta"])"));
  EXPECT_EQ(sendJson(request("GET", "/dns/control/stats")).at("time_units").as_string(), "days");

  // Each patch pairs a stats change with a rejected part: an unknown id, a protection field, a
  // non-object section or an unknown section. time_units must still read days afterwards.
  for (
      const char* bad : {
          R"({"stats":{"time_units":"weeks"},"blocked":{"schedule":{"time_zone":"UTC"},"ids":["zeta"]}})",
          R"({"stats":{"time_units":"weeks"},"status":{"protection_enabled":false}})",
          R"({"stats":{"time_units":"weeks"},"status":[]})",
          R"({"stats":{"time_units":"weeks"},"colour":{}})",
      }) {
    EXPECT_EQ(send(request("PATCH", "/_sandbox/state", bad)).status, 400) << bad;
  }
  EXPECT_EQ(sendJson(request("GET", "/dns/control/stats")).at("time_units").as_string(), "days");
}

TEST_F(SandboxRouterTest, ResetClearsStateFaultsAndRecords) {
  send(request("POST", "/dns/control/protection", R"({"enabled":false})"));
  send(request("POST", "/_sandbox/faults", R"({"path":"stats","status":500})"));
  // Reset accepts only POST.
  EXPECT_EQ(send(request("GET", "/_sandbox/reset")).status, 405);
  EXPECT_EQ(send(request("POST", "/_sandbox/reset")).status, 200);

  // After reset: protection is back on as seeded, no faults are queued, the log is empty, and all
  // three catalogue services remain.
  json::value state = sendJson(request("GET", "/_sandbox/state"));
  EXPECT_TRUE(state.at("status").at("protection_enabled").as_bool());
  EXPECT_TRUE(state.at("faults").as_array().empty());
  EXPECT_EQ(state.at("recorded_requests").to_number<int>(), 0);
  EXPECT_EQ(state.at("catalogue_services").to_number<int>(), 3);
}

// With the API at "/", /_sandbox paths still reach the control handlers and are not logged; only
// /status is recorded, under the path "status".
TEST(SandboxRouterBaseTest, ApiAtTheRootLeavesControlPathsAlone) {
  ScopedClock clock(Date{800'000'000});
  Router router({"/", BasicAuth("user", "pw")}, testing::smallSeeds());
  HttpRequest state = request("GET", "/_sandbox/state");
  router.accept(state);
  EXPECT_EQ(router.answer(state).status, 200);
  HttpRequest status = request("GET", "/status");
  router.accept(status);
  EXPECT_EQ(router.answer(status).status, 200);
  ASSERT_EQ(router.requests().entries().size(), 1u);
  EXPECT_EQ(router.requests().entries().front().path, "status");
}

}  // namespace
}  // namespace quib::sandbox
