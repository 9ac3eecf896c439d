// The web face's JSON interface driven directly, without sockets: each request
// is awaited with the runtime's blocking runner.
#include "host/web/web_api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <condition_variable>
#include <mutex>

#include "host/test_widget.hpp"
#include "host/web/action_calls.hpp"
#include "host/web/web_fixtures.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/appintents/errors.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::host::web {
namespace {

namespace json = boost::json;
namespace appintents = platform::appintents;
using platform::view::ActionInvocation;
using ::testing::HasSubstr;
using ::testing::Not;

using testing::EchoAppIntent;
using testing::FailingAppIntent;
using testing::makeWidgets;
using testing::Unreachable;

// Says where its perform() ran.
class WhereAppIntent : public appintents::AppIntent {
 public:
  // runsOnMainActor asks the runtime to run perform() on the main actor, and perform() reports
  // where it actually ran.
  static constexpr std::string_view kName = "WhereAppIntent";
  static constexpr std::string_view title = "where";
  static constexpr bool runsOnMainActor = true;
  appintents::Awaitable<appintents::IntentResult> perform() override {
    co_return appintents::IntentResult::result(
        appintents::IntentDialog{platform::runtime::isOnMainActor() ? "main actor" : "elsewhere"});
  }
};

// What a request should get: its status and, when `pointer` is set, the JSON
// value there (or, with `contains`, a text that holds it).
struct Expect {
  // Expected HTTP status, checked for every case.
  int status;
  // JSON pointer into the answer; when null, only the status is checked.
  const char* pointer = nullptr;
  // Value expected at the pointer, or, with contains set, a string that its serialized text must
  // hold.
  json::value value = nullptr;
  bool contains = false;
};

// One request (method, target, body) and what it should get.
struct Case {
  const char* method;
  std::string target;
  std::string body;
  Expect expect;
};

// Host services get a ten-second argument and "pressed" (the dialog a tap later returns). Host
// change notices are forwarded to api->changed(), which stateWhen needs in order to wake.
class WebApiTest : public testing::HostedWidgetsTest {
 protected:
  void SetUp() override {
    HostedWidgetsTest::SetUp();
    api = std::make_unique<WebApi>(hostServices(std::chrono::seconds(10), "pressed"), token);
    followChanges([this] { api->changed(); });
  }

  WebResponse call(const std::string& method, const std::string& target,
                   const std::string& body = "") {
    WebRequest request{method, target, body};
    // handle() is a coroutine; runBlocking drives it to its end on the test thread.
    return platform::runtime::runBlocking(api->handle(std::move(request)));
  }

  // A body that is not JSON is reported as a failure, and the null value is still returned so the
  // calling checks go on.
  static json::value parsed(const WebResponse& response) {
    boost::system::error_code ec;
    auto v = json::parse(response.body, ec);
    if (ec) ADD_FAILURE() << "not JSON: " << response.body;
    return v;
  }

  void run(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      // Target and body are cut to 80 characters for the failure label, as some cases send
      // thousands of characters.
      const auto where =
          std::string(c.method) + " " + c.target.substr(0, 80) + " " + c.body.substr(0, 80);
      const auto response = call(c.method, c.target, c.body);
      EXPECT_EQ(response.status, c.expect.status) << where << " -> " << response.body;
      // Every answer of 400 or more must be a JSON object with an "error" key, whatever the case
      // expects beyond that.
      if (response.status >= 400) {
        const auto error = parsed(response);
        EXPECT_TRUE(error.is_object() && error.as_object().contains("error")) << where;
      }
      if (!c.expect.pointer) continue;
      const auto body = parsed(response);
      boost::system::error_code ec;
      // The error-code form of find_pointer returns null for a missing path instead of throwing,
      // so the case fails and the loop continues.
      const auto* found = body.find_pointer(c.expect.pointer, ec);
      if (!found) {
        ADD_FAILURE() << where << ": no " << c.expect.pointer << " in " << response.body;
        continue;
      }
      if (c.expect.contains) {
        // The match is on serialized text, so a phrase inside a longer description, e.g. "too
        // long", is enough.
        EXPECT_THAT(json::serialize(*found), HasSubstr(std::string(c.expect.value.as_string())))
            << where;
      } else {
        EXPECT_EQ(*found, c.expect.value) << where << ": " << c.expect.pointer;
      }
    }
  }

  // Waits, by the host's change notices, until the state passes `ready`.
  json::object stateWhen(const std::function<bool(const json::object&)>& ready) {
    // Reads api->state() each time the host reports a change, until ready accepts it.
    return HostedWidgetsTest::stateWhen([this] { return api->state(); }, ready);
  }

  // 64-character token; the served page carries it in a content attribute, checked below.
  const std::string token = std::string(64, 'c');
  std::unique_ptr<WebApi> api;
};

TEST_F(WebApiTest, PageAssetsAndRouting) {
  // Assets come from a fixed table, so traversal, percent-encoded dots and unknown icons are 404.
  // A trailing slash or empty segment is 404 too, as the router takes no empty parameter. A known
  // path with another method, even an unknown one like BREW, is 405. Absolute-form, "*", empty
  // targets and ones with a space are 400.
  run({
      {"GET", "/", "", {200}},
      {"HEAD", "/app.js", "", {200}},
      {"GET", "/app.css", "", {200}},
      {"GET", "/icons/shield.svg", "", {200}},
      {"GET", "/icons.css", "", {200}},
      // Nothing outside the table, whatever the path spells.
      {"GET", "/icons/nope.svg", "", {404}},
      {"GET", "/icons/../../etc/passwd", "", {404}},
      {"GET", "/icons/%2e%2e%2fserver.sqlite", "", {404}},
      {"GET", "/nowhere", "", {404}},
      {"GET", "/api", "", {404}},
      {"GET", "/api/nowhere", "", {404}},
      {"GET", "/api/state/", "", {404}},
      {"DELETE", "/api/placements/", "", {404}},
      {"GET", "/api/placements//tap", "", {404}},
      // A route with another method.
      {"POST", "/", "", {405}},
      {"POST", "/api/state", "", {405}},
      {"DELETE", "/api/servers", "", {405}},
      {"GET", "/api/placements", "", {405}},
      {"PUT", "/api/servers/x", "", {405}},
      {"BREW", "/api/gallery", "", {405}},
      // Targets that are not a path.
      {"GET", "http://evil.example/api/state", "", {400}},
      {"GET", "*", "", {400}},
      {"GET", "", "", {400}},
      {"GET", "/a b", "", {400}},
  });
  const auto page = call("GET", "/");
  EXPECT_THAT(page.body, HasSubstr("content=\"" + token + "\""));
  EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
  // The content type follows the asset: HTML with charset for the page, SVG for icons.
  EXPECT_EQ(call("GET", "/icons/shield.svg").contentType, "image/svg+xml");
}

TEST_F(WebApiTest, GalleryAndPlacements) {
  const std::string second = "22222222-2222-2222-2222-222222222222";
  // Bodies are refused for being empty, not JSON, not an object, nested 100 deep, or missing or
  // mistyped kind. Also refused: a 600-character kind, an unknown family or kind, a family
  // TestWidget does not take, and an instance that is unknown or not a string.
  run({
      {"GET", "/api/gallery", "", {200, "/0/kind", "TestWidget"}},
      {"GET", "/api/gallery", "", {200, "/1/families/0", "accessoryCircular"}},
      {"GET",
       "/api/gallery/TestWidget/options",
       "",
       {200, "/sections/0/items/1/display", "Second"}},
      // The same form as `quib widget options --json`.
      {"GET", "/api/gallery/TestWidget/options", "", {200, "/parameter", "instance"}},
      {"GET", "/api/gallery/TestWidget/options", "", {200, "/sections/0/items/0/image", nullptr}},
      {"GET", "/api/gallery/NoWidget/options", "", {400, "/error/description", "NoWidget", true}},
      // Bodies the client got wrong, or that no widget could take.
      {"POST", "/api/placements", "", {400}},
      {"POST", "/api/placements", "not json", {400}},
      {"POST", "/api/placements", "[1,2]", {400}},
      {"POST", "/api/placements", std::string(100, '[') + std::string(100, ']'), {400}},
      {"POST", "/api/placements", R"({"family":"accessoryInline"})", {400}},
      {"POST", "/api/placements", R"({"kind":7,"family":"accessoryInline"})", {400}},
      {"POST",
       "/api/placements",
       R"({"kind":")" + std::string(600, 'K') + R"(","family":"accessoryInline"})",
       {400, "/error/description", "too long", true}},
      {"POST", "/api/placements", R"({"kind":"TestWidget","family":"roundish"})", {400}},
      {"POST", "/api/placements", R"({"kind":"TestWidget","family":"accessoryCircular"})", {400}},
      {"POST", "/api/placements", R"({"kind":"NoWidget","family":"accessoryInline"})", {400}},
      {"POST",
       "/api/placements",
       R"({"kind":"TestWidget","family":"accessoryInline","instance":"nope"})",
       {400}},
      {"POST",
       "/api/placements",
       R"({"kind":"TestWidget","family":"accessoryInline","instance":["x"]})",
       {400}},
      {"DELETE", "/api/placements/nope", "", {404}},
  });
  // None of the refused requests stored a placement.
  EXPECT_TRUE(PlacementStore().placements().empty());

  // A placement tied to the option listed as "Second" in the gallery options.
  const auto placed =
      call("POST", "/api/placements",
           R"({"kind":"TestWidget","family":"accessoryInline","instance":")" + second + R"("})");
  ASSERT_EQ(placed.status, 201) << placed.body;
  const std::string id(parsed(placed).at("id").as_string());

  // Placing answers 201 before the widget is drawn, so this waits until the placement has
  // non-empty html.
  const auto state = stateWhen([](const json::object& s) {
    const auto& list = s.at("placements").as_array();
    return !list.empty() && !list[0].at("html").as_string().empty();
  });
  const auto& shown = state.at("placements").as_array().at(0).as_object();
  EXPECT_EQ(shown.at("id").as_string(), id);
  EXPECT_EQ(shown.at("instance").at("identifier"), json::value(second));
  EXPECT_EQ(shown.at("instance").at("display"), "Second");

  // A lower-cased copy of the id: deleting by an eight-character prefix is 404, the lower-cased id
  // deletes it (204), and the original id then finds nothing (404).
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  run({
      {"GET", "/api/state", "", {200, "/placements/0/family", "accessoryInline"}},
      // Either letter case names it; a start of it does not.
      {"DELETE", "/api/placements/" + id.substr(0, 8), "", {404}},
      {"DELETE", "/api/placements/" + lower, "", {204}},
      {"DELETE", "/api/placements/" + id, "", {404}},
  });
  // The deletion reached the stored placements, not just the view.
  EXPECT_TRUE(PlacementStore().placements().empty());
}

TEST_F(WebApiTest, ServersNeverShowThePasswordAndChangesReloadTheHost) {
  const std::string password = "s3cret-pw";
  const auto added =
      call("POST", "/api/servers",
           R"({"name":"Home","host":"192.0.2.5","port":3000,"skipTest":true,"username":"admin",)"
           R"("password":")" +
               password + R"(","icon":"server.rack"})");
  ASSERT_EQ(added.status, 201) << added.body;
  const std::string id(parsed(added).at("id").as_string());
  std::string lower = id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Reload count taken before the changes below, to show they reached the host.
  const auto reloads = host->counters().reloadAllRuns;

  // The list gives passwordSet and never the password, maps the icon name to a page class, and
  // joins host and port. Refused are ports outside 0 to 65535 or not whole, non-boolean ssl, a
  // 513-character name, a host with a space, and CR LF in apiPath. A NUL inside the name is
  // accepted. Deleting takes the canonical id in either case; malformed or overlong ids are 400
  // rather than 404.
  run({
      {"GET", "/api/servers", "", {200, "/0/passwordSet", true}},
      {"GET", "/api/servers", "", {200, "/0/icon", "q-icon-server"}},
      {"GET", "/api/servers", "", {200, "/0/address", "192.0.2.5:3000"}},
      // Refused before anything is stored.
      {"POST", "/api/servers", R"({"name":"n","host":"h","port":70000})", {400}},
      {"POST", "/api/servers", R"({"name":"n","host":"h","port":-1})", {400}},
      {"POST", "/api/servers", R"({"name":"n","host":"h","port":1.5})", {400}},
      {"POST", "/api/servers", R"({"name":"n","host":"h","ssl":1})", {400}},
      {"POST", "/api/servers", R"({"name":"n\u0000","host":"h"})", {201}},
      {"POST", "/api/servers", R"({"name":")" + std::string(513, 'n') + R"(","host":"h"})", {400}},
      {"POST", "/api/servers", R"({"name":"n","host":"h h"})", {400}},
      {"POST", "/api/servers", R"({"name":"n","host":"h","apiPath":"/x\r\nX: y"})", {400}},
      {"POST", "/api/servers", "{", {400}},
      // Named by the canonical id in either letter case.
      {"DELETE", "/api/servers/" + lower, "", {204}},
      {"DELETE", "/api/servers/" + id, "", {404}},
      {"DELETE", "/api/servers/not-an-id", "", {400}},
      {"DELETE", "/api/servers/" + std::string(5000, 'f'), "", {400}},
  });
  // The password appears in neither the page, the state nor the server list.
  for (const auto* target : {"/", "/api/state", "/api/servers"}) {
    EXPECT_THAT(call("GET", target).body, Not(HasSubstr(password))) << target;
  }
  // Every change reached the host, as one from the command line does.
  EXPECT_TRUE(host->waitUntilIdle(std::chrono::seconds(10)));
  EXPECT_GE(host->counters().reloadAllRuns, reloads + 1);
  // "Home" was deleted and every other add refused except the one with NUL, so exactly one server
  // remains.
  const auto left = server::InstanceStorage().instances();
  ASSERT_EQ(left.size(), 1u);
  // The two-argument string keeps the NUL; a plain "n" literal would compare only one character.
  EXPECT_EQ(left[0].name, std::string("n\0", 2));
}

TEST_F(WebApiTest, ServersListSaysWhenTheStoredListCannotBeRead) {
  const std::string junk = "{not a list";
  // Stores bytes that are not a list under the servers key.
  platform::Suite::open(server::kAppGroupSuiteName)
      ->set(server::InstanceStorage::kStorageKey,
            platform::plist::Value(platform::plist::Bytes(junk.begin(), junk.end())));
  // Listing and adding both answer 409 rather than treating the unreadable list as empty, so an
  // add cannot overwrite it.
  run({
      {"GET", "/api/servers", "", {409, "/error/description", "cannot be read", true}},
      {"POST", "/api/servers", R"({"name":"n","host":"h"})", {409}},
  });
}

TEST_F(WebApiTest, ActionsRunAndFail) {
  // An action that runs and fails still answers 200, with the failure's description under error. A
  // wrong form (mistyped, extra or array parameters, empty body, unknown action) is 400 and runs
  // nothing, as is asking options for a parameter. GET on run is 405.
  run({
      {"GET", "/api/actions", "", {200, "/0/name", "EchoAppIntent"}},
      {"GET", "/api/actions", "", {200, "/0/parameters/0/kind", "integer"}},
      {"POST",
       "/api/actions/EchoAppIntent/run",
       R"({"parameters":{"count":3}})",
       {200, "/result/dialog", "echo 3"}},
      // The action ran and failed: an answer with its description.
      {"POST",
       "/api/actions/FailingAppIntent/run",
       "{}",
       {200, "/error/description", "Can't reach the server."}},
      // The form was wrong: nothing ran.
      {"POST", "/api/actions/EchoAppIntent/run", R"({"parameters":{"count":"three"}})", {400}},
      {"POST", "/api/actions/EchoAppIntent/run", R"({"parameters":{"count":3,"extra":1}})", {400}},
      {"POST", "/api/actions/EchoAppIntent/run", R"({"parameters":[3]})", {400}},
      {"POST", "/api/actions/EchoAppIntent/run", "", {400}},
      {"POST",
       "/api/actions/NoAppIntent/run",
       "{}",
       {400, "/error/description", "no action named", true}},
      {"GET", "/api/actions/EchoAppIntent/parameters/count/options", "", {400}},
      {"GET", "/api/actions/EchoAppIntent/parameters/nope/options", "", {400}},
      {"GET", "/api/actions/EchoAppIntent/run", "", {405}},
  });
}

TEST_F(WebApiTest, ATapRunsWhatIsShownAndAnswersOnceTheHostSettled) {
  ASSERT_EQ(
      call("POST", "/api/placements", R"({"kind":"ButtonWidget","family":"accessoryCircular"})")
          .status,
      201);
  // Waits until the fixture's buttonShown says the button widget is drawn, so the tap names what
  // is on screen.
  const auto state = stateWhen(buttonShown);
  const std::string id(state.at("placements").as_array().at(0).at("id").as_string());
  const auto tapTarget = "/api/placements/" + id + "/tap";
  // Timeline calls before the tap, to show the tap made the host refresh.
  const int callsBefore = script->timelineCalls;

  // Only the first tap matches what is shown. Another action or a button index past the drawn ones
  // is 409. A negative, string, overflowing or missing index, or a missing action, is 400. An
  // unknown placement is 404.
  run({
      {"POST",
       tapTarget,
       R"({"button":0,"action":"PressAppIntent"})",
       {200, "/result/dialog", "pressed"}},
      // What the page drew is no longer what is shown: nothing runs.
      {"POST", tapTarget, R"({"button":0,"action":"OtherAppIntent"})", {409}},
      {"POST", tapTarget, R"({"button":3,"action":"PressAppIntent"})", {409}},
      {"POST", tapTarget, R"({"button":-1,"action":"PressAppIntent"})", {400}},
      {"POST", tapTarget, R"({"button":"0","action":"PressAppIntent"})", {400}},
      {"POST", tapTarget, R"({"button":99999999999999999999,"action":"PressAppIntent"})", {400}},
      {"POST", tapTarget, R"({"action":"PressAppIntent"})", {400}},
      {"POST", tapTarget, R"({"button":0})", {400}},
      {"POST", "/api/placements/nope/tap", R"({"button":0,"action":"PressAppIntent"})", {404}},
  });
  // The 409 and 400 taps ran nothing: only one press was recorded.
  ASSERT_EQ(pressedActions().size(), 1u);
  EXPECT_EQ(pressedActions()[0].actionName, "PressAppIntent");
  EXPECT_GT(script->timelineCalls.load(), callsBefore);

  // A host that does not settle in time: the answer says so instead of waiting on.
  {
    // Under the script's lock, later timeline requests are held until releaseHeld().
    std::lock_guard lock(script->mutex);
    script->answer = quib::testing::Answer::held;
  }
  // A second interface over the same host: its button runner only reloads the timelines, and it
  // waits 100 ms for the host to settle.
  WebServices quickServices;
  quickServices.host = host.get();
  quickServices.widgets = &widgets;
  quickServices.runButton =
      [this](ActionInvocation) -> platform::runtime::Awaitable<appintents::IntentResult> {
    host->reloadAllTimelines();
    co_return appintents::IntentResult::result();
  };
  quickServices.settleTimeout = std::chrono::milliseconds(100);
  WebApi quick(std::move(quickServices), token);
  WebRequest request{"POST", tapTarget, R"({"button":0,"action":"PressAppIntent"})"};
  // The held timeline keeps the host busy, so the answer comes after the timeout with settled
  // false and an empty result.
  const auto unsettled = parsed(platform::runtime::runBlocking(quick.handle(std::move(request))));
  EXPECT_EQ(unsettled.at("settled"), false) << json::serialize(unsettled);
  EXPECT_EQ(unsettled.at("result").at("kind"), "empty");
  // Releases the held answer so the host can go idle before teardown.
  script->releaseHeld();
  EXPECT_TRUE(host->waitUntilIdle(std::chrono::seconds(10)));
}

// The awaitable forms of the runtime's action calls, as a widget's button and
// the actions panel use them.
TEST(ActionCallsTest, RunWhereTheActionSaysAndFailAsTheBlockingFormsDo) {
  // A registry of the three test actions only, with no web interface around it.
  appintents::IntentRegistry registry;
  registry.add<EchoAppIntent>();
  registry.add<WhereAppIntent>();
  registry.add<FailingAppIntent>();
  using platform::runtime::runBlocking;
  const auto echo =
      runBlocking(runInvocationAsync(registry, ActionInvocation{"EchoAppIntent", {{"count", 2}}}));
  EXPECT_EQ(echo.dialog()->text, "echo 2");
  const auto where =
      runBlocking(runInvocationAsync(registry, ActionInvocation{"WhereAppIntent", {}}));
  // WhereAppIntent asks for the main actor, and the awaitable form ran it there.
  EXPECT_EQ(where.dialog()->text, "main actor");
  // The action's own error propagates as Unreachable, while an unknown action or a mistyped
  // parameter is an IntentInputError.
  EXPECT_THROW(runBlocking(runInvocationAsync(registry, ActionInvocation{"FailingAppIntent", {}})),
               Unreachable);
  EXPECT_THROW(runBlocking(runInvocationAsync(registry, ActionInvocation{"NoAppIntent", {}})),
               appintents::IntentInputError);
  EXPECT_THROW(runBlocking(runInvocationAsync(registry,
                                              ActionInvocation{"EchoAppIntent", {{"count", "x"}}})),
               appintents::IntentInputError);
  // Pick lists fail the same way for an unknown parameter or an unknown action.
  EXPECT_THROW(runBlocking(pickListAsync(registry, "EchoAppIntent", "nope")),
               appintents::IntentInputError);
  EXPECT_THROW(runBlocking(pickListAsync(registry, "NoAppIntent", "count")),
               appintents::IntentInputError);
}

}  // namespace
}  // namespace quib::host::web
