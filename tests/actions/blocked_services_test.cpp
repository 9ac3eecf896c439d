// The blocked-services action against the sandbox servers.
#include "actions/blocked_services.hpp"

#include "actions/app_intent_error.hpp"
#include "actions/registry.hpp"
#include "fixture.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/orrinet_home_api.hpp"

namespace {

using namespace quib::actions;
using quib::server::BlockedServicesObject;
using quib::server::BlockedServicesSchedule;
using quib::server::QUIB_Instance;
using quib::server::ScheduleDayRange;
using quib::testing::ActionsTest;
namespace appintents = quib::platform::appintents;
namespace runtime = quib::platform::runtime;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

using Ids = std::vector<std::string>;

// Catalogue entries of the sandbox.
constexpr const char* kA = "aldermarket";     // "Aldermarket"
constexpr const char* kB = "alderraid";       // "Alderraid"
constexpr const char* kC = "bittern_murmur";  // "Bittern Murmur"

// Writes a blocked-services object straight through the API, not through the action. The default
// schedule has time zone "Local" and all seven days empty; the day fields run Sunday first, as the
// written JSON in the schedule test shows (second field serialises as mon, sixth as fri).
void setBlocked(const QUIB_Instance& instance, Ids ids,
                BlockedServicesSchedule schedule = {"Local", {}, {}, {}, {}, {}, {}, {}}) {
  runtime::runBlocking(quib::server::OrrinetHomeAPI3::shared().updateBlockedServices(
      instance, BlockedServicesObject{std::move(schedule), std::move(ids)}));
}

// Reads the list and schedule back from the server, so assertions check what was stored rather
// than what the action reported.
BlockedServicesObject blocked(const QUIB_Instance& instance) {
  return runtime::runBlocking(
      quib::server::OrrinetHomeAPI3::shared().getBlockedServicesSchedule(instance));
}

// Runs the action by name through the registry with string parameters, as the command line does. A
// non-dialog result fails the EXPECT and returns an empty string, so the caller's comparison also
// fails readably.
std::string run(const std::string& instance, const std::string& services,
                const std::string& action) {
  const auto result = appintents::runIntent(
      intentRegistry(), {"BlockedServicesAppIntent",
                         {{"instance", instance}, {"services", services}, {"action", action}}});
  EXPECT_EQ(result.kind(), appintents::IntentResult::Kind::dialog);
  return result.dialog() ? result.dialog()->text : "";
}

class BlockedServicesTest : public ActionsTest {
 protected:
  void SetUp() override {
    ActionsTest::SetUp();
    // Both servers are stored so tests can check that a single-server run leaves the second one
    // untouched.
    store({first(), second()});
  }
};

TEST_F(BlockedServicesTest, AddsAndRemovesTheChosenIdsOnOneServer) {
  struct Case {
    Ids before;
    std::string services;
    std::string action;
    Ids after;
    std::string dialog;
  };
  // Per case: new ids are appended after the existing ones in the order given; unblocking removes
  // every copy of an id (the duplicate kB goes too); the dialog joins names with "and" for two and
  // a serial comma for three.
  const std::vector<Case> cases = {
      {{kB, kC},
       std::string(kA) + "," + kB,
       "block",
       {kB, kC, kA},
       "Successfully blocked Aldermarket and Alderraid."},
      // Chosen twice, added once.
      {{},
       std::string(kC) + "," + kC,
       "block",
       {kC},
       "Successfully blocked Bittern Murmur and Bittern Murmur."},
      {{kA, kB, kC, kB}, kB, "unblock", {kA, kC}, "Successfully unblocked Alderraid."},
      // Not listed: written back unchanged, and still a success.
      {{kA}, kC, "unblock", {kA}, "Successfully unblocked Bittern Murmur."},
      {{kC},
       std::string(kA) + "," + kB + "," + kC,
       "unblock",
       {},
       "Successfully unblocked Aldermarket, Alderraid, and Bittern Murmur."},
  };
  for (const auto& c : cases) {
    nextRound();
    setBlocked(first(), c.before);
    EXPECT_EQ(run(kFirstId, c.services, c.action), c.dialog);
    EXPECT_EQ(blocked(first()).ids, c.after) << c.dialog;
    // Two update bodies: the setup write from setBlocked plus exactly one write by the action.
    EXPECT_EQ(bodies(*first_, "blocked_services/update").size(), 2u) << "one write of its own";
    // The second server sees no request at all, not even a read.
    EXPECT_THAT(second_->requests(), IsEmpty());
  }
}

TEST_F(BlockedServicesTest, TheScheduleIsWrittenBackExactly) {
  const BlockedServicesSchedule schedule{
      "Europe/Berlin", std::nullopt, ScheduleDayRange{3600000, 7200000}, std::nullopt,
      std::nullopt,    std::nullopt, ScheduleDayRange{0, 86340000},      std::nullopt};
  // Days not given stay absent, and the action must keep both the time zone and the two set days
  // when it rewrites the list.
  setBlocked(first(), {kA}, schedule);
  run(kFirstId, kB, "block");
  const auto after = blocked(first());
  EXPECT_EQ(after.schedule, schedule);
  EXPECT_EQ(after.ids, (Ids{kA, kB}));
  // The written body omits the empty days entirely; only the time zone, mon and fri appear.
  const auto written = boost::json::parse(bodies(*first_, "blocked_services/update").back());
  EXPECT_EQ(
      written.at("schedule"),
      boost::json::parse(R"({"time_zone":"Europe/Berlin","mon":{"start":3600000,"end":7200000},)"
                         R"("fri":{"start":0,"end":86340000}})"));
}

TEST_F(BlockedServicesTest, AllActsOnEveryStoredInstanceInOrder) {
  setBlocked(first(), {kC});
  setBlocked(second(), {});
  // "all" acts on both stored servers yet the dialog names the service once.
  EXPECT_EQ(run("all", kA, "block"), "Successfully blocked Aldermarket.");
  EXPECT_EQ(blocked(first()).ids, (Ids{kC, kA}));
  EXPECT_EQ(blocked(second()).ids, (Ids{kA}));
}

TEST_F(BlockedServicesTest, AFailingServerEndsItWithSomethingWentWrong) {
  // The second stored server cannot be reached, so the first one's write has already happened when
  // the run fails.
  store({first(), unreachable()});
  setBlocked(first(), {});
  try {
    run("all", kA, "block");
    FAIL() << "no failure";
  } catch (const AppIntentError& e) {
    EXPECT_EQ(e.errorCase(), AppIntentError::Case::message);
    EXPECT_EQ(e.payload(), "Can't reach Orrinet Home.");
    EXPECT_EQ(e.localizedDescription(), "Something went wrong: Can't reach Orrinet Home.");
  }
  // Nothing is rolled back after the failure.
  EXPECT_EQ(blocked(first()).ids, (Ids{kA})) << "the first stays written";
  // Exactly one debug line for the action, quoting the same message the error carries.
  EXPECT_THAT(debugLines("BlockedServicesAppIntent |"),
              ElementsAre("\"BlockedServicesAppIntent | perform() Can't reach Orrinet Home.\""));
}

TEST_F(BlockedServicesTest, AServerRefusalIsWrappedWithItsDescription) {
  // The runtime only offers catalogue entries; a stale pick can still name
  // one the server no longer knows, and the server refuses the write.
  BlockedServicesAppIntent intent;
  // The parameter carries the server record directly, so the run does not look it up in the store.
  intent.instance = InstanceAppIntentParameter{kFirstId, "First", first()};
  intent.services = std::vector<BlockedServiceAppIntentParameter>{{"retired_service", "Retired"}};
  intent.action = BlockAction::block;
  try {
    runtime::runBlocking(intent.perform());
    FAIL() << "no failure";
  } catch (const AppIntentError& e) {
    EXPECT_THAT(e.localizedDescription(), HasSubstr("Something went wrong: "));
    EXPECT_THAT(e.payload(), Not(IsEmpty()));
    EXPECT_THAT(debugLines("BlockedServicesAppIntent | perform() " + e.payload()), Not(IsEmpty()));
  }
  EXPECT_THAT(blocked(first()).ids, Not(Contains("retired_service")));
}

TEST_F(BlockedServicesTest, NoTargetsOrNoServicesStillSucceed) {
  // An entity without its record has no target.
  BlockedServicesAppIntent intent;
  // With no record the run has no target: it sends nothing to any server yet reports success.
  intent.instance = InstanceAppIntentParameter{kFirstId, "First", std::nullopt};
  intent.services = std::vector<BlockedServiceAppIntentParameter>{{kA, "Aldermarket"}};
  intent.action = BlockAction::unblock;
  EXPECT_EQ(runtime::runBlocking(intent.perform()).dialog()->text,
            "Successfully unblocked Aldermarket.");
  EXPECT_THAT(first_->requests(), IsEmpty());

  // No services: each list is written back as it was.
  setBlocked(first(), {kB});
  // An empty services string means an empty list; the dialog has nothing between "blocked" and the
  // period, and the update still goes out with the ids unchanged.
  EXPECT_EQ(run(kFirstId, "", "block"), "Successfully blocked .");
  EXPECT_EQ(blocked(first()).ids, (Ids{kB}));
  EXPECT_EQ(boost::json::parse(bodies(*first_, "blocked_services/update").back()).at("ids"),
            boost::json::parse(R"(["alderraid"])"));

  // "all" with nothing stored.
  store({});
  BlockedServicesAppIntent all;
  all.instance = InstanceAppIntentParameter{"all", "All instances", std::nullopt};
  all.services = std::vector<BlockedServiceAppIntentParameter>{};
  all.action = BlockAction::block;
  EXPECT_EQ(runtime::runBlocking(all.perform()).dialog()->text, "Successfully blocked .");
}

}  // namespace
