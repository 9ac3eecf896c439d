// `quib intents` as a person or a script runs it, against sandbox servers.
#include <stdlib.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "support/run_process.hpp"
#include "support/terminal_safe.hpp"

namespace {

namespace json = boost::json;
using quib::platform::Date;
using quib::testing::ActionsTest;
using quib::testing::ProcessResult;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Each test runs the built quib binary as a child process whose home is the fixture's home, with
// both sandbox servers stored.
class IntentsCommandTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    store({first(), second()});
  }

  ProcessResult quib(std::vector<std::string> args) {
    // The binary path goes first so args becomes the full argument vector.
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    // No desktop session: nothing is ever handed to a real browser.
    return quib::testing::runProcess(
        args, {{"QUIB_HOME", home().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  }

  // Standard output as JSON; fails the test when it is anything else.
  static json::value jsonOf(const ProcessResult& r) {
    try {
      // On a parse failure the JSON null returned makes a following as_array or at throw, so the
      // test stops there after the recorded failure.
      return json::parse(r.out);
    } catch (const std::exception&) {
      ADD_FAILURE() << "not JSON: " << r.out << "\nstderr: " << r.err;
      return nullptr;
    }
  }
};

TEST_F(IntentsCommandTest, ListNamesEveryActionWithItsParameters) {
  const auto r = quib({"intents", "list", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto list = jsonOf(r).as_array();
  // Seven actions, listed with the toggle action first; index 5 is the blocked-services action,
  // whose second parameter is services.
  ASSERT_EQ(list.size(), 7u);
  EXPECT_EQ(list[0], json::parse(R"({"name":"ToggleProtectionAppIntent","title":"Toggle Protection",
      "summary":"Toggle protection ${newState} ${duration}","parameters":[
      {"name":"newState","type":"flag","title":"State","optional":false},
      {"name":"duration","type":"integer","title":"Duration",
       "description":"How many minutes protection stays off.","optional":true,"stepper":true}]})"));
  EXPECT_EQ(list[5].at("parameters").at(1), json::parse(R"({"name":"services","type":"entities",
                "valueType":"BlockedServiceAppIntentParameter","title":"Services",
                "description":"Specify which service(s) to toggle.","optional":false})"));

  // The text form aligns the name and title with two spaces and prints the summary on its own
  // line.
  const auto text = quib({"intents", "list"});
  EXPECT_EQ(text.exitCode, 0);
  EXPECT_THAT(text.out, AllOf(HasSubstr("LaunchAppIntent  \"Launch App\""),
                              HasSubstr("summary: ${action} ${services} on ${instance}")));
}

TEST_F(IntentsCommandTest, OptionsListTheQueryInItsOrder) {
  const auto texts =
      quib({"intents", "options", "ToggleProtectionAppIntent_iOS18", "instance", "--json"});
  ASSERT_EQ(texts.exitCode, 0) << texts.err;
  // The query order is kept: the "all" entry first, then stored servers in stored order. This
  // variant's subtitle leaves out the port.
  EXPECT_EQ(
      jsonOf(texts), json::parse(std::string(
                                     R"([{"id":"all","title":"All","subtitle":"All instances"},
      {"id":")") + kFirstId + R"(","title":"First","subtitle":"127.0.0.1/dns"},
      {"id":")" + kSecondId + R"(","title":"Second","subtitle":"127.0.0.1/dns"}])"));

  const auto records =
      quib({"intents", "options", "BlockedServicesAppIntent", "instance", "--json"});
  const auto list = jsonOf(records).as_array();
  ASSERT_EQ(list.size(), 3u);
  // The blocked-services variant gives "all" a different title and an image, and its server
  // subtitles include the sandbox port.
  EXPECT_EQ(list[0], json::parse(R"({"id":"all","title":"All instances","image":"server.rack"})"));
  EXPECT_EQ(list[1].at("subtitle"),
            json::value("127.0.0.1:" + std::to_string(first_->port()) + "/dns"));
  EXPECT_EQ(list[1].at("image"), json::value("externaldrive"));

  const auto services =
      quib({"intents", "options", "BlockedServicesAppIntent", "services", "--json"});
  EXPECT_EQ(jsonOf(services).as_array().at(0),
            json::parse(R"({"id":"aldermarket","title":"Aldermarket"})"));

  // Without --json, options print as aligned id and title columns, one per line.
  const auto tabs = quib({"intents", "options", "LaunchAppIntent", "target"});
  EXPECT_EQ(tabs.out,
            "quib://tab/dashboard   Dashboard\nquib://tab/statistics  Statistics\n"
            "quib://tab/querylog    Query Log\n");
}

TEST_F(IntentsCommandTest, RunPrintsTheResultAndKeepsDebugLinesOnStandardError) {
  const auto enable = quib({"intents", "run", "EnableProtectionAppIntent", "--json"});
  ASSERT_EQ(enable.exitCode, 0) << enable.err;
  const auto result = jsonOf(enable).as_object();
  // A snippet result carries the view tree under "snippet" and no "dialog" key.
  EXPECT_EQ(result.at("result"), "snippet");
  EXPECT_EQ(result.at("snippet").at("type"), "vstack");
  EXPECT_FALSE(result.contains("dialog"));
  // Debug lines go to standard error, keeping standard output parseable.
  EXPECT_THAT(enable.err, HasSubstr("EnableProtectionAppIntent | perform() success"));
  EXPECT_EQ(bodies(*second_, "protection").size(), 1u);

  const auto pause = quib({"intents", "run", "DisableProtectionAppIntent", "duration=5"});
  ASSERT_EQ(pause.exitCode, 0) << pause.err;
  EXPECT_THAT(pause.out, AllOf(HasSubstr("Disable protection"), HasSubstr("for 5 minutes")));
  // The text form prints the result only; the debug line stays off standard output.
  EXPECT_THAT(pause.out, Not(HasSubstr("perform() success")));

  const auto block =
      quib({"intents", "run", "BlockedServicesAppIntent", std::string("instance=") + kFirstId,
            "services=aldermarket", "action=block", "--json"});
  ASSERT_EQ(block.exitCode, 0) << block.err;
  EXPECT_EQ(jsonOf(block),
            json::parse(R"({"result":"dialog","dialog":"Successfully blocked Aldermarket."})"));

  const auto toggle =
      quib({"intents", "run", "ToggleProtectionAppIntent", "newState=true", "--json"});
  // An empty result prints {"result":"empty"} as JSON and nothing at all as text, still with exit
  // code 0.
  EXPECT_EQ(jsonOf(toggle), json::parse(R"({"result":"empty"})"));
  const auto toggleText = quib({"intents", "run", "ToggleProtectionAppIntent", "newState=true"});
  EXPECT_EQ(toggleText.exitCode, 0);
  EXPECT_THAT(toggleText.out, IsEmpty());

  const auto launch = quib({"intents", "run", "LaunchAppIntent", "target=statistics", "--json"});
  // The run reports the URL but opened false, as the child has no display variables set.
  EXPECT_EQ(jsonOf(launch),
            json::parse(R"({"result":"openURL","url":"quib://tab/statistics","opened":false})"));
}

// A command that has done its work ends without its destructors: the suites
// are still closed as ever (no log files left beside them) and every debug
// line reaches its file. Run in a copy of the home, as this test's own
// connections keep the suites' logs in place.
TEST_F(IntentsCommandTest, AFinishedRunLeavesTheSuitesClosedAndItsLogWhole) {
  // mkdtemp replaces the X's in place and creates the directory, so the string then holds the real
  // path.
  std::string pattern = (std::filesystem::temp_directory_path() / "quib-oneshot-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path copy = pattern;
  std::filesystem::create_directories(copy / "suites");
  ::chmod(copy.c_str(), 0700);
  ::chmod((copy / "suites").c_str(), 0700);
  // Everything is copied except -shm files; the -wal log must go along, since it may hold writes
  // not yet in the main file.
  for (const auto& entry : std::filesystem::directory_iterator(home() / "suites")) {
    // The log goes along (it holds what was written); the index is rebuilt from it.
    if (entry.path().string().ends_with("-shm")) continue;
    std::filesystem::copy_file(entry.path(), copy / "suites" / entry.path().filename());
  }
  // Same as quib() but with the copy as home, so this test's own open connections to the real home
  // cannot keep its logs alive.
  const auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    return quib::testing::runProcess(
        args, {{"QUIB_HOME", copy.string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
  };

  const auto logPath = (copy / "run.log").string();
  // The second run puts --log before the subcommand and writes its debug lines to a file that is
  // read after the loop.
  const std::vector<std::vector<std::string>> runs = {
      {"intents", "run", "EnableProtectionAppIntent", "--json"},
      {"--log", logPath, "intents", "run", "DisableProtectionAppIntent", "duration=5"},
      {"intents", "list", "--json"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    const auto r = run(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_FALSE(r.out.empty());
    // After every run, including the read-only list, no -wal or -shm file may remain.
    for (const auto& entry : std::filesystem::directory_iterator(copy / "suites")) {
      const auto name = entry.path().filename().string();
      EXPECT_FALSE(name.ends_with("-wal") || name.ends_with("-shm")) << name;
    }
  }
  std::ifstream log(logPath);
  const std::string lines((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
  EXPECT_THAT(lines, HasSubstr("DisableProtectionAppIntent | perform() success"));
  // The second server got one protection body from each of the two protection runs.
  EXPECT_EQ(bodies(*second_, "protection").size(), 2u);
  std::filesystem::remove_all(copy);
}

TEST_F(IntentsCommandTest, AFailureExitsOneWithTheErrorsDescription) {
  store({unreachable()});
  const auto r = quib({"intents", "run", "EnableProtectionAppIntent", "--json"});
  // An API failure gives exit code 1, the error object on standard output with --json, and the
  // description on standard error after "quib: ".
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(jsonOf(r), json::parse(R"({"error":{"type":"ApiError","case":"Other",
                                     "description":"Can't reach Orrinet Home."}})"));
  EXPECT_THAT(r.err, HasSubstr("quib: Can't reach Orrinet Home."));

  store({});
  const auto none = quib({"intents", "run", "AddFiveMinutesProtectionAppIntent",
                          "originalEndDate=2026-12-13T10:00:00Z"});
  EXPECT_EQ(none.exitCode, 1);
  EXPECT_THAT(none.err, HasSubstr("(InstanceError error 0.)"));
  EXPECT_THAT(none.out, IsEmpty());
}

TEST_F(IntentsCommandTest, BadArgumentsExitTwoNamingWhatIsWrong) {
  // A lowercased copy of the first id; the test expects it to be refused.
  std::string lower = kFirstId;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Every case must exit with 2, name the problem on standard error and print nothing on standard
  // output. "all" is refused as an instance id when given on the command line for this action.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"intents", "run", "NoSuchAppIntent"}, "no action named \"NoSuchAppIntent\""},
      {{"intents", "run", "EnableProtectionAppIntent", "bogus=1"}, "no parameter named \"bogus\""},
      {{"intents", "run", "DisableProtectionAppIntent", "duration"}, "NAME=VALUE"},
      {{"intents", "run", "DisableProtectionAppIntent", "duration=soon"}, "takes a whole number"},
      {{"intents", "run", "ToggleProtectionAppIntent"}, "parameter \"newState\" needs a value"},
      {{"intents", "run", "ToggleProtectionAppIntent_iOS18", "value=true", "instance=" + lower},
       "no Instance has the id \"" + lower + "\""},
      {{"intents", "run", "BlockedServicesAppIntent", "instance=all", "services=aldermarket",
        "action=block"},
       "no Instance has the id \"all\""},
      {{"intents", "options", "EnableProtectionAppIntent", "duration"}, "has no parameter named"},
      {{"intents", "options", "DisableProtectionAppIntent", "duration", "--json"},
       "has no pick list"},
      {{"intents", "run"}, "ACTION is required"},
  };
  // Only the first server is stored, so the two id cases must find no match.
  store({first()});
  for (const auto& [args, message] : cases) {
    const auto r = quib(args);
    EXPECT_EQ(r.exitCode, 2) << message << "\n" << r.err;
    EXPECT_THAT(r.err, HasSubstr(message));
    EXPECT_THAT(r.out, IsEmpty()) << message;
  }
  // None of the bad runs reached the server's protection endpoint.
  EXPECT_TRUE(first_->requests("protection").empty());
}

TEST_F(IntentsCommandTest, ServerTextReachesTheTerminalWithoutControls) {
  // A catalogue whose names carry a title change, a screen clear, a clipboard
  // write and an 8-bit CSI; a server named the same way.
  const std::string hostile =
      "Evil\x1B]0;pwned\x07\x1B[2J\x1B]52;c;aGk=\x07\xC2\x9B"
      "31m";
  json::object service{
      {"id", "evil\x1B[2J"}, {"name", hostile}, {"icon_svg", ""}, {"rules", json::array{}}};
  const auto catalogue = json::serialize(json::object{{"blocked_services", json::array{service}}});
  auto named = first();
  named.name = hostile;
  store({named});
  // A count of 1000 keeps the fault answering every catalogue request this test makes.
  first_->addFault(
      json::object{{"path", "blocked_services/all"}, {"body", catalogue}, {"count", 1000}});
  // The sandbox knows only its own catalogue: the update is answered here.
  first_->addFault(json::object{
      {"path", "blocked_services/update"}, {"status", 200}, {"body", ""}, {"count", 1000}});

  const auto text = quib({"intents", "options", "BlockedServicesAppIntent", "services"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  // Text output must be safe for the terminal; the expected substring shows the control bytes
  // printed as '?'.
  EXPECT_TRUE(quib::testing::isTerminalSafe(text.out)) << text.out;
  EXPECT_THAT(text.out, HasSubstr("Evil?]0;pwned??[2J"));
  // JSON is exact: the escapes read back as the server's text.
  const auto asJson =
      quib({"intents", "options", "BlockedServicesAppIntent", "services", "--json"});
  ASSERT_EQ(asJson.exitCode, 0) << asJson.err;
  // The JSON output is terminal-safe too, yet parses back to the server's exact text.
  EXPECT_TRUE(quib::testing::isTerminalSafe(asJson.out)) << asJson.out;
  EXPECT_EQ(jsonOf(asJson).at(0).at("title"), json::value(hostile));

  // A server name with the same bytes is escaped the same way in the options listing.
  const auto servers = quib({"intents", "options", "ToggleProtectionAppIntent_iOS18", "instance"});
  ASSERT_EQ(servers.exitCode, 0) << servers.err;
  EXPECT_TRUE(quib::testing::isTerminalSafe(servers.out)) << servers.out;
  EXPECT_THAT(servers.out, HasSubstr("Evil?]0;pwned"));

  // The action's dialog names the service.
  const auto run =
      quib({"intents", "run", "BlockedServicesAppIntent", std::string("instance=") + kFirstId,
            "services=evil\x1B[2J", "action=block"});
  // The dialog built from the server's name is escaped in text and exact in JSON.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(quib::testing::isTerminalSafe(run.out)) << run.out;
  EXPECT_THAT(run.out, HasSubstr("Successfully blocked Evil?]0;pwned"));
  const auto runJson =
      quib({"intents", "run", "BlockedServicesAppIntent", std::string("instance=") + kFirstId,
            "services=evil\x1B[2J", "action=block", "--json"});
  ASSERT_EQ(runJson.exitCode, 0) << runJson.err;
  EXPECT_TRUE(quib::testing::isTerminalSafe(runJson.out)) << runJson.out;
  EXPECT_EQ(jsonOf(runJson).at("dialog"), json::value("Successfully blocked " + hostile + "."));

  // Error texts that quote what was given: the id the catalogue does not have.
  const auto unknown =
      quib({"intents", "run", "BlockedServicesAppIntent", std::string("instance=") + kFirstId,
            "services=nope\x1B]0;x\x07", "action=block"});
  // An id the catalogue lacks makes the run fail with its own message, which quotes the id with
  // control bytes as '?'.
  EXPECT_NE(unknown.exitCode, 0);
  // The command's own message; the debug lines before it escape by their own rule.
  const auto message = unknown.err.substr(unknown.err.find("quib: "));
  EXPECT_THAT(message, HasSubstr("no Service has the id \"nope?]0;x?\""));
  EXPECT_TRUE(quib::testing::isTerminalSafe(message)) << message;
}

TEST_F(IntentsCommandTest, TheReloadAfterAPauseIsHandedToTheRunningHost) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<Date>> requests;
  // Stands in for a running widget host on home()/host.sock and records each reload date it is
  // sent.
  quib::platform::widgetkit::ReloadChannelListener host(
      [&](std::optional<Date> at) {
        std::lock_guard lock(mutex);
        requests.push_back(at);
        arrived.notify_all();
      },
      home() / "host.sock");

  // before and after bracket the run, so the dated reload can be checked against both ends.
  const double before =
      Date::fromSystemClock(std::chrono::system_clock::now()).secondsSinceReferenceDate;
  const auto r = quib({"intents", "run", "DisableProtectionAppIntent", "duration=5"});
  const double after =
      Date::fromSystemClock(std::chrono::system_clock::now()).secondsSinceReferenceDate;
  ASSERT_EQ(r.exitCode, 0) << r.err;

  std::unique_lock lock(mutex);
  // The command has ended; its requests are on their way or here already.
  arrived.wait_for(lock, std::chrono::seconds(10), [&] { return requests.size() >= 2; });
  ASSERT_EQ(requests.size(), 2u);
  // The first request has no date: an immediate reload.
  EXPECT_EQ(requests[0], std::nullopt);
  ASSERT_TRUE(requests[1]);
  // duration=5 is 300 seconds; the test expects the second request 301 seconds after a moment
  // inside the run, e.g. a run starting at t gives a date no earlier than t + 301.
  EXPECT_GE(requests[1]->secondsSinceReferenceDate, before + 301);
  EXPECT_LE(requests[1]->secondsSinceReferenceDate, after + 301);
}

}  // namespace
