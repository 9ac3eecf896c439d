// The actions' decisions that need no server: pause lengths, target choice,
// blocked-list changes, error texts and the table of actions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "actions/app_intent_error.hpp"
#include "actions/blocked_services.hpp"
#include "actions/launch.hpp"
#include "actions/protection_rules.hpp"
#include "actions/registry.hpp"
#include "platform/http/transfer_error.hpp"
#include "server/api_error.hpp"
#include "server/global_status.hpp"

namespace {

using namespace quib::actions;
using quib::platform::Date;
using quib::server::QUIB_Instance;
namespace appintents = quib::platform::appintents;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The largest minute count whose milliseconds fit.
constexpr std::int64_t kMaxMinutes = kMax / 60000;

// Returns the description of an AppIntentError thrown by f, or "(accepted)" when f returns
// normally; any other exception propagates to the test.
std::string tooLargeMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const AppIntentError& e) {
    return e.localizedDescription();
  }
  return "(accepted)";
}

TEST(PauseLengthTest, ToggleDurations) {
  // A missing duration gives {0, false}; zero and every negative value, down to the minimum, clamp
  // to {0, true}; positive minutes become minutes × 60000, so 5 gives 300000.
  const std::vector<std::pair<std::optional<std::int64_t>, PauseLength>> cases = {
      {std::nullopt, {0, false}},
      {0, {0, true}},
      {-3, {0, true}},
      {kMin, {0, true}},
      {1, {60000, true}},
      {5, {300000, true}},
      {kMaxMinutes, {kMaxMinutes * 60000, true}},
  };
  for (const auto& [minutes, length] : cases) {
    EXPECT_EQ(toggleMilliseconds(minutes), length) << minutes.value_or(-999);
  }
  // One past kMaxMinutes would overflow the milliseconds, so it is refused with the minute count
  // in the message.
  EXPECT_THAT(
      tooLargeMessage([] { toggleMilliseconds(kMaxMinutes + 1); }),
      HasSubstr("Something went wrong: The duration of 153722867280913 minutes is too large."));
}

TEST(PauseLengthTest, DisableDurations) {
  // Unlike the toggle, negative minutes keep their sign, -5 gives -300000, and a missing duration
  // counts as 0.
  const std::vector<std::pair<std::optional<std::int64_t>, std::int64_t>> cases = {
      {std::nullopt, 0}, {0, 0}, {-5, -300000}, {10, 600000}, {-kMaxMinutes, -kMaxMinutes * 60000},
  };
  for (const auto& [minutes, ms] : cases) EXPECT_EQ(disableMilliseconds(minutes), ms);
  // Both directions are bounded by kMaxMinutes, and the extremes of the type are refused rather
  // than overflowing.
  for (const std::int64_t minutes : {kMaxMinutes + 1, -kMaxMinutes - 1, kMax, kMin}) {
    EXPECT_THAT(tooLargeMessage([&] { disableMilliseconds(minutes); }), HasSubstr("too large"))
        << minutes;
  }
}

TEST(PauseLengthTest, FiveMoreMinutes) {
  const Date now{800000000};
  // The result is (end − now + 300) seconds truncated towards zero, times 1000: -298.5 gives 1.5 →
  // 1 → 1000, while -299.2 gives 0.8 → 0, which falls back to five minutes from now, 300000.
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {120, 420000},
      {120.9, 420000},  // whole seconds, towards zero
      {0, 300000},
      {-100, 200000},
      {-298.5, 1000},
      {-299.2, 300000},
      // Ended more than five minutes ago: five minutes from now.
      {-299.9, 300000},
      {-300, 300000},
      {-400, 300000},
      {-1e12, 300000},
  };
  for (const auto& [endIn, ms] : cases) {
    EXPECT_EQ(addFiveMinutesMilliseconds(now.addingSeconds(endIn), now), ms) << endIn;
  }
  // An end 1e17 seconds ahead and an infinite end are both refused; this message carries no count.
  EXPECT_THAT(tooLargeMessage([&] { addFiveMinutesMilliseconds(now.addingSeconds(1e17), now); }),
              HasSubstr("Something went wrong: The duration is too large."));
  EXPECT_THAT(tooLargeMessage([&] {
                addFiveMinutesMilliseconds(Date{std::numeric_limits<double>::infinity()}, now);
              }),
              HasSubstr("too large"));
}

TEST(PauseLengthTest, TheSecondReloadComesASecondAfterThePause) {
  // The reload comes one second after the pause ends, a negative pause counting as none: 300 gives
  // 1301, 0.5 gives 1001.5, -10 gives 1001.
  const Date now{1000};
  EXPECT_EQ(delayedReloadDate(300, now), Date{1301});
  EXPECT_EQ(delayedReloadDate(0.5, now), Date{1001.5});
  EXPECT_EQ(delayedReloadDate(-10, now), Date{1001});
}

// The longest pause the action accepts (153722867280912 minutes) must not put
// the reload where the clock's conversions wrap into the past.
TEST(PauseLengthTest, AnAbsurdPauseReloadsInTheFutureTheClockCanShow) {
  const Date now{800000000};
  const std::int64_t ms = disableMilliseconds(153722867280912);
  // About 9.2e15 seconds, far past the limit the reload date may hold.
  const Date reload = delayedReloadDate(static_cast<double>(ms) / 1000, now);
  EXPECT_GT(reload, now.addingSeconds(3e9));
  // The reload is capped at kLongestPauseSeconds plus one second after now, yet stays ahead of now
  // in every representation checked.
  EXPECT_LE(reload.secondsSince(now), quib::server::kLongestPauseSeconds + 1);
  EXPECT_GT(reload.iso8601(), now.iso8601());
  EXPECT_GT(reload.toSystemClock(), now.toSystemClock());
}

// Only id and name are set, since selection and the name checks need nothing else.
QUIB_Instance instance(const std::string& uuid, const std::string& name) {
  QUIB_Instance i;
  i.id = *quib::platform::Uuid::parse(uuid);
  i.name = name;
  return i;
}

std::vector<std::string> namesOf(const std::vector<QUIB_Instance>& list) {
  std::vector<std::string> out;
  for (const auto& i : list) out.push_back(i.name);
  return out;
}

TEST(SelectTargetsTest, AllTheOneNamedOrTheFirst) {
  const auto a = instance("6F1A0C9E-0000-4000-8000-00000000000A", "a");
  const auto b = instance("6F1A0C9E-0000-4000-8000-00000000000B", "b");
  const std::vector<QUIB_Instance> list = {a, b};
  // Only the parameter's id matters to selectTargets; the other fields are left empty.
  const auto param = [](std::string id) {
    return std::optional(InstanceIntentParameter{std::move(id), "", ""});
  };
  // Lowercase "all" returns the whole list in order.
  EXPECT_THAT(namesOf(selectTargets(param("all"), list)), ElementsAre("a", "b"));
  EXPECT_THAT(namesOf(selectTargets(param(b.identifier()), list)), ElementsAre("b"));
  // Matching is case-sensitive: b's lowercased id matches nothing and falls back to the first
  // entry, as does "ALL".
  EXPECT_THAT(namesOf(selectTargets(param("6f1a0c9e-0000-4000-8000-00000000000b"), list)),
              ElementsAre("a"));
  EXPECT_THAT(namesOf(selectTargets(param("ALL"), list)), ElementsAre("a"));
  EXPECT_THAT(namesOf(selectTargets(std::nullopt, list)), ElementsAre("a"));
  // "all" over an empty list gives no targets, while a missing or specific id over an empty list
  // throws InstanceError.
  EXPECT_THAT(selectTargets(param("all"), {}), IsEmpty());
  EXPECT_THROW(selectTargets(std::nullopt, {}), InstanceError);
  EXPECT_THROW(selectTargets(param(a.identifier()), {}), InstanceError);
}

TEST(BlockedIdsTest, BlockAppendsNewOnesUnblockRemovesEveryCopy) {
  using Ids = std::vector<std::string>;
  struct Case {
    Ids current, selected;
    bool block;
    Ids after;
  };
  // Blocking appends selected ids not yet present, in selection order and once each; unblocking
  // removes every copy; comparison is case-sensitive, and an empty selection changes nothing.
  const std::vector<Case> cases = {
      {{"b", "c"}, {"a", "b"}, true, {"b", "c", "a"}},
      {{}, {"a", "a"}, true, {"a"}},
      {{"a"}, {"A"}, true, {"a", "A"}},
      {{"a", "b", "c", "b"}, {"b"}, false, {"a", "c"}},
      {{"a", "c"}, {"x"}, false, {"a", "c"}},
      {{"a", "b"}, {}, true, {"a", "b"}},
      {{"a", "b"}, {}, false, {"a", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(blockedIdsAfter(c.current, c.selected, c.block), c.after);
}

TEST(ActionErrorsTest, TypeCaseAndDescription) {
  // describeError takes an exception_ptr and yields the type name, case name and user-facing
  // description.
  const auto describe = [](auto error) { return describeError(std::make_exception_ptr(error)); };
  EXPECT_EQ(describe(quib::server::ApiError::other()),
            (ErrorDescription{"ApiError", "Other", "Can't reach Orrinet Home."}));
  EXPECT_EQ(describe(AppIntentError::message("boom")),
            (ErrorDescription{"AppIntentError", "message", "Something went wrong: boom"}));
  EXPECT_EQ(describe(AppIntentError::general()),
            (ErrorDescription{"AppIntentError", "general", "Unknown error."}));
  EXPECT_EQ(describe(InstanceError(InstanceError::Case::noInstancesFound)),
            (ErrorDescription{"InstanceError", "noInstancesFound",
                              "The operation couldn't be completed. (InstanceError error 0.)"}));
  EXPECT_EQ(describe(InstanceError(InstanceError::Case::callFailed)).description,
            "The operation couldn't be completed. (InstanceError error 1.)");
  // For a transfer error the case is the numeric code as text.
  EXPECT_EQ(describe(quib::platform::http::TransferError(-1001, "The request timed out.")),
            (ErrorDescription{"TransferError", "-1001", "The request timed out."}));
  // Any other std::exception maps to type "Error" with an empty case and its what() text.
  EXPECT_EQ(describe(std::runtime_error("odd")), (ErrorDescription{"Error", "", "odd"}));
}

// The table of actions as the runtime sees it.
TEST(IntentRegistryTest, EveryActionOnceWithItsParameters) {
  // Each registered type becomes one line: name, quoted title, "main" when it runs on the main
  // actor, then each parameter as name:type, "?" if optional, "+stepper" if it has one, and its
  // title in brackets.
  std::vector<std::string> described;
  for (const auto& type : intentRegistry().all()) {
    std::string line =
        type.name + " \"" + type.title + "\"" + (type.runsOnMainActor ? " main" : "");
    // An instance is built from each type's factory so its parameters can be listed in declared
    // order.
    const auto intent = type.make();
    for (const auto* p : intent->parameters()) {
      const auto& s = p->spec();
      line += " " + s.name + ":" + s.valueTypeName() + (s.optional ? "?" : "") +
              (s.stepper ? "+stepper" : "") + "[" + s.title + "]";
    }
    described.push_back(line);
  }
  // Registration order is fixed, and BlockedServicesAppIntent alone does not run on the main
  // actor.
  EXPECT_THAT(
      described,
      ElementsAre(
          "ToggleProtectionAppIntent \"Toggle Protection\" main newState:flag[appintents_state] "
          "duration:integer?+stepper[appintents_duration]",
          "ToggleProtectionAppIntent_iOS18 \"Toggle Protection\" main "
          "instance:InstanceIntentParameter?[instance] value:flag[appintents_state] "
          "duration:integer?+stepper[appintents_duration_minutes]",
          "EnableProtectionAppIntent \"enable_protection\" main",
          "DisableProtectionAppIntent \"disable_protection\" main "
          "duration:integer?+stepper[appintents_duration]",
          "AddFiveMinutesProtectionAppIntent \"dashboard_add_5_minutes\" main "
          "instance:InstanceIntentParameter?[instance] originalEndDate:date[original_enddate]",
          "BlockedServicesAppIntent \"Toggle Blocked Services\" "
          "instance:InstanceAppIntentParameter[Instance] "
          "services:BlockedServiceAppIntentParameter[Services] action:BlockAction[Action]",
          "LaunchAppIntent \"Launch App\" main target:LaunchAppEnum[Target]"));
  const auto* blockedServices = intentRegistry().find("BlockedServicesAppIntent");
  // The summary pattern refers to the three parameters by name.
  EXPECT_EQ(blockedServices->summary->pattern(), "${action} ${services} on ${instance}");
  EXPECT_EQ(appintents::enumDescription<BlockAction>().fromRawValue("unblock"),
            BlockAction::unblock);
  // Raw values match case-sensitively, so "Block" has no case.
  EXPECT_EQ(appintents::enumDescription<BlockAction>().fromRawValue("Block"), std::nullopt);
}

}  // namespace
