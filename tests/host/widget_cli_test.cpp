/*
 * End-to-end tests of the quib command's widget and host subcommands, each running the built
 * binary as a child process whose QUIB_HOME is a temporary home owned by the fixture. State
 * written by one call, such as instances and placements, is seen by the later calls of the same
 * test, and each test object has its own home. SetUp adds one instance and keeps the identifier it
 * prints, and place() wraps `widget add` and returns the new placement's id. Tests read JSON
 * through Boost.JSON, or read text, and check exit codes: 0 for success, 1 for a refused but
 * well-formed request, and 2 for bad arguments or an ambiguous id.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include "support/run_process.hpp"
#include "support/temp_home.hpp"
#include "support/terminal_safe.hpp"

namespace {

using quib::testing::isTerminalSafe;
using quib::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;

// Only uppercase hex matches, so place() fails if ids are printed in lowercase; the prefix test
// below checks that lowercase is still accepted as input.
constexpr const char* kUuid = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";
// UTC timestamps with exactly three fractional digits (milliseconds) and a trailing Z; the regex
// must match the whole string, so a missing Z or an extra offset fails.
constexpr const char* kIsoDate =
    "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z";

// The bundled widgets through the quib command, against a demonstration-mode
// server (no network).
class WidgetCliTest : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and gtest then skips the test body, so no test runs without
  // an instance.
  void SetUp() override {
    const auto added =
        quib({"instances", "add", "--name", "Demo", "--host", "quietfern.example", "--ssl"});
    ASSERT_EQ(added.exitCode, 0) << added.err;
    // The identifier is everything before the first newline; if there is no newline, find gives
    // npos and substr keeps the whole output.
    instance = added.out.substr(0, added.out.find('\n'));
  }
  ProcessResult quib(std::vector<std::string> args) {
    // args is taken by value, so putting the binary path in front as argv[0] never changes the
    // caller's vector.
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    return quib::testing::runProcess(args, {{"QUIB_HOME", home.path().string()}});
  }
  std::string place(const std::vector<std::string>& args) {
    std::vector<std::string> full{"widget", "add"};
    full.insert(full.end(), args.begin(), args.end());
    const auto r = quib(full);
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
    // after a failed add the returned id is meaningless and later checks fail too.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The id alone.
    EXPECT_THAT(r.out, MatchesRegex(std::string(kUuid) + "\n"));
    // After the regex match the output is 37 characters, the 36-character id plus a newline, so
    // dropping the last character gives the bare id.
    return r.out.substr(0, r.out.size() - 1);
  }

  quib::testing::TempHome home;
  std::string instance;
};

TEST_F(WidgetCliTest, GalleryListsTheBundleInOrder) {
  const auto r = quib({"widget", "gallery", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto list = boost::json::parse(r.out).as_array();
  // Two bundled widgets, listed in bundle order: DashboardWidget first, and the second one's
  // supported families serialised exactly.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("kind").as_string(), "DashboardWidget");
  EXPECT_EQ(boost::json::serialize(list[1].at("families")),
            R"(["accessoryCircular","accessoryRectangular"])");
}

TEST_F(WidgetCliTest, PlacesListsAndRemoves) {
  const auto toggle =
      place({"ToggleProtectionWidget", "--family", "accessoryCircular", "--instance", instance});
  const auto dashboard = place({"DashboardWidget", "--family", "accessoryInline"});

  // The configured instance in the same form `widget options --json` and the web face use.
  const auto listed = quib({"widget", "list", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  // The list keeps placement order; a placement added without --instance has "instance":null, and
  // a configured one has the full instance object with the name given to `instances add` and the
  // host as subtitle.
  EXPECT_EQ(listed.out, "[{\"id\":\"" + toggle +
                            "\",\"kind\":\"ToggleProtectionWidget\",\"family\":"
                            "\"accessoryCircular\",\"instance\":{\"identifier\":\"" +
                            instance +
                            "\",\"display\":\"Demo\",\"subtitle\":\"quietfern.example\","
                            "\"image\":\"externaldrive\"}},{\"id\":\"" +
                            dashboard +
                            "\",\"kind\":\"DashboardWidget\",\"family\":\"accessoryInline\","
                            "\"instance\":null}]\n");

  EXPECT_EQ(quib({"widget", "remove", toggle}).exitCode, 0);
  const auto again = quib({"widget", "remove", toggle});
  // Removal is not idempotent: a second removal of the same id is a refusal (exit 1), and only the
  // dashboard placement remains.
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_THAT(again.err, HasSubstr("no placed widget with id"));
  EXPECT_EQ(boost::json::parse(quib({"widget", "list", "--json"}).out).as_array().size(), 1u);
}

TEST_F(WidgetCliTest, RefusesWhatCannotBePlaced) {
  const auto family = quib({"widget", "add", "DashboardWidget", "--family", "accessoryCircular"});
  // A known family the widget does not support is a refusal (1), while a family name that does not
  // exist (next line) is a usage error (2).
  EXPECT_EQ(family.exitCode, 1);
  EXPECT_THAT(family.err, HasSubstr("does not support the family accessoryCircular"));
  EXPECT_EQ(quib({"widget", "add", "DashboardWidget", "--family", "roundish"}).exitCode, 2);
  EXPECT_EQ(quib({"widget", "add", "NoWidget", "--family", "accessoryInline"}).exitCode, 1);
  const auto unknown = quib({"widget", "add", "DashboardWidget", "--family", "accessoryInline",
                             "--instance", "11111111-1111-1111-1111-111111111111"});
  EXPECT_EQ(unknown.exitCode, 1);
  EXPECT_THAT(unknown.err, HasSubstr("no instance"));
  // None of the refused adds may leave a placement behind.
  EXPECT_EQ(boost::json::parse(quib({"widget", "list", "--json"}).out).as_array().size(), 0u);
}

TEST_F(WidgetCliTest, OptionsComeFromTheConfigurationHandler) {
  const auto r = quib({"widget", "options", "ToggleProtectionWidget", "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto o = boost::json::parse(r.out);
  const auto& item = o.at("sections").at(0).at("items").at(0);
  EXPECT_EQ(item.at("identifier").as_string(), instance);
  EXPECT_EQ(item.at("subtitle").as_string(), "quietfern.example");
  EXPECT_EQ(item.at("image").as_string(), "externaldrive");
  // The handler's log lines go to standard error, never into the JSON.
  EXPECT_THAT(r.err, HasSubstr("provideInstanceOptionsCollection ToggleProtectionWidgetIntent"));
}

TEST_F(WidgetCliTest, TimelineStraightFromTheProvider) {
  const auto id = place({"ToggleProtectionWidget", "--family", "accessoryRectangular"});
  const auto r = quib({"widget", "timeline", id, "--json"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const auto o = boost::json::parse(r.out).as_object();
  EXPECT_EQ(o.at("kind").as_string(), "ToggleProtectionWidget");
  EXPECT_EQ(o.at("family").as_string(), "accessoryRectangular");
  const auto& entry = o.at("entries").at(0).as_object();
  EXPECT_THAT(std::string(entry.at("date").as_string()), MatchesRegex(kIsoDate));
  EXPECT_EQ(entry.at("instanceName").as_string(), "Demo");
  EXPECT_TRUE(entry.at("status").at("protectionEnabled").as_bool());
  // The reload policy's "after" date is printed in the same ISO form as entry dates.
  EXPECT_THAT(std::string(o.at("policy").at("after").as_string()), MatchesRegex(kIsoDate));
}

TEST_F(WidgetCliTest, ShowsEveryFormat) {
  const auto id = place({"ToggleProtectionWidget", "--family", "accessoryCircular"});
  const auto json = quib({"widget", "show", "--format", "json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  const auto shown = boost::json::parse(json.out).as_array();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].at("id").as_string(), id);
  // A circular ToggleProtectionWidget renders as a button whose action and parameters are
  // serialised exactly.
  EXPECT_EQ(shown[0].at("view").at("type").as_string(), "button");
  EXPECT_EQ(boost::json::serialize(shown[0].at("view").at("action")),
            R"({"name":"ToggleProtectionAppIntent","parameters":{"newState":false,"duration":0}})");

  const auto placeholder = quib({"widget", "show", id, "--placeholder", "--format", "json"});
  ASSERT_EQ(placeholder.exitCode, 0) << placeholder.err;
  EXPECT_EQ(boost::json::parse(placeholder.out).at(0).at("view").at("symbol").as_string(),
            "wifi.exclamationmark");

  const auto text = quib({"widget", "show", id, "--snapshot"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("(\u26E8)"));
  // Standard output is a pipe here, so text output must carry no ESC byte at all.
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);  // not a terminal: no colours

  const auto html = quib({"widget", "show", "--format", "html"});
  ASSERT_EQ(html.exitCode, 0) << html.err;
  EXPECT_THAT(html.out, HasSubstr("data-action=\"ToggleProtectionAppIntent\""));

  // An unknown format is a usage error, not a refusal.
  EXPECT_EQ(quib({"widget", "show", "--format", "pdf"}).exitCode, 2);
}

TEST_F(WidgetCliTest, ATapRunsTheButtonsAction) {
  const auto id = place({"ToggleProtectionWidget", "--family", "accessoryCircular"});
  const auto r = quib({"widget", "tap", id});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The action's name and its JSON parameters are printed on standard output; its debug log goes
  // to standard error.
  EXPECT_THAT(r.out,
              HasSubstr("tap: ToggleProtectionAppIntent {\"newState\":false,\"duration\":0}"));
  // The action's own debug lines tell that it ran (the server is a demonstration one).
  EXPECT_THAT(r.err, HasSubstr("ToggleProtectionAppIntent | perform() success"));
}

TEST_F(WidgetCliTest, AnyUniqueStartOfAnIdNamesAPlacement) {
  const auto id = place({"ToggleProtectionWidget", "--family", "accessoryCircular"});
  // The 8 characters `widget show` prints in its titles.
  const auto text = quib({"widget", "show", id});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  const std::string shortId = id.substr(0, 8);
  EXPECT_THAT(text.out, HasSubstr(shortId + "  ToggleProtectionWidget"));
  std::string lower = shortId;
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  // The id prefixes tried are: 8 uppercase characters, the same in lowercase, 3 characters, and
  // the full id; each must resolve to the one placement for both show and timeline.
  for (const auto& given : {shortId, lower, id.substr(0, 3), id}) {
    const auto shown = quib({"widget", "show", given, "--format", "json"});
    EXPECT_EQ(shown.exitCode, 0) << given << ": " << shown.err;
    EXPECT_EQ(boost::json::parse(shown.out).at(0).at("id").as_string(), id);
    const auto timeline = quib({"widget", "timeline", given, "--json"});
    EXPECT_EQ(timeline.exitCode, 0) << given << ": " << timeline.err;
  }
  const auto tapped = quib({"widget", "tap", lower});
  EXPECT_EQ(tapped.exitCode, 0) << tapped.err;

  // Place until two ids start alike; 17 placements always give two.
  std::vector<std::string> ids{id};
  std::string common;
  // The first character of an id is one of 16 hex digits, so by the pigeonhole principle 17 ids
  // must contain two that share it; the loop stops as soon as the newest id matches an earlier
  // one, and common is that shared first character.
  while (common.empty() && ids.size() < 17) {
    const auto next = place({"DashboardWidget", "--family", "accessoryInline"});
    for (const auto& other : ids) {
      if (other[0] == next[0]) common = next.substr(0, 1);
    }
    ids.push_back(next);
  }
  ASSERT_FALSE(common.empty());
  const auto ambiguous = quib({"widget", "remove", common});
  // An ambiguous prefix is a usage error (2), and the count check below shows it removed nothing.
  EXPECT_EQ(ambiguous.exitCode, 2);
  EXPECT_THAT(ambiguous.err, HasSubstr("more than one"));
  EXPECT_EQ(boost::json::parse(quib({"widget", "list", "--json"}).out).as_array().size(),
            ids.size());

  // A start that names nothing, and one longer than any id.
  for (const auto& given : {std::string("zz"), id + "0"}) {
    // "zz" is not hex, and id + "0" is 37 characters, longer than any id, so neither can match and
    // both are refusals (1).
    const auto none = quib({"widget", "show", given});
    EXPECT_EQ(none.exitCode, 1) << given;
    EXPECT_THAT(none.err, HasSubstr("no placed widget with id")) << given;
  }
  // A 12-character prefix of the first id resolves to exactly one placement, so the list shrinks
  // by one.
  ASSERT_EQ(quib({"widget", "remove", id.substr(0, 12)}).exitCode, 0);
  EXPECT_EQ(boost::json::parse(quib({"widget", "list", "--json"}).out).as_array().size(),
            ids.size() - 1);
}

TEST_F(WidgetCliTest, ServerNamesReachTheTerminalWithoutControls) {
  // The literal is split in two so that "31m" does not continue the \x9B escape, since 3 and 1 are
  // hex digits; the name mixes ESC, BEL and the C1 control U+009B, as the JSON check below spells
  // out.
  const std::string hostile =
      "Evil\x1B]0;pwned\x07\x1B[2J\xC2\x9B"
      "31m";
  const auto added = quib({"instances", "add", "--name", hostile, "--host", "quietfern.test"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const auto evil = added.out.substr(0, added.out.find('\n'));
  const auto placed =
      place({"ToggleProtectionWidget", "--family", "accessoryRectangular", "--instance", evil});

  for (const auto& args :
       std::vector<std::vector<std::string>>{{"widget", "list"},
                                             {"widget", "options", "ToggleProtectionWidget"},
                                             {"widget", "show", "--format", "text"},
                                             {"widget", "show", "--format", "html"},
                                             {"widget", "timeline", placed},
                                             {"widget", "gallery"}}) {
    const auto r = quib(args);
    // Text outputs are checked only for terminal safety, not for their exit codes.
    EXPECT_TRUE(isTerminalSafe(r.out)) << ::testing::PrintToString(args) << "\n" << r.out;
  }
  // JSON keeps the name exact, every control escaped.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"widget", "list", "--json"},
           {"widget", "options", "ToggleProtectionWidget", "--json"},
           {"widget", "show", "--format", "json"}}) {
    const auto r = quib(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(isTerminalSafe(r.out)) << ::testing::PrintToString(args) << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(R"(Evil\u001b]0;pwned\u0007\u001b[2J\u009b31m)"))
        << ::testing::PrintToString(args);
    EXPECT_NO_THROW(boost::json::parse(r.out));
  }
}

TEST_F(WidgetCliTest, HostRunsAndStops) {
  place({"DashboardWidget", "--family", "accessoryRectangular"});
  // Port 0: tests running side by side each get a web face of their own.
  const auto r = quib({"host", "--run-for", "2", "--listen", "127.0.0.1:0"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // Not on a terminal: where the log is, the web address, then one status
  // line per change, until the widget has its timeline.
  EXPECT_THAT(r.out,
              ::testing::StartsWith("Log: " + (home.path() / "state/quib/host.log").string()));
  EXPECT_THAT(r.out, HasSubstr("\nWeb face: http://127.0.0.1:"));
  EXPECT_THAT(r.out, HasSubstr("  1 widget, 1 loading\n"));
  // The last status line has no "loading", so the placement's timeline arrived within the run.
  EXPECT_THAT(r.out, ::testing::EndsWith("  1 widget\n"));
  // Bad host options are usage errors (2), rejected before any run.
  EXPECT_EQ(quib({"host", "--min-reload", "-1", "--run-for", "1"}).exitCode, 2);
  EXPECT_EQ(quib({"host", "--listen", "example.org:80", "--run-for", "1"}).exitCode, 2);
}

}  // namespace
