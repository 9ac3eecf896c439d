// The protection actions against two sandbox servers.
#include "actions/protection.hpp"

#include "actions/app_intent_error.hpp"
#include "actions/registry.hpp"
#include "fixture.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/view/text.hpp"
#include "server/api_error.hpp"

namespace {

using namespace quib::actions;
using quib::platform::Date;
using quib::testing::ActionsTest;
namespace appintents = quib::platform::appintents;
namespace runtime = quib::platform::runtime;
namespace view = quib::platform::view;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

using Reloads = std::vector<std::optional<Date>>;

// The widget handler receives no date for an immediate reload.
const std::optional<Date> kNowReload = std::nullopt;
// With the clock pinned, a scheduled reload is exactly kNow plus these seconds.
std::optional<Date> reloadAfter(double seconds) {
  return ActionsTest::kNow.addingSeconds(seconds);
}

// Runs an action through the runtime, the way the CLI does.
appintents::IntentResult runText(std::string action,
                                 std::vector<std::pair<std::string, std::string>> parameters) {
  appintents::IntentRequest request{std::move(action), {}};
  // Parameters stay text, in the given order, as the CLI passes them.
  for (auto& [name, value] : parameters) request.parameters.emplace_back(name, value);
  return appintents::runIntent(intentRegistry(), request);
}

// Every text a view tree shows, in drawing order.
void collectTexts(const view::Node& node, std::vector<std::string>& out) {
  // Text is rendered against kNow so relative dates come out fixed; labels and images add their
  // symbol name, and children follow their parent depth-first.
  if (node.kind == view::NodeKind::text) out.push_back(view::plainText(node, ActionsTest::kNow));
  if (node.kind == view::NodeKind::label || node.kind == view::NodeKind::image)
    out.push_back(node.symbol);
  for (const auto& child : node.children) collectTexts(child, out);
}
std::vector<std::string> textsOf(const view::Node& node) {
  std::vector<std::string> out;
  collectTexts(node, out);
  return out;
}

class ProtectionTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // Every test starts with both sandboxes stored, so actions over all instances reach both.
    store({first(), second()});
  }
};

TEST_F(ProtectionTest, EnableSwitchesEveryInstanceOnAndReloadsOnce) {
  const auto result = runText("EnableProtectionAppIntent", {});
  // Each stored instance gets one request, and the whole perform causes a single immediate reload
  // whatever the instance count.
  EXPECT_THAT(bodies(*first_, "protection"), ElementsAre(R"({"enabled":true})"));
  EXPECT_THAT(bodies(*second_, "protection"), ElementsAre(R"({"enabled":true})"));
  EXPECT_EQ(reloads(), Reloads{kNowReload});
  EXPECT_EQ(debugLines("EnableProtectionAppIntent").size(), 2u);
  ASSERT_EQ(result.kind(), appintents::IntentResult::Kind::snippet);
  // The snippet shows the shield symbol, the action title and a checkmark, in that order.
  EXPECT_THAT(textsOf(*result.snippet()),
              ElementsAre("checkmark.shield.fill", "Enable protection", "checkmark.circle.fill"));
}

// Minutes become milliseconds, 5 × 60000 = 300000, and a second reload is scheduled one second
// after the pause, 300 + 1 = 301 seconds after kNow.
TEST_F(ProtectionTest, DisableSendsMillisecondsAndReloadsAgainASecondAfterThePause) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::string body;
    Reloads reloads;
    std::vector<std::string> texts;
  };
  const std::vector<Case> cases = {
      {{{"duration", "5"}},
       R"({"enabled":false,"duration":300000})",
       {kNowReload, reloadAfter(301)},
       {"xmark.shield.fill", "Disable protection", "checkmark.circle.fill", "for 5 minutes"}},
      // No duration: paused without end, no second reload, no duration line.
      {{},
       R"({"enabled":false})",
       {kNowReload},
       {"xmark.shield.fill", "Disable protection", "checkmark.circle.fill"}},
      // A negative duration pauses without end too; the view repeats it.
      {{{"duration", "-5"}},
       R"({"enabled":false})",
       {kNowReload},
       {"xmark.shield.fill", "Disable protection", "checkmark.circle.fill", "for -5 minutes"}},
  };
  for (const auto& c : cases) {
    // Resets sandboxes, reload list and captured lines so each case sees only its own effects.
    nextRound();
    const auto result = runText("DisableProtectionAppIntent", c.parameters);
    EXPECT_THAT(bodies(*first_, "protection"), ElementsAre(c.body));
    EXPECT_THAT(bodies(*second_, "protection"), ElementsAre(c.body));
    EXPECT_EQ(reloads(), c.reloads) << c.body;
    // One success line per instance that succeeded, here two.
    EXPECT_EQ(debugLines("DisableProtectionAppIntent | perform() success").size(), 2u);
    EXPECT_EQ(textsOf(*result.snippet()), c.texts);
  }
}

// Parameters arrive as a JSON object, as a button's invocation holds them, and the result carries
// no snippet.
TEST_F(ProtectionTest, ToggleFromAButtonOrTheRuntime) {
  struct Case {
    std::string parameters;  // as a button's invocation carries them
    std::string body;
    Reloads reloads;
  };
  const std::vector<Case> cases = {
      // The widget's button: present and 0 pauses without end, no second reload.
      {R"({"newState":false,"duration":0})", R"({"enabled":false})", {kNowReload}},
      {R"({"newState":false,"duration":5})",
       R"({"enabled":false,"duration":300000})",
       {kNowReload, reloadAfter(301)}},
      // The server operation ignores the duration when switching on.
      {R"({"newState":true,"duration":5})", R"({"enabled":true})", {kNowReload}},
      {R"({"newState":false})", R"({"enabled":false})", {kNowReload}},
      {R"({"newState":true,"duration":null})", R"({"enabled":true})", {kNowReload}},
  };
  for (const auto& c : cases) {
    nextRound();
    const auto result =
        runInvocation({"ToggleProtectionAppIntent", boost::json::parse(c.parameters).as_object()});
    EXPECT_EQ(result.kind(), appintents::IntentResult::Kind::empty);
    EXPECT_THAT(bodies(*first_, "protection"), ElementsAre(c.body)) << c.parameters;
    EXPECT_THAT(bodies(*second_, "protection"), ElementsAre(c.body)) << c.parameters;
    EXPECT_EQ(reloads(), c.reloads) << c.parameters;
    EXPECT_EQ(debugLines("ToggleProtectionAppIntent | perform() success").size(), 2u);
  }
}

TEST_F(ProtectionTest, TheTwoParameterConstructorIsWhatTheButtonUses) {
  // The constructor fills both parameters as given; performing it directly bypasses the registry
  // and still targets the stored instances.
  ToggleProtectionAppIntent intent(false, 0);
  EXPECT_FALSE(*intent.newState);
  EXPECT_EQ(*intent.duration, 0);
  runtime::runBlocking(intent.perform());
  // A duration of 0 leaves the duration out of the body.
  EXPECT_THAT(bodies(*first_, "protection"), ElementsAre(R"({"enabled":false})"));
}

// The value is inverted before sending (true pauses, false enables); "all" targets both instances,
// an id targets that one, and no instance targets the first in the list.
TEST_F(ProtectionTest, ControlToggleUsesTheSelectionRule) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> parameters;
    std::vector<std::string> firstBodies, secondBodies;
    Reloads reloads;
    std::string startLine;
  };
  // 10 minutes × 60000 = 600000 milliseconds; the reload follows at 600 + 1 = 601 seconds.
  const std::string pause10 = R"({"enabled":false,"duration":600000})";
  const std::vector<Case> cases = {
      {{{"instance", "all"}, {"value", "true"}, {"duration", "10"}},
       {pause10},
       {pause10},
       {kNowReload, reloadAfter(601)},
       "with instance All new value: true and duration 10"},
      {{{"instance", kSecondId}, {"value", "false"}},
       {},
       {R"({"enabled":true})"},
       {kNowReload},
       "with instance Second new value: false and duration 0"},
      // No instance: the first of the list.
      {{{"value", "true"}},
       {R"({"enabled":false})"},
       {},
       {kNowReload},
       "with instance Unknown new value: true and duration 0"},
  };
  for (const auto& c : cases) {
    nextRound();
    runText("ToggleProtectionAppIntent_iOS18", c.parameters);
    EXPECT_EQ(bodies(*first_, "protection"), c.firstBodies) << c.startLine;
    EXPECT_EQ(bodies(*second_, "protection"), c.secondBodies) << c.startLine;
    EXPECT_EQ(reloads(), c.reloads) << c.startLine;
    // Exactly one start line and one success line per perform, even when "all" reaches both
    // instances; the start line names the chosen instance, or Unknown, and reports an absent
    // duration as 0.
    EXPECT_THAT(
        debugLines("ToggleProtectionAppIntent_iOS18 |"),
        ElementsAre("\"ToggleProtectionAppIntent_iOS18 | start of perform() " + c.startLine + "\"",
                    "\"ToggleProtectionAppIntent_iOS18 | perform() success\""));
  }
}

TEST_F(ProtectionTest, AnInstanceThatNoLongerExistsFallsBackToTheFirst) {
  ToggleProtectionAppIntent_iOS18 intent;
  // An id absent from the stored list falls back to the first instance rather than failing.
  intent.instance = InstanceIntentParameter{"6F1A0C9E-0000-4000-8000-0000000000FF", "Old", "old"};
  intent.value = true;
  runtime::runBlocking(intent.perform());
  EXPECT_THAT(bodies(*first_, "protection"), ElementsAre(R"({"enabled":false})"));
  EXPECT_THAT(bodies(*second_, "protection"), IsEmpty());
}

// The new pause runs from now to the old end plus five minutes, in whole seconds: 120 s left gives
// 420000 ms and 120.7 s gives the same; a result of zero or less restarts at five minutes.
TEST_F(ProtectionTest, AddFiveMinutesLengthensThePauseOfTheChosenInstance) {
  struct Case {
    double endInSeconds;
    std::string body;
    double reloadInSeconds;
  };
  const std::vector<Case> cases = {
      {120, R"({"enabled":false,"duration":420000})", 421},
      {120.7, R"({"enabled":false,"duration":420000})", 421},
      {-100, R"({"enabled":false,"duration":200000})", 201},
      // A pause that ended long ago: five minutes from now, never a pause
      // without end.
      {-400, R"({"enabled":false,"duration":300000})", 301},
      {-300.5, R"({"enabled":false,"duration":300000})", 301},
  };
  for (const auto& c : cases) {
    nextRound();
    // The end date is passed as ISO 8601 text computed from the pinned clock.
    runText("AddFiveMinutesProtectionAppIntent",
            {{"instance", kSecondId},
             {"originalEndDate", kNow.addingSeconds(c.endInSeconds).iso8601()}});
    EXPECT_THAT(bodies(*first_, "protection"), IsEmpty());
    EXPECT_THAT(bodies(*second_, "protection"), ElementsAre(c.body)) << c.endInSeconds;
    // The second reload lands one second after the new pause, 420 + 1 = 421 seconds in the first
    // case.
    EXPECT_EQ(reloads(), (Reloads{kNowReload, reloadAfter(c.reloadInSeconds)})) << c.endInSeconds;
  }
}

// The limit is the largest minute count whose milliseconds fit in 64 bits, 153722867280912; one
// more, or a huge negative count, is refused.
TEST_F(ProtectionTest, ADurationTooLargeForMillisecondsIsRefusedBeforeAnyCall) {
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      cases = {
          {"DisableProtectionAppIntent", {{"duration", "153722867280913"}}},
          {"DisableProtectionAppIntent", {{"duration", "-9223372036854775807"}}},
          {"ToggleProtectionAppIntent", {{"newState", "false"}, {"duration", "153722867280913"}}},
          {"ToggleProtectionAppIntent_iOS18", {{"value", "true"}, {"duration", "153722867280913"}}},
      };
  const auto expectTooLarge = [](const std::string& action, const std::function<void()>& run) {
    try {
      run();
      ADD_FAILURE() << action << " ran";
    } catch (const AppIntentError& e) {
      EXPECT_EQ(e.errorCase(), AppIntentError::Case::message);
      EXPECT_THAT(e.localizedDescription(), HasSubstr("Something went wrong: The duration"));
      EXPECT_THAT(e.localizedDescription(), HasSubstr("too large"));
    }
  };
  for (const auto& [action, parameters] : cases) {
    // Each case runs as its own failure check, so one wrongly accepted case does not hide the
    // rest.
    expectTooLarge(action, [&] { runText(action, parameters); });
  }
  // An end some 3 billion years ahead, as a button could carry it.
  expectTooLarge("AddFiveMinutesProtectionAppIntent", [] {
    // A number here is taken as the end date directly; 1e17 seconds ahead cannot be expressed in
    // milliseconds.
    runInvocation({"AddFiveMinutesProtectionAppIntent", {{"originalEndDate", 1e17}}});
  });
  // Nothing was sent and nothing reloaded, so the refusal comes before any request.
  EXPECT_TRUE(first_->requests().empty());
  EXPECT_TRUE(second_->requests().empty());
  EXPECT_THAT(reloads(), IsEmpty());
  // The largest duration that fits still goes through.
  runText("DisableProtectionAppIntent", {{"duration", "153722867280912"}});
  // 153722867280912 × 60000 = 9223372036854720000, just under the 64-bit maximum.
  EXPECT_THAT(bodies(*first_, "protection"),
              ElementsAre(R"({"enabled":false,"duration":9223372036854720000})"));
}

TEST_F(ProtectionTest, AnUnreachableSecondInstanceEndsThePerformWithoutReload) {
  // The unreachable instance comes second, so the first request is sent before the failure.
  store({first(), unreachable()});
  const std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>>
      cases = {
          {"EnableProtectionAppIntent", {}},
          {"DisableProtectionAppIntent", {{"duration", "5"}}},
          {"ToggleProtectionAppIntent", {{"newState", "false"}, {"duration", "5"}}},
      };
  for (const auto& [action, parameters] : cases) {
    nextRound();
    try {
      runText(action, parameters);
      ADD_FAILURE() << action << " succeeded";
    } catch (const quib::server::ApiError& e) {
      // The failure arrives as an ApiError of kind Other with the fixed unreachable-server text.
      EXPECT_EQ(e.kind(), quib::server::ApiError::Kind::Other) << action;
      EXPECT_EQ(e.localizedDescription(), "Can't reach Orrinet Home.");
    }
    // The first instance keeps its one request, and no reload follows the failed perform.
    EXPECT_EQ(bodies(*first_, "protection").size(), 1u) << "the first stays changed";
    EXPECT_THAT(reloads(), IsEmpty()) << action;
    // Only the first instance logged success.
    EXPECT_EQ(debugLines(action + " | perform() success").size(), 1u) << action;
  }
}

TEST_F(ProtectionTest, WithoutInstancesAllInstanceActionsStillReloadAndOneInstanceActionsFail) {
  store({});
  const auto enabled = runText("EnableProtectionAppIntent", {});
  EXPECT_EQ(enabled.kind(), appintents::IntentResult::Kind::snippet);
  runText("DisableProtectionAppIntent", {{"duration", "1"}});
  // Both all-instance actions still reload with nothing stored: Enable once now, Disable now and
  // after 60 + 1 = 61 seconds.
  EXPECT_EQ(reloads(), (Reloads{kNowReload, kNowReload, reloadAfter(61)}));

  for (const std::string action :
       {"AddFiveMinutesProtectionAppIntent", "ToggleProtectionAppIntent_iOS18"}) {
    try {
      // Each action gets its one required parameter: value for the toggle, originalEndDate for the
      // other.
      runText(action, {{action == "ToggleProtectionAppIntent_iOS18" ? "value" : "originalEndDate",
                        action == "ToggleProtectionAppIntent_iOS18" ? "true" : kNow.iso8601()}});
      ADD_FAILURE() << action << " ran";
    } catch (const InstanceError& e) {
      EXPECT_EQ(e.errorCase(), InstanceError::Case::noInstancesFound);
    }
  }
  // "all" over an empty list is no target at all, not a failure.
  ToggleProtectionAppIntent_iOS18 intent;
  // Naming "all" explicitly over an empty list selects no target and does not throw.
  intent.instance = InstanceIntentParameter{"all", "All", "All instances"};
  intent.value = false;
  runtime::runBlocking(intent.perform());
  EXPECT_TRUE(first_->requests().empty());
  // No request is sent, yet perform still reloads once, bringing the total to four.
  EXPECT_EQ(reloads().size(), 4u);
}

}  // namespace
