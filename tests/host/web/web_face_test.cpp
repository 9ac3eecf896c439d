// The web face over loopback: the checks every request passes, the page's
// security headers, the panels' JSON, and the pushed updates.
#include "host/web/web_face.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "host/host_error.hpp"
#include "host/test_widget.hpp"
#include "host/web/host_face.hpp"
#include "host/web/http_client.hpp"
#include "host/web/web_fixtures.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

namespace json = boost::json;
namespace appintents = platform::appintents;
using platform::view::ActionInvocation;
using quib::testing::HttpReply;
using quib::testing::httpRequest;
using ::testing::HasSubstr;
using ::testing::Not;

// ---- test actions ----

using testing::EchoAppIntent;
using testing::FailingAppIntent;
using testing::makeWidgets;

// Waits for its gate without holding a thread, like an action whose server is slow.
struct SlowGate {
  // Guards `started` and `open`, which the running actions and the test thread both read and
  // write.
  std::mutex mutex;
  std::condition_variable changed;
  // How many runs of SlowAppIntent have begun; the test waits for this to reach the number of
  // requests it sent before it reads.
  int started = 0;
  // Set by the test once its reads are answered; every waiting run sees it at its next check and
  // finishes.
  bool open = false;
};
// The only way perform() reaches the gate, since the registry builds the action itself. perform()
// dereferences it unchecked, so it must point at a live gate while any SlowAppIntent runs;
// SlowActionsDoNotBlockReads sets it first and clears it only after joining every request thread.
SlowGate* gSlowGate = nullptr;

class SlowAppIntent : public appintents::AppIntent {
 public:
  static constexpr std::string_view kName = "SlowAppIntent";
  static constexpr std::string_view title = "slow";
  // Counts itself in under the lock, wakes the test, then checks `open` every 10 ms, suspending
  // between checks rather than blocking. Once the gate opens it returns an empty result, so each
  // run request still gets its answer.
  appintents::Awaitable<appintents::IntentResult> perform() override {
    {
      std::lock_guard lock(gSlowGate->mutex);
      ++gSlowGate->started;
    }
    // Notified after the lock is released, so the woken test thread can take the mutex at once and
    // re-check `started`.
    gSlowGate->changed.notify_all();
    for (;;) {
      {
        std::lock_guard lock(gSlowGate->mutex);
        if (gSlowGate->open) break;
      }
      // A suspension, not a blocking wait: between checks the coroutine gives up its thread, which
      // is what lets the face answer reads while three runs are pending.
      co_await platform::runtime::sleep(std::chrono::milliseconds(10));
    }
    co_return appintents::IntentResult::result();
  }
};

// ---- fixture ----

json::value parsed(const HttpReply& reply) {
  // The error_code overload, so a non-JSON body becomes a non-fatal failure that prints the body
  // instead of an exception. On failure the value is null, so a caller's following as_object() or
  // at() throws and ends that test.
  boost::system::error_code ec;
  auto v = json::parse(reply.body, ec);
  if (ec) ADD_FAILURE() << "not JSON: " << reply.body;
  return v;
}

// Each test gets its own face on a free loopback port, with the hosted widgets and registry of
// HostedWidgetsTest behind it and a cookie from a sign-in already made.
class WebFaceTest : public testing::HostedWidgetsTest {
 protected:
  void SetUp() override {
    HostedWidgetsTest::SetUp();
    // Registered before the services are built, so the face's action list and run endpoint see
    // SlowAppIntent beside the fixture's own actions.
    registry.add<SlowAppIntent>();
    services = hostServices(std::chrono::seconds(5));
    startFace({});
  }

  // Replaces any running face: the host's change callback is cleared first because it calls
  // face->changed() and must not reach a face being destroyed. The new face's port is read back,
  // the callback is pointed at it, and a sign-in on it refreshes `cookie`, so tests that restart
  // with their own limits still hold a usable session.
  void startFace(WebFaceLimits limits) {
    host->onChange(nullptr);
    face.reset();
    // Port 0 lets the system pick a free port; boundAddress() reports the one taken.
    face = std::make_unique<WebFace>(ListenAddress{"127.0.0.1", 0}, services, limits);
    port = face->boundAddress().port;
    // Every host change notice now reaches the face, which is how placements added straight
    // through PlacementStore show up on the event stream.
    followChanges([this] { face->changed(); });
    cookie = signIn();
  }

  // The path and query of the sign-in link.
  std::string linkTarget() const {
    const auto link = face->link();
    return link.substr(link.find('/', std::string("http://").size()));
  }

  // Follows the sign-in link as a browser would; the cookie it sets ("name=id").
  std::string signIn() {
    // Only Host is sent, no cookie, so the face treats this as a first visit and answers 303 with
    // a new session.
    const auto reply = httpRequest(port, "GET", linkTarget(), {{"Host", hostHeader()}});
    EXPECT_EQ(reply.status, 303) << reply.body;
    const auto setCookie = reply.header("set-cookie");
    // Everything before the first ';' is "name=id", the part a Cookie header carries; the
    // attributes after it are dropped. With no ';' at all, find gives npos and the whole header is
    // kept.
    return setCookie.substr(0, setCookie.find(';'));
  }

  // Same order as startFace: callback cleared before the face goes, and the face destroyed before
  // the base fixture tears down the host it serves.
  void TearDown() override {
    host->onChange(nullptr);
    face.reset();
    HostedWidgetsTest::TearDown();
  }

  // Matches the bound address exactly; tests swap in another name to play a rebound host and
  // expect 403.
  std::string hostHeader() const { return "127.0.0.1:" + std::to_string(port); }
  // Enough for reads only: without Origin and the page token, a change sent with these headers is
  // refused with 403, as the tap test checks.
  std::vector<std::pair<std::string, std::string>> readHeaders() const {
    return {{"Host", hostHeader()}, {"Cookie", cookie}};
  }
  // What the page sends with a change.
  std::vector<std::pair<std::string, std::string>> pageHeaders() const {
    return {{"Host", hostHeader()},
            {"Cookie", cookie},
            {"Origin", "http://" + hostHeader()},
            {"X-Quib-Token", face->token()},
            {"Sec-Fetch-Site", "same-origin"}};
  }
  // GET with session and host only, as the page does for its reads.
  HttpReply get(const std::string& target) {
    return httpRequest(port, "GET", target, readHeaders());
  }
  // Any method with the full page headers, so a failure points at the body or target rather than
  // the guard.
  HttpReply send(const std::string& method, const std::string& target,
                 const std::string& body = "") {
    return httpRequest(port, method, target, pageHeaders(), body);
  }

  // Reads the state again at each of the host's change notices until it passes `ready`.
  json::object stateWhen(const std::function<bool(const json::object&)>& ready) {
    return HostedWidgetsTest::stateWhen([this] { return parsed(get("/api/state")).as_object(); },
                                        ready);
  }

  // Host, widgets and registry handles the face is built over; filled in SetUp.
  WebServices services;
  // Owned here and replaced by startFace; held by pointer so it can be destroyed before a new one
  // binds.
  std::unique_ptr<WebFace> face;
  // The port the face bound, 0 until startFace runs.
  int port = 0;
  // "name=id" from the latest sign-in on the current face.
  std::string cookie;
};

TEST_F(WebFaceTest, PageCarriesItsTokenUnderAPolicyWithNoOutsideSource) {
  const auto page = get("/");
  ASSERT_EQ(page.status, 200);
  EXPECT_THAT(page.header("content-type"), HasSubstr("text/html"));
  // The page token is handed to app.js in a meta tag's content attribute; the same value must come
  // back as X-Quib-Token on changes.
  EXPECT_THAT(page.body, HasSubstr("content=\"" + face->token() + "\""));
  const auto csp = page.header("content-security-policy");
  EXPECT_THAT(csp, HasSubstr("default-src 'none'"));
  EXPECT_THAT(csp, HasSubstr("script-src 'self'"));
  EXPECT_THAT(csp, HasSubstr("connect-src 'self'"));
  // No "http" anywhere in the policy rules out any absolute URL as a source, and no "*" rules out
  // wildcards.
  EXPECT_THAT(csp, Not(HasSubstr("http")));
  EXPECT_THAT(csp, Not(HasSubstr("*")));
  EXPECT_THAT(csp, Not(HasSubstr("unsafe-eval")));
  EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(page.header("x-frame-options"), "DENY");
  // url() is the bare address; link() is it plus the sign-in secret.
  EXPECT_THAT(face->url(), ::testing::StartsWith("http://127.0.0.1:"));
}

TEST_F(WebFaceTest, RefusedRequestsGet403AndChangeNothing) {
  // A valid server record, so a refusal can only come from the headers under test and never from
  // the body.
  const std::string body = R"({"name":"Evil","host":"evil.example"})";
  struct Case {
    const char* name;
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // The face's own origin, used where a case changes only some other header.
  const auto own = "http://" + hostHeader();
  const std::vector<Case> cases = {
      {"no token", "POST", "/api/servers", {{"Host", hostHeader()}, {"Origin", own}}},
      {"wrong token",
       "POST",
       "/api/servers",
       {{"Host", hostHeader()}, {"Origin", own}, {"X-Quib-Token", std::string(64, 'a')}}},
      {"foreign Origin",
       "POST",
       "/api/servers",
       {{"Host", hostHeader()},
        {"Origin", "http://evil.example"},
        {"X-Quib-Token", face->token()}}},
      // No port is port 80: another origin than the face's.
      {"Origin without port",
       "POST",
       "/api/servers",
       {{"Host", hostHeader()}, {"Origin", "http://127.0.0.1"}, {"X-Quib-Token", face->token()}}},
      {"foreign Host",
       "POST",
       "/api/servers",
       {{"Host", "evil.example:" + std::to_string(port)},
        {"Origin", own},
        {"X-Quib-Token", face->token()}}},
      {"no Host", "POST", "/api/servers", {{"X-Quib-Token", face->token()}}},
      {"cross-site",
       "POST",
       "/api/servers",
       {{"Host", hostHeader()}, {"Sec-Fetch-Site", "cross-site"}, {"X-Quib-Token", face->token()}}},
      {"rebound page read", "GET", "/", {{"Host", "evil.example:" + std::to_string(port)}}},
      {"rebound state read", "GET", "/api/servers", {{"Host", "evil.example"}}},
      {"rebound events", "GET", "/events", {{"Host", "evil.example:" + std::to_string(port)}}},
  };
  // Taken by value so each case gets the fixture's valid cookie appended; with a session present,
  // a 403 comes from the header being checked, not from a missing session, which answers 401.
  for (auto c : cases) {
    c.headers.emplace_back("Cookie", cookie);
    const auto reply = httpRequest(port, c.method, c.target, c.headers, body);
    EXPECT_EQ(reply.status, 403) << c.name;
    EXPECT_THAT(reply.body, HasSubstr("forbidden")) << c.name;
    // A refusal must not leak the page token, which would let a foreign page sign its changes.
    EXPECT_THAT(reply.body, Not(HasSubstr(face->token()))) << c.name;
  }
  // Nothing any refused POST carried reached storage.
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
}

// The servers below are documentation addresses no test may reach: saved
// without the connection test that adding runs first.
TEST_F(WebFaceTest, ServersPanelStoresLikeTheCliAndNeverSendsThePassword) {
  const std::string password = "s3cret-pw";
  const auto added =
      send("POST", "/api/servers",
           R"({"name":"Home","host":"192.0.2.5","port":3000,"ssl":false,"skipTest":true,)"
           R"("apiPath":"/control","username":"admin","password":")" +
               password + R"(","icon":"server.rack"})");
  ASSERT_EQ(added.status, 201) << added.body;
  // The new record's identifier, used below to match storage and to delete.
  const std::string id(parsed(added).at("id").as_string());

  const auto stored = server::InstanceStorage().instances();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].identifier(), id);
  // The password is kept in storage for the server connection while no read endpoint returns it.
  EXPECT_EQ(stored[0].password, password);
  EXPECT_EQ(stored[0].apiBaseURL(), "http://192.0.2.5:3000/control/");

  const auto list = get("/api/servers");
  ASSERT_EQ(list.status, 200);
  EXPECT_THAT(list.body, Not(HasSubstr(password)));
  // Even the key is gone from the listing; only `passwordSet` tells whether one exists.
  EXPECT_THAT(list.body, Not(HasSubstr("\"password\"")));
  const auto records = parsed(list);
  const auto& record = records.as_array().at(0).as_object();
  EXPECT_EQ(record.at("name"), "Home");
  EXPECT_EQ(record.at("passwordSet"), true);
  // The stored icon "server.rack" is listed as the page's CSS class "q-icon-server".
  EXPECT_EQ(record.at("icon"), "q-icon-server");
  // The password may surface through no other read either.
  for (const auto* target : {"/", "/api/state", "/api/gallery", "/api/actions"}) {
    EXPECT_THAT(get(target).body, Not(HasSubstr(password))) << target;
  }

  // A second one lands after it, as `quib instances add` puts it.
  ASSERT_EQ(send("POST", "/api/servers", R"({"name":"Office","host":"192.0.2.6","skipTest":true})")
                .status,
            201);
  const auto two = server::InstanceStorage().instances();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].name, "Office");
  // Stored after the first one, with a larger positionOrder.
  EXPECT_GT(two[1].positionOrder, two[0].positionOrder);
  EXPECT_EQ(two[1].apiPath, "/control");

  // Deleting twice: 204 while the record exists, 404 once gone; a value that is not an identifier
  // at all is 400 rather than 404.
  EXPECT_EQ(send("DELETE", "/api/servers/" + id).status, 204);
  EXPECT_EQ(send("DELETE", "/api/servers/" + id).status, 404);
  EXPECT_EQ(send("DELETE", "/api/servers/not-an-id").status, 400);
  ASSERT_EQ(server::InstanceStorage().instances().size(), 1u);
}

TEST_F(WebFaceTest, ServersPanelNamesTheCommandForARefusedCertificate) {
  const auto added =
      send("POST", "/api/servers",
           R"({"name":"Lab","host":"192.0.2.7","port":8443,"ssl":true,"skipTest":true})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id(parsed(added).at("id").as_string());
  // Re-reads the listing each call, so each check sees the refusal state as it is now.
  auto row = [&] { return parsed(get("/api/servers")).as_array().at(0).as_object(); };
  // No refusal has been recorded yet, so no certificate field appears.
  EXPECT_FALSE(row().contains("certificate"));

  // What a transfer records when the server shows another certificate than the pinned one.
  platform::http::recordCertificateRefusal("192.0.2.7", 8443, platform::http::PinRefusal::differs,
                                           std::string(64, 'A'));
  const auto refused = row();
  ASSERT_TRUE(refused.contains("certificate"));
  // The message gives the exact command, with this record's id, that clears the pin.
  EXPECT_THAT(std::string(refused.at("certificate").as_string()),
              HasSubstr("quib instances forget-certificate " + id));

  // Another port of the same host is another server.
  platform::http::forgetPinnedCertificate("192.0.2.7", 8443);
  platform::http::recordCertificateRefusal("192.0.2.7", 443, platform::http::PinRefusal::differs,
                                           std::string(64, 'B'));
  EXPECT_FALSE(row().contains("certificate"));
}

TEST_F(WebFaceTest, ServersPanelRefusesBadInput) {
  // In order: no name, empty name, port above 65535, port as a string, ssl as a string, a host
  // with a space, a name of spaces, host "::1", an array instead of an object, and no JSON at all.
  for (const char* body :
       {R"({"host":"h"})", R"({"name":"","host":"h"})", R"({"name":"n","host":"h","port":70000})",
        R"({"name":"n","host":"h","port":"80"})", R"({"name":"n","host":"h","ssl":"yes"})",
        R"({"name":"n","host":"bad host"})", R"({"name":"   ","host":"h"})",
        R"({"name":"n","host":"::1"})", "[1,2]", "not json"}) {
    const auto reply = send("POST", "/api/servers", body);
    EXPECT_EQ(reply.status, 400) << body;
    // Each refusal is JSON with error.description for the panel to show.
    EXPECT_TRUE(parsed(reply).as_object().at("error").as_object().contains("description")) << body;
  }
  // None of the refused bodies stored anything.
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
}

TEST_F(WebFaceTest, GalleryPlacesWithAChosenInstanceAndRemoves) {
  // Two kinds on offer; the first is TestWidget with the families it supports, in this order.
  const auto gallery = parsed(get("/api/gallery")).as_array();
  ASSERT_EQ(gallery.size(), 2u);
  EXPECT_EQ(gallery[0].at("kind"), "TestWidget");
  EXPECT_EQ(gallery[0].at("families"), (json::array{"accessoryRectangular", "accessoryInline"}));

  // The pick list for the widget's instance parameter, grouped into sections of items.
  const auto options = parsed(get("/api/gallery/TestWidget/options")).as_object();
  const auto& items = options.at("sections").as_array().at(0).at("items").as_array();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[1].at("display"), "Second");

  // Placed with the identifier of one of those options; the face resolves it to the option's
  // display name below.
  const auto placed = send("POST", "/api/placements",
                           R"({"kind":"TestWidget","family":"accessoryInline",)"
                           R"("instance":"22222222-2222-2222-2222-222222222222"})");
  ASSERT_EQ(placed.status, 201) << placed.body;
  const std::string id(parsed(placed).at("id").as_string());
  ASSERT_EQ(PlacementStore().placements().size(), 1u);

  // Waits past the placeholder, which is drawn with html before the first timeline arrives, until
  // real content is shown.
  const auto state = stateWhen([](const json::object& s) {
    const auto& list = s.at("placements").as_array();
    // The placeholder is drawn too, before the first timeline arrives.
    return !list.empty() && !list[0].at("placeholder").as_bool() &&
           !list[0].at("html").as_string().empty();
  });
  const auto& shown = state.at("placements").as_array().at(0).as_object();
  EXPECT_EQ(shown.at("id").as_string(), id);
  EXPECT_EQ(shown.at("family"), "accessoryInline");
  // The chosen identifier resolved to the second option, shown as "Second".
  EXPECT_EQ(shown.at("instance").at("display"), "Second");
  EXPECT_THAT(std::string(shown.at("html").as_string()), HasSubstr("now"));

  struct Bad {
    const char* body;
    int status;
  };
  // A family the kind does not support, an unknown family, an unknown kind, and an instance not
  // among the options: all 400.
  for (const auto& b : std::initializer_list<Bad>{
           {R"({"kind":"TestWidget","family":"accessoryCircular"})", 400},
           {R"({"kind":"TestWidget","family":"roundish"})", 400},
           {R"({"kind":"NoWidget","family":"accessoryInline"})", 400},
           {R"({"kind":"TestWidget","family":"accessoryInline","instance":"nope"})", 400},
       }) {
    EXPECT_EQ(send("POST", "/api/placements", b.body).status, b.status) << b.body;
  }
  // Only the good placement was stored.
  EXPECT_EQ(PlacementStore().placements().size(), 1u);

  // As with servers: 204 once, 404 after.
  EXPECT_EQ(send("DELETE", "/api/placements/" + id).status, 204);
  EXPECT_EQ(send("DELETE", "/api/placements/" + id).status, 404);
  EXPECT_TRUE(PlacementStore().placements().empty());
}

TEST_F(WebFaceTest, TapRunsTheShownButtonAndAnswersWithTheTappedWidget) {
  ASSERT_EQ(
      send("POST", "/api/placements", R"({"kind":"ButtonWidget","family":"accessoryCircular"})")
          .status,
      201);
  // Waits until the fixture's button predicate sees the ButtonWidget drawn, since a tap is checked
  // against what is shown.
  const auto state = stateWhen(buttonShown);
  const std::string id(state.at("placements").as_array().at(0).at("id").as_string());
  // Timeline calls so far, to show the tap triggers a new one.
  const int callsBefore = script->timelineCalls;

  // The tap names the button's index and the action it expects; the face runs it only if the shown
  // widget matches both.
  const auto tap =
      send("POST", "/api/placements/" + id + "/tap", R"({"button":0,"action":"PressAppIntent"})");
  ASSERT_EQ(tap.status, 200) << tap.body;
  const auto answer = parsed(tap).as_object();
  // The press action returns no value, reported as an empty result.
  EXPECT_EQ(answer.at("result").at("kind"), "empty");
  EXPECT_EQ(answer.at("settled"), true);
  // The tapped widget alone, where it sits; the rest comes by the event stream.
  EXPECT_FALSE(answer.contains("state"));
  // Its position among the placements, so the page can put the returned placement in place without
  // a full state.
  EXPECT_EQ(answer.at("index"), 0);
  EXPECT_EQ(answer.at("placement").at("id").as_string(), id);
  EXPECT_FALSE(answer.at("placement").at("loading").as_bool());
  EXPECT_NE(std::string(answer.at("placement").at("html").as_string()).find("PressAppIntent"),
            std::string::npos);
  // The widget was reloaded after the action ran, so the returned html is already fresh.
  EXPECT_GT(script->timelineCalls.load(), callsBefore);
  ASSERT_EQ(pressedActions().size(), 1u);
  EXPECT_EQ(pressedActions()[0].actionName, "PressAppIntent");
  // The action ran with the parameter the widget bound to the button.
  EXPECT_EQ(pressedActions()[0].parameters.at("n"), 1);

  // Only what the widget shows now runs.
  struct Bad {
    std::string target;
    const char* body;
    int status;
  };
  // A different action or a button index the widget lacks is 409, since it conflicts with what is
  // shown; a negative or missing index is 400; an unknown placement is 404.
  for (const auto& b : std::vector<Bad>{
           {"/api/placements/" + id + "/tap", R"({"button":0,"action":"OtherAppIntent"})", 409},
           {"/api/placements/" + id + "/tap", R"({"button":3,"action":"PressAppIntent"})", 409},
           {"/api/placements/" + id + "/tap", R"({"button":-1,"action":"PressAppIntent"})", 400},
           {"/api/placements/" + id + "/tap", R"({"action":"PressAppIntent"})", 400},
           {"/api/placements/nope/tap", R"({"button":0,"action":"PressAppIntent"})", 404},
       }) {
    EXPECT_EQ(send("POST", b.target, b.body).status, b.status) << b.body;
  }
  // Session only, no Origin or token, as a read would send: refused with 403 although the tap body
  // is valid.
  const auto unsigned_ = httpRequest(port, "POST", "/api/placements/" + id + "/tap", readHeaders(),
                                     R"({"button":0,"action":"PressAppIntent"})");
  EXPECT_EQ(unsigned_.status, 403);
  // Only the first, valid tap reached the action.
  EXPECT_EQ(pressedActions().size(), 1u);
}

TEST_F(WebFaceTest, ActionsPanelListsRunsAndShowsFailures) {
  // Three registered actions, listed with their parameters; EchoAppIntent first.
  const auto actions = parsed(get("/api/actions")).as_array();
  ASSERT_EQ(actions.size(), 3u);
  const auto& echo = actions[0].as_object();
  EXPECT_EQ(echo.at("name"), "EchoAppIntent");
  const auto& count = echo.at("parameters").as_array().at(0).as_object();
  EXPECT_EQ(count.at("name"), "count");
  EXPECT_EQ(count.at("kind"), "integer");
  // A required integer that the page draws as a stepper.
  EXPECT_EQ(count.at("stepper"), true);
  EXPECT_EQ(count.at("optional"), false);

  const auto ran = send("POST", "/api/actions/EchoAppIntent/run", R"({"parameters":{"count":3}})");
  ASSERT_EQ(ran.status, 200) << ran.body;
  // The action's dialog, built from the count passed: 3 gives "echo 3".
  EXPECT_EQ(parsed(ran).at("result").at("dialog"), "echo 3");

  struct Case {
    std::string target;
    const char* body;
    int status;
    const char* text;
  };
  // Wrong type, missing required value and unknown parameter are 400 naming the parameter; an
  // unknown action is 400 naming it; a failing action is 200, since it did run, with its failure
  // carried in error.description.
  for (const auto& c : std::vector<Case>{
           {"/api/actions/EchoAppIntent/run", R"({"parameters":{"count":"x"}})", 400, "count"},
           {"/api/actions/EchoAppIntent/run", R"({"parameters":{}})", 400, "count"},
           {"/api/actions/EchoAppIntent/run", R"({"parameters":{"nope":1,"count":1}})", 400,
            "nope"},
           {"/api/actions/NoAppIntent/run", R"({})", 400, "NoAppIntent"},
           {"/api/actions/FailingAppIntent/run", R"({})", 200, "Can't reach the server."},
       }) {
    const auto reply = send("POST", c.target, c.body);
    EXPECT_EQ(reply.status, c.status) << c.target << " " << c.body;
    EXPECT_THAT(std::string(parsed(reply).at("error").at("description").as_string()),
                HasSubstr(c.text))
        << c.body;
  }
  // count has no pick list, so asking for one is refused with 400.
  EXPECT_EQ(get("/api/actions/EchoAppIntent/parameters/count/options").status, 400);
}

TEST_F(WebFaceTest, EventsPushTheWatchFaceWhenItChanges) {
  // A raw connection, so the stream's bytes can be read while it stays open.
  quib::testing::Connection events(port);
  events.send("GET /events HTTP/1.1\r\nHost: " + hostHeader() + "\r\nCookie: " + cookie +
              "\r\n\r\n");
  // Counts state events: each search starts one past the last match, so each occurrence counts
  // once.
  auto countEvents = [](const std::string& raw) {
    std::size_t n = 0;
    for (auto at = raw.find("event: state\n"); at != std::string::npos;
         at = raw.find("event: state\n", at + 1)) {
      ++n;
    }
    return n;
  };
  // Waits for a whole first state event: its name and the blank line after it, which ends an
  // event-stream block.
  const auto first = events.readUntil(
      [&](const std::string& raw) {
        return countEvents(raw) >= 1 &&
               raw.find("\n\n", raw.find("event: state")) != std::string::npos;
      },
      std::chrono::seconds(5));
  const auto head = quib::testing::parseReply(first);
  EXPECT_EQ(head.status, 200);
  EXPECT_THAT(head.header("content-type"), HasSubstr("text/event-stream"));
  // The stream tells the browser how long to wait before reconnecting.
  EXPECT_THAT(first, HasSubstr("retry: "));
  // Nothing placed yet, so the first state lists no placements.
  EXPECT_THAT(first, HasSubstr("\"placements\":[]"));

  // A widget placed elsewhere (the CLI, say) reaches the open page unasked.
  auto intent = widgets.widget("TestWidget").makeIntent();
  const auto placed = PlacementStore().add(widgets, "TestWidget",
                                           platform::view::WidgetFamily::accessoryInline, *intent);
  // readUntil hands back the whole stream read so far, which is why the count below includes the
  // first state event.
  const auto later = events.readUntil(
      [&](const std::string& raw) { return raw.find(placed.id) != std::string::npos; },
      std::chrono::seconds(10));
  EXPECT_THAT(later, HasSubstr(placed.id));
  // The new placement arrived as at least a second state event.
  EXPECT_GE(countEvents(later), 2u);
  // Every data line is one line of JSON.
  for (std::size_t at = later.find("data: "); at != std::string::npos;
       at = later.find("data: ", at + 1)) {
    const auto end = later.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    const auto line = later.substr(at + 6, end - at - 6);
    boost::system::error_code ec;
    json::parse(line, ec);
    EXPECT_FALSE(ec) << line;
  }
}

// The page's side of the event stream: the watch face it holds, brought up
// to date event by event as app.js does.
struct PageModel {
  // The watch face as the page would hold it, in display order.
  std::vector<json::object> placements;
  std::size_t consumed = 0;  // bytes of the stream taken in
  // Size of the last full state event, for comparing with the bytes one change costs.
  std::size_t stateBytes = 0;
  // The name of each event taken in, in order, including ones apply() ignores.
  std::vector<std::string> names;

  // Takes in every whole event in `raw` past what it has taken.
  void take(const std::string& raw) {
    // While the head has not fully arrived, nothing is taken and `consumed` stays 0, so the next
    // call looks for the head again.
    if (consumed == 0) {
      const auto body = raw.find("\r\n\r\n");
      if (body == std::string::npos) return;
      consumed = body + 4;
    }
    for (;;) {
      const auto end = raw.find("\n\n", consumed);
      if (end == std::string::npos) return;
      const auto block = raw.substr(consumed, end + 2 - consumed);
      consumed = end + 2;
      std::string name, data;
      for (std::size_t at = 0; at < block.size();) {
        const auto eol = block.find('\n', at);
        const auto line = block.substr(at, eol - at);
        at = eol + 1;
        // rfind from position 0 only matches at the start, so this is a prefix test.
        if (line.rfind("event: ", 0) == 0) name = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data += line.substr(6);
      }
      if (name.empty()) continue;
      names.push_back(name);
      // Server-list events change nothing in the watch face, so only their names are kept.
      if (name != "servers") apply(name, json::parse(data).as_object(), block.size());
    }
  }

  // A state event replaces the list; a placement event moves or adds one placement to its index;
  // removed drops one by id; progress updates the loading marks and checks reload times.
  void apply(const std::string& name, const json::object& d, std::size_t bytes) {
    auto find = [&](const json::value& id) {
      return std::find_if(placements.begin(), placements.end(),
                          [&](const json::object& p) { return p.at("id") == id; });
    };
    if (name == "state") {
      stateBytes = bytes;
      placements.clear();
      for (const auto& p : d.at("placements").as_array()) placements.push_back(p.as_object());
    } else if (name == "placement") {
      const auto& p = d.at("placement").as_object();
      // The old copy is dropped first, so the index counts the list without it: with 60
      // placements, an update of the one at index 17 leaves 59, then goes back in at 17.
      if (auto it = find(p.at("id")); it != placements.end()) placements.erase(it);
      const auto index = static_cast<std::size_t>(d.at("index").as_int64());
      // An index may equal the size, which appends.
      ASSERT_LE(index, placements.size());
      placements.insert(placements.begin() + static_cast<std::ptrdiff_t>(index), p);
    } else if (name == "removed") {
      if (auto it = find(d.at("id")); it != placements.end()) placements.erase(it);
    } else if (name == "progress") {
      // One bit per placement, four to a hex digit, first placement in the high bit: placement 5
      // reads digit 1 with mask 8 >> 1, which is 4.
      if (const auto* bits = d.if_contains("loading")) {
        const std::string hex(bits->as_string());
        for (std::size_t i = 0; i < placements.size(); ++i) {
          const int digit = std::stoi(std::string(1, hex.at(i / 4)), nullptr, 16);
          placements[i]["loading"] = (digit & (8 >> (i % 4))) != 0;
        }
      }
      if (const auto* next = d.if_contains("nextReload")) {
        // Either one reload time for every placement, or an object keyed by the decimal index of
        // just the moved ones; both must fit the current list.
        if (next->is_array()) {
          ASSERT_EQ(next->as_array().size(), placements.size());
        } else {
          for (const auto& moved : next->as_object()) {
            ASSERT_LT(std::stoul(std::string(moved.key())), placements.size());
          }
        }
      }
    }
  }
};

TEST_F(WebFaceTest, AChangeOfOnePlacementAmongManySendsOnlyThatPlacement) {
  // Each placement shows the text for its choice, with a live countdown.
  constexpr int kPlacements = 60;
  // One fixed time an hour ahead for every entry, so the countdown itself never makes one
  // placement differ from the next.
  const auto countdown = platform::Clock::now().addingSeconds(3600);
  // Shared with the timeline closure, so setting it later changes what choice-17 shows on the next
  // reload; empty means steady.
  auto changedText = std::make_shared<std::string>();
  script->timeline = [countdown, changedText](const quib::testing::TestIntent& intent) {
    const auto id = intent.choice() ? intent.choice()->identifier().value_or("") : "";
    const std::string text =
        id == "choice-17" && !changedText->empty() ? *changedText : "steady " + id;
    // Polled every ten minutes from each answer, as the dashboard is.
    return platform::widgetkit::Timeline<quib::testing::TestEntry>{
        {quib::testing::TestEntry{platform::Clock::now(), text, false, countdown}},
        platform::widgetkit::TimelineReloadPolicy::after(
            platform::Clock::now().addingSeconds(600))};
  };
  std::string changedId;
  for (int i = 0; i < kPlacements; ++i) {
    quib::testing::TestIntent intent;
    intent.setChoice(quib::testing::TestChoice("choice-" + std::to_string(i), "Choice"));
    const auto placed = PlacementStore().add(
        widgets, "TestWidget", platform::view::WidgetFamily::accessoryRectangular, intent);
    // The placement whose content will change, found again by id on the page.
    if (i == 17) changedId = placed.id;
  }
  // Every placement loaded and showing its steady text before the stream opens, so the stream's
  // first state already holds all 60.
  stateWhen([&](const json::object& s) {
    const auto& list = s.at("placements").as_array();
    return list.size() == kPlacements && std::all_of(list.begin(), list.end(), [](const auto& p) {
             return !p.at("loading").as_bool() &&
                    p.at("html").as_string().find("steady") != json::string::npos;
           });
  });
  // No reload still running that could send updates after the first state and mix into the
  // measured bytes.
  ASSERT_TRUE(host->waitUntilIdle(std::chrono::seconds(10)));

  quib::testing::Connection events(port);
  events.send("GET /events HTTP/1.1\r\nHost: " + hostHeader() + "\r\nCookie: " + cookie +
              "\r\n\r\n");
  PageModel page;
  events.readUntil(
      [&](const std::string& raw) {
        page.take(raw);
        return page.placements.size() == kPlacements;
      },
      std::chrono::seconds(10));
  ASSERT_EQ(page.placements.size(), kPlacements);
  // Everything after this offset is what the reload alone cost.
  const auto before = page.consumed;

  // A reload of every placement in which one shows something new.
  *changedText = "changed <b>&";
  host->reloadAllTimelines();
  auto shows = [&](const json::object& p) {
    const std::string html(p.at("html").as_string());
    const std::string id(p.at("id").as_string());
    return !p.at("loading").as_bool() &&
           html.find(id == changedId ? "changed &lt;b&gt;&amp;" : "steady") != std::string::npos;
  };
  // Reads until the page model shows every placement loaded with its expected text.
  const auto raw = events.readUntil(
      [&](const std::string& r) {
        page.take(r);
        return std::all_of(page.placements.begin(), page.placements.end(), shows);
      },
      std::chrono::seconds(10));
  ASSERT_EQ(page.placements.size(), kPlacements);
  for (const auto& p : page.placements) EXPECT_TRUE(shows(p)) << json::serialize(p);
  // The changed placement is still at index 17: its update kept its position.
  EXPECT_EQ(json::value(page.placements.at(17).at("id")), json::value(changedId.c_str()));

  const std::string sent = raw.substr(before, page.consumed - before);
  // No other placement went out again, only marks for all of them at once.
  for (const auto& p : page.placements) {
    const std::string id(p.at("id").as_string());
    if (id != changedId) {
      EXPECT_THAT(sent, Not(HasSubstr(id))) << sent;
    }
  }
  // The update moved a placement into place; it was never removed and added again.
  EXPECT_THAT(page.names, Not(::testing::Contains("removed")));
  // Sixty placements' worth of marks plus one placement cost less than one whole face.
  EXPECT_LT(sent.size(), page.stateBytes);
  // Prints both sizes for inspection.
  std::cout << "[ bytes ] " << kPlacements << " placements: whole face " << page.stateBytes
            << " B; one changed placement in a reload of all " << sent.size() << " B\n";
}

TEST_F(WebFaceTest, AssetsIconsAndWrongRequests) {
  // Icons are served as SVG by name.
  const auto svg = get("/icons/shield.svg");
  EXPECT_EQ(svg.status, 200);
  EXPECT_EQ(svg.header("content-type"), "image/svg+xml");
  EXPECT_THAT(svg.body, ::testing::StartsWith("<svg"));
  // The stylesheet defines a class per icon, the names the server records use.
  EXPECT_THAT(get("/icons.css").body, HasSubstr(".q-icon-shield{"));
  // The page's icon where a browser looks by itself, too, with or without a
  // session (the sign-in pages name none), but only under our own name.
  EXPECT_EQ(get("/favicon.ico").body, svg.body);
  // With no cookie at all the favicon is still served.
  const auto anyone = httpRequest(port, "GET", "/favicon.ico", {{"Host", hostHeader()}});
  EXPECT_EQ(anyone.status, 200);
  EXPECT_EQ(anyone.body, svg.body);
  // The favicon skips the session check but not the Host check, and a POST to it still needs a
  // session.
  EXPECT_EQ(httpRequest(port, "GET", "/favicon.ico", {{"Host", "evil.example"}}).status, 403);
  EXPECT_EQ(httpRequest(port, "POST", "/favicon.ico", {{"Host", hostHeader()}}).status, 401);
  // Scripts carry an explicit JavaScript type with UTF-8 charset.
  EXPECT_EQ(get("/app.js").headers["content-type"], "text/javascript; charset=utf-8");

  struct Case {
    const char* method;
    const char* target;
    int status;
  };
  // A path leaving the icons directory, an unknown icon and unknown paths are 404; known paths
  // with a method they do not take are 405.
  for (const auto& c : std::initializer_list<Case>{
           {"GET", "/icons/../../etc/passwd", 404},
           {"GET", "/icons/nope.svg", 404},
           {"GET", "/nowhere", 404},
           {"GET", "/api/nowhere", 404},
           {"POST", "/api/state", 405},
           {"DELETE", "/api/servers", 405},
           {"GET", "/api/placements", 405},
           {"POST", "/events", 405},
       }) {
    EXPECT_EQ(send(c.method, c.target).status, c.status) << c.method << " " << c.target;
  }
  // A 200 KiB body is refused as too large before it is read as JSON.
  const auto huge = send("POST", "/api/servers", std::string(200 * 1024, 'x'));
  EXPECT_EQ(huge.status, 413);
}

TEST_F(WebFaceTest, NothingIsServedWithoutASession) {
  // The session id, the part of "name=id" after '='.
  const std::string id = cookie.substr(cookie.find('=') + 1);
  const std::string name = face->cookieName() + "=";
  // The sign-in secret from the link, everything after "token=".
  const std::string secret = face->link().substr(face->link().find("token=") + 6);
  struct Cookie {
    const char* name;
    std::optional<std::string> value;
  };
  // Missing, forged, one character short, one too many, oversized, the link's secret, the page
  // token, and the right id under another cookie name: none of these is a session.
  const std::vector<Cookie> cookies = {
      {"none", std::nullopt},
      {"forged", name + std::string(64, 'a')},
      {"truncated", name + id.substr(0, 63)},
      {"over-long", name + id + "0"},
      {"huge", name + std::string(12000, 'f')},
      {"the secret itself", name + secret},
      {"the page's token", name + face->token()},
      {"another port's name", "quib_session_1=" + id},
  };
  // Every target, page assets and API alike, answers 401 with a pointer to the sign-in link, gives
  // away neither token nor secret, and starts no session.
  for (const auto& c : cookies) {
    std::vector<std::pair<std::string, std::string>> headers{{"Host", hostHeader()}};
    if (c.value) headers.emplace_back("Cookie", *c.value);
    for (const char* target : {"/", "/app.js", "/app.css", "/icons/shield.svg", "/api/servers",
                               "/api/state", "/events", "/nowhere"}) {
      const auto reply = httpRequest(port, "GET", target, headers);
      EXPECT_EQ(reply.status, 401) << c.name << " " << target;
      EXPECT_THAT(reply.body, HasSubstr("sign-in link")) << c.name << " " << target;
      EXPECT_THAT(reply.body, Not(HasSubstr(face->token()))) << c.name << " " << target;
      EXPECT_THAT(reply.body, Not(HasSubstr(secret))) << c.name << " " << target;
      EXPECT_EQ(reply.header("set-cookie"), "") << c.name << " " << target;
    }
    // A change with everything but a session.
    headers.emplace_back("Origin", "http://" + hostHeader());
    headers.emplace_back("X-Quib-Token", face->token());
    EXPECT_EQ(httpRequest(port, "POST", "/api/servers", headers,
                          R"({"name":"Intruder","host":"192.0.2.66"})")
                  .status,
              401)
        << c.name;
  }
  // Even the refusal of a JSON endpoint is JSON with a description.
  EXPECT_EQ(parsed(httpRequest(port, "GET", "/api/servers", {{"Host", hostHeader()}}))
                    .at("error")
                    .at("description")
                    .as_string()
                    .size() > 0,
            true);
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
  // The fixture's real session still works after all these attempts.
  EXPECT_EQ(get("/").status, 200);
}

TEST_F(WebFaceTest, TheLinkTradesItsSecretForASessionCookie) {
  const auto link = face->link();
  EXPECT_THAT(link, ::testing::StartsWith(face->url() + "?token="));
  // The 64 characters after "token=", distinct from the page token.
  const std::string secret = link.substr(link.find("token=") + 6);
  EXPECT_EQ(secret.size(), 64u);
  EXPECT_NE(secret, face->token());

  const auto reply = httpRequest(port, "GET", linkTarget(), {{"Host", hostHeader()}});
  EXPECT_EQ(reply.status, 303);
  // Trading the secret redirects to "/", so the secret does not stay in the address bar.
  EXPECT_EQ(reply.header("location"), "/");
  const auto setCookie = reply.header("set-cookie");
  EXPECT_THAT(setCookie, ::testing::StartsWith(face->cookieName() + "="));
  EXPECT_THAT(setCookie, HasSubstr("; HttpOnly"));
  EXPECT_THAT(setCookie, HasSubstr("; SameSite=Strict"));
  EXPECT_THAT(setCookie, HasSubstr("; Path=/"));
  // Neither the cookie nor the body carries the secret; the cookie holds only a session id.
  EXPECT_THAT(setCookie, Not(HasSubstr(secret)));
  EXPECT_THAT(reply.body, Not(HasSubstr(secret)));
  const auto fresh = setCookie.substr(0, setCookie.find(';'));
  // Each trade of the link makes a new session; the fixture's earlier cookie is another one.
  EXPECT_NE(fresh, cookie);
  const auto page = httpRequest(port, "GET", "/", {{"Host", hostHeader()}, {"Cookie", fresh}});
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr(face->token()));

  // Started from another site (a link, or the page quib host --open hands the
  // browser): the page moves on itself, so the strict cookie goes along.
  const auto fromFile = httpRequest(port, "GET", linkTarget(),
                                    {{"Host", hostHeader()}, {"Sec-Fetch-Site", "cross-site"}});
  EXPECT_EQ(fromFile.status, 200);
  EXPECT_THAT(fromFile.header("set-cookie"), HasSubstr("; SameSite=Strict"));
  EXPECT_THAT(fromFile.body, HasSubstr("http-equiv=\"refresh\" content=\"0; url=/\""));

  // With a session already, the link only moves on.
  const auto again =
      httpRequest(port, "GET", linkTarget(), {{"Host", hostHeader()}, {"Cookie", cookie}});
  EXPECT_EQ(again.status, 303);
  EXPECT_EQ(again.header("set-cookie"), "");

  struct Bad {
    const char* name;
    std::string method;
    std::string target;
    std::string host;
    int status;
  };
  // A wrong, short, long, huge, empty or doubled token, the page token, any path but "/", and any
  // method but GET: 401; a rebound Host name is 403. None of them sets a cookie.
  const std::vector<Bad> bad = {
      {"wrong", "GET", "/?token=" + std::string(64, '0'), hostHeader(), 401},
      {"truncated", "GET", "/?token=" + secret.substr(0, 63), hostHeader(), 401},
      {"over-long", "GET", "/?token=" + secret + "0", hostHeader(), 401},
      {"huge", "GET", "/?token=" + std::string(12000, 'a'), hostHeader(), 401},
      {"empty", "GET", "/?token=", hostHeader(), 401},
      {"the page's token", "GET", "/?token=" + face->token(), hostHeader(), 401},
      {"twice", "GET", "/?token=" + secret + "&token=" + secret, hostHeader(), 401},
      {"another path", "GET", "/app.js?token=" + secret, hostHeader(), 401},
      {"not a GET", "POST", "/?token=" + secret, hostHeader(), 401},
      {"a rebound name", "GET", "/?token=" + secret, "evil.example:" + std::to_string(port), 403},
  };
  for (const auto& b : bad) {
    const auto r = httpRequest(port, b.method, b.target, {{"Host", b.host}});
    EXPECT_EQ(r.status, b.status) << b.name;
    EXPECT_EQ(r.header("set-cookie"), "") << b.name;
  }
}

TEST_F(WebFaceTest, DuplicatedGuardedHeadersAreRefused) {
  // A valid record, so only a duplicated header can make this fail.
  const std::string body = R"({"name":"Dup","host":"192.0.2.9","skipTest":true})";
  for (const auto& name : {"Host", "Origin", "Cookie", "X-Quib-Token", "Sec-Fetch-Site"}) {
    auto headers = pageHeaders();
    std::string value;
    // The value pageHeaders gives that header, so the first duplicate repeats it exactly.
    for (const auto& [n, v] : headers) {
      if (n == name) value = v;
    }
    // The same value twice, and another value after the good one.
    for (const auto& second : {value, std::string("x")}) {
      auto twice = headers;
      twice.emplace_back(name, second);
      const auto reply = httpRequest(port, "POST", "/api/servers", twice, body);
      EXPECT_EQ(reply.status, 400) << name << " " << second;
    }
  }
  EXPECT_TRUE(server::InstanceStorage().instances().empty());
  // The same body with single headers is accepted, so the refusals came from the duplicates.
  EXPECT_EQ(send("POST", "/api/servers", body).status, 201);
}

TEST_F(WebFaceTest, MalformedAndOversizedRequestsAreAnswered) {
  // Host and cookie lines shared by every case, so each is otherwise a valid signed-in request.
  const auto host = "Host: " + hostHeader() + "\r\nCookie: " + cookie + "\r\n";
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // Conflicting lengths, a length with chunking, no request line, a header line without a colon:
  // 400. An oversized header: 431. A chunk announcing 0x20000, which is 131072 bytes, before any
  // data: 413.
  const std::vector<Case> cases = {
      {"two lengths",
       "POST /api/servers HTTP/1.1\r\n" + host +
           "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x",
       400},
      {"a length and chunks",
       "POST /api/servers HTTP/1.1\r\n" + host +
           "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}",
       400},
      {"no request line", "GARBAGE\r\n\r\n", 400},
      {"a header line without a colon", "GET / HTTP/1.1\r\n" + host + "oops\r\n\r\n", 400},
      {"a huge header",
       "GET / HTTP/1.1\r\n" + host + "X-Big: " + std::string(20000, 'b') + "\r\n\r\n", 431},
      {"a huge chunked body",
       "POST /api/servers HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n20000\r\n",
       413},
  };
  for (const auto& c : cases) {
    // A fresh connection per case, since each malformed request may close it.
    quib::testing::Connection connection(port);
    try {
      connection.send(c.request);
    } catch (const std::exception&) {
      // The face may close before it has read everything; its answer counts.
    }
    // Whatever the face answered before closing must be a status, not a silent drop.
    EXPECT_EQ(quib::testing::parseReply(connection.readAll()).status, c.status) << c.name;
  }
}

// Opens an event stream; its first bytes once the head is in.
std::unique_ptr<quib::testing::Connection> openStream(int port, const std::string& host,
                                                      const std::string& cookie, int* status) {
  auto c = std::make_unique<quib::testing::Connection>(port);
  c->send("GET /events HTTP/1.1\r\nHost: " + host + "\r\nCookie: " + cookie + "\r\n\r\n");
  const auto head =
      c->readUntil([](const std::string& raw) { return raw.find("\r\n\r\n") != std::string::npos; },
                   std::chrono::seconds(10));
  *status = quib::testing::parseReply(head).status;
  return c;
}

TEST_F(WebFaceTest, AStreamAlwaysGetsInAndTheLongestOpenGivesWay) {
  // Four streams in all, two per session, with the fixture's cookie as session one.
  startFace({.maxStreams = 4, .maxStreamsPerSession = 2});
  const auto other = signIn();
  int status = 0;
  // One session's third stream: its first gives way.
  auto a1 = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  auto a2 = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  auto a3 = openStream(port, hostHeader(), cookie, &status);
  EXPECT_EQ(status, 200);
  // readAll returns once the face closes the connection.
  a1->readAll();
  EXPECT_TRUE(a1->closed());
  // Full overall: the longest open of all gives way, whoever's it is.
  auto b1 = openStream(port, hostHeader(), other, &status);
  ASSERT_EQ(status, 200);
  auto b2 = openStream(port, hostHeader(), other, &status);
  ASSERT_EQ(status, 200);
  const auto third = signIn();
  auto c1 = openStream(port, hostHeader(), third, &status);
  EXPECT_EQ(status, 200);
  a2->readAll();
  EXPECT_TRUE(a2->closed());
  // The others stay, and still hear of changes.
  auto intent = widgets.widget("TestWidget").makeIntent();
  const auto placed = PlacementStore().add(widgets, "TestWidget",
                                           platform::view::WidgetFamily::accessoryInline, *intent);
  // Each remaining stream still gets the push for a placement added after the shuffle, and stays
  // open.
  for (auto* s : {a3.get(), b1.get(), b2.get(), c1.get()}) {
    const auto raw =
        s->readUntil([&](const std::string& r) { return r.find(placed.id) != std::string::npos; },
                     std::chrono::seconds(10));
    EXPECT_THAT(raw, HasSubstr(placed.id));
    EXPECT_FALSE(s->closed());
  }
}

TEST_F(WebFaceTest, IdleStreamsDoNotLockThePageOut) {
  // As many as the face takes, from sessions of their own.
  std::vector<std::unique_ptr<quib::testing::Connection>> idle;
  int status = 0;
  // Eight sessions with eight streams each, all idle.
  for (int s = 0; s < 8; ++s) {
    const auto session = signIn();
    for (int i = 0; i < 8; ++i) {
      idle.push_back(openStream(port, hostHeader(), session, &status));
      ASSERT_EQ(status, 200) << s << " " << i;
    }
  }
  // The page's own session still gets a stream after all of them.
  auto page = openStream(port, hostHeader(), cookie, &status);
  EXPECT_EQ(status, 200);
  // Without a session, none at all.
  openStream(port, hostHeader(), "", &status);
  EXPECT_EQ(status, 401);
}

// A flood of connections that never show a session cannot crowd the page
// out: past the limit the oldest of them gives way to each new one, while the
// page's own stream and requests go on.
TEST_F(WebFaceTest, ConnectionsWithoutASessionGiveWayPastTheLimit) {
  // Eight connections in all for the face.
  startFace({.maxConnections = 8});
  int status = 0;
  // The page's stream, signed in, holds one of the eight places.
  auto stream = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  std::vector<std::unique_ptr<quib::testing::Connection>> flood;
  // Bare connections that never send a request.
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<quib::testing::Connection>(port));
  // Accepted after the whole flood, so every one of those was seen first.
  EXPECT_EQ(get("/api/state").status, 200);
  int closed = 0;
  for (auto& c : flood) {
    // A short read per connection, enough to see whether the face closed it.
    c->readAll(std::chrono::milliseconds(200));
    closed += c->closed() ? 1 : 0;
  }
  // At most the limit less the page's stream stay open.
  EXPECT_GE(closed, 40 - 7);
  // The oldest of the flood gave way first.
  EXPECT_TRUE(flood.front()->closed());

  auto intent = widgets.widget("TestWidget").makeIntent();
  const auto placed = PlacementStore().add(widgets, "TestWidget",
                                           platform::view::WidgetFamily::accessoryInline, *intent);
  // The page's stream survived the flood and still gets pushes.
  const auto raw = stream->readUntil(
      [&](const std::string& r) { return r.find(placed.id) != std::string::npos; },
      std::chrono::seconds(10));
  EXPECT_THAT(raw, HasSubstr(placed.id));
  EXPECT_FALSE(stream->closed());
}

// With every place taken by connections that have shown a session, a new
// one is closed at once rather than one of theirs.
TEST_F(WebFaceTest, ASignedInConnectionDoesNotGiveWay) {
  // Room for exactly two connections.
  startFace({.maxConnections = 2});
  int status = 0;
  auto first = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  auto second = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  // A third connection, sent nothing: closed at once, since both holders have shown a session.
  quib::testing::Connection late(port);
  late.readAll();
  EXPECT_TRUE(late.closed());
  // The two signed-in streams were left untouched.
  first->readAll(std::chrono::milliseconds(200));
  second->readAll(std::chrono::milliseconds(200));
  EXPECT_FALSE(first->closed());
  EXPECT_FALSE(second->closed());
}

// Lines of the log that hold `text`.
std::vector<std::string> linesWith(const std::vector<std::string>& lines, std::string_view text) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.find(text) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A page that cannot get in is told why in the log: once for a burst of
// refusals, not once per connection.
TEST_F(WebFaceTest, RefusedConnectionsAreLoggedOnceForABurst) {
  startFace({.maxConnections = 2});
  // Captures the log from here on, so only lines from this test count.
  platform::log::CapturedLines log;
  int status = 0;
  auto first = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  auto second = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  // Five refused connections in a row, each closed.
  for (int i = 0; i < 5; ++i) {
    quib::testing::Connection late(port);
    late.readAll();
    EXPECT_TRUE(late.closed());
  }
  const auto refused = linesWith(log.lines(), "WebFace | refused a connection");
  // One line for the whole burst, not five.
  ASSERT_EQ(refused.size(), 1u) << ::testing::PrintToString(log.lines());
  // The line says why: the limit of two is taken by signed-in pages.
  EXPECT_THAT(refused[0], HasSubstr("all 2 are held by signed-in pages"));
}

// With no descriptor left the face cannot take a connection: it says so once
// while accept keeps failing, and takes the connection once one is free. In a
// child process, as the limit is the whole process's.
TEST_F(WebFaceTest, AcceptFailuresAreLoggedOnceAndTheFaceRecovers) {
  // The child re-runs the test binary rather than forking a process with threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Runs in the child: collects log lines, exhausts descriptors so the face's accept fails, checks
  // the failure is logged once, then frees them and checks the face answers. The exit code carries
  // the verdict.
  auto exhaustAndConnect = [this] {
    std::mutex m;
    std::condition_variable seen;
    std::vector<std::string> lines;
    // Each log line is stored under the lock and wakes the waiting thread.
    platform::log::setSink([&](std::string_view line) {
      std::lock_guard lock(m);
      lines.emplace_back(line);
      seen.notify_all();
    });
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // Only the soft limit is lowered, at most to 512, so the dup loop below runs out quickly.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 512);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> spare;
    // Duplicates stderr until the process has no descriptor left.
    for (int fd; (fd = ::dup(2)) >= 0;) spare.push_back(fd);
    // With no descriptor taken, nothing was exhausted and the test cannot run.
    if (spare.empty()) std::_Exit(2);
    // The last free descriptor goes to the client: the face has none for it.
    ::close(spare.back());
    spare.pop_back();
    // The client's socket takes the freed descriptor; the face's accept then has none for the
    // incoming connection.
    quib::testing::Connection client(port);
    std::unique_lock lock(m);
    const auto said = [&] { return !linesWith(lines, "cannot take a connection").empty(); };
    // Waits up to 10 seconds for the first failure line.
    const bool logged = seen.wait_for(lock, std::chrono::seconds(10), said);
    lock.unlock();
    // Accept fails again and again meanwhile (it retries every 50 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    lock.lock();
    const auto failures = linesWith(lines, "cannot take a connection");
    lock.unlock();
    // Descriptors free again, so the face's next accept attempt can take the waiting connection.
    for (int fd : spare) ::close(fd);
    // No cookie, so a working face answers 401; any status at all proves the connection was taken.
    client.send("GET /api/state HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n");
    const auto status = quib::testing::parseReply(client.readAll()).status;
    // Printed to stderr, which EXPECT_EXIT matches against its pattern.
    for (const auto& line : failures) std::fprintf(stderr, "%s\n", line.c_str());
    std::fprintf(stderr, "logged=%d lines=%zu status=%d\n", logged, failures.size(), status);
    // _Exit skips destructors and exit handlers in the child; 0 only if logged once and answered
    // 401.
    std::_Exit(logged && failures.size() == 1 && status == 401 ? 0 : 1);
  };
  EXPECT_EXIT(exhaustAndConnect(), ::testing::ExitedWithCode(0),
              "WebFace \\| cannot take a connection: Too many open files");
}

// A connection without a session is closed when its first request does not
// come in time, and after answering a request that has none; one with a
// session stays open between its requests.
TEST_F(WebFaceTest, ConnectionsWithoutASessionAreNotKept) {
  // A connection without a session gets 300 ms to send its first request.
  startFace({.signInDeadline = std::chrono::milliseconds(300)});
  // Sends nothing, and is closed after the deadline.
  quib::testing::Connection silent(port);
  silent.readAll();
  EXPECT_TRUE(silent.closed());

  quib::testing::Connection partial(port);
  // A request head never finished by a blank line also runs out the deadline.
  partial.send("GET / HTTP/1.1\r\nHost: " + hostHeader() + "\r\n");
  partial.readAll();
  EXPECT_TRUE(partial.closed());

  quib::testing::Connection stranger(port);
  // A complete request without a session: answered with 401, then closed.
  stranger.send("GET /api/state HTTP/1.1\r\nHost: " + hostHeader() + "\r\n\r\n");
  const auto refused = stranger.readAll();
  EXPECT_EQ(quib::testing::parseReply(refused).status, 401);
  EXPECT_TRUE(stranger.closed());

  quib::testing::Connection page(port);
  page.send("GET /api/state HTTP/1.1\r\nHost: " + hostHeader() + "\r\nCookie: " + cookie +
            "\r\n\r\n");
  // Reads until the state JSON arrived.
  const auto answered = page.readUntil(
      [](const std::string& r) { return r.find("\"placements\"") != std::string::npos; },
      std::chrono::seconds(10));
  EXPECT_EQ(quib::testing::parseReply(answered).status, 200);
  // Well past the deadline of a connection without a session.
  page.readAll(std::chrono::milliseconds(900));
  EXPECT_FALSE(page.closed());
}

TEST_F(WebFaceTest, AStreamEndsAfterItsLifetime) {
  // Streams end 300 ms after opening.
  startFace({.streamLifetime = std::chrono::milliseconds(300)});
  int status = 0;
  auto stream = openStream(port, hostHeader(), cookie, &status);
  ASSERT_EQ(status, 200);
  // Returns when the face closes, well before the 20-second bound.
  const auto raw = stream->readAll(std::chrono::seconds(20));
  EXPECT_TRUE(stream->closed());
  // The state event went out before the stream ended.
  EXPECT_THAT(raw, HasSubstr("event: state"));
}

TEST_F(WebFaceTest, SlowActionsDoNotBlockReads) {
  SlowGate gate;
  gSlowGate = &gate;
  std::vector<std::thread> running;
  // Three run requests, each on its own thread, since each blocks until its action finishes.
  for (int i = 0; i < 3; ++i) {
    running.emplace_back([this] { send("POST", "/api/actions/SlowAppIntent/run", "{}"); });
  }
  {
    std::unique_lock lock(gate.mutex);
    // All three actions have begun and are waiting at the gate.
    gate.changed.wait(lock, [&] { return gate.started == 3; });
  }
  // A pick list and the page's reads answer while the three actions still run.
  const auto options = get("/api/actions/EchoAppIntent/parameters/count/options");
  // Both reads are answered while all three actions are still held.
  const auto state = get("/api/state");
  {
    // Releases the actions so their requests complete and the threads can be joined.
    std::lock_guard lock(gate.mutex);
    gate.open = true;
  }
  for (auto& t : running) t.join();
  // Cleared only after the joins, so no run still uses the gate.
  gSlowGate = nullptr;
  // The status matches the actions test; the point here is that both reads were answered at all.
  EXPECT_EQ(options.status, 400);
  EXPECT_EQ(state.status, 200);
}

TEST(HostWebFaceTest, KeepsItsLinkForItsOwnerWhileItRunsAndSaysWhenNoBrowserOpens) {
  // A temporary home, where the face writes its link and the page for the browser.
  quib::testing::TempHome home;
  WidgetSet none;
  WidgetHost host(none, PlacementStore(), {});
  HostFaceOptions options;
  options.listen = {"127.0.0.1", 0};
  // Asks for a browser, through an opener that does not exist, so opening fails.
  options.open = true;
  options.opener = (home.path() / "no-such-opener").string();
  std::promise<std::string> told;
  // The face's notices land in this promise; the test waits on it below.
  options.notice = [&told](const std::string& text) { told.set_value(text); };
  const auto linkFile = home.path() / "web-link";
  {
    // The factory builds a face for this host; the block's end destroys it.
    const auto face = webFaceFactory(options)(host);
    const auto headline = face->headline();
    ASSERT_THAT(headline, ::testing::StartsWith("Web face: http://127.0.0.1:"));
    const auto link = headline.substr(std::string("Web face: ").size());
    // The link ends in "/?token=" and 64 hex characters.
    EXPECT_THAT(link, ::testing::MatchesRegex(".*/\\?token=[0-9a-f]{64}"));
    std::ifstream in(linkFile);
    // The link file holds the link and a newline.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), link + "\n");
    struct stat st {};
    ASSERT_EQ(::stat(linkFile.c_str(), &st), 0);
    // Readable and writable by the owner only, since it holds the secret.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The browser is handed a page that leads on, never the link itself.
    auto future = told.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto notice = future.get();
    EXPECT_THAT(notice, HasSubstr("cannot open a browser"));
    // The notice says no browser opened and does not include the secret.
    EXPECT_THAT(notice, Not(HasSubstr("token=")));
    // The browser is given this page, which refreshes to the link.
    std::ifstream page(home.path() / "web-open.html");
    EXPECT_THAT(std::string(std::istreambuf_iterator<char>(page), {}),
                HasSubstr("url=" + link + "\""));
  }
  // Both files go when the face does.
  EXPECT_FALSE(std::filesystem::exists(linkFile));
  EXPECT_FALSE(std::filesystem::exists(home.path() / "web-open.html"));
}

TEST(WebFaceBindTest, APortInUseIsAClearError) {
  quib::testing::TempHome home;
  WidgetSet none;
  WidgetHost host(none, PlacementStore(), {});
  WebServices services;
  // Only host and widgets are set; binding needs no more.
  services.host = &host;
  services.widgets = &none;
  // Binds a free port first.
  WebFace first({"127.0.0.1", 0}, services);
  try {
    // The same port again must fail in the constructor with HostError.
    WebFace second({"127.0.0.1", first.boundAddress().port}, services);
    FAIL() << "bound twice";
  } catch (const HostError& e) {
    // The message names the address it could not listen on.
    EXPECT_THAT(e.what(), HasSubstr("cannot listen on 127.0.0.1:"));
  }
}

}  // namespace
}  // namespace quib::host::web
