/*
 * Tests a sandbox ServerState built from small seeds against a fake clock. The fixture's
 * ScopedClock returns the mutable now_, so calling advance() or assigning now_ moves the time that
 * every state query sees. The tests cover a timed protection pause, and status fields the caller
 * may merge versus fields the state computes itself. They also cover blocked-service updates
 * checked against the catalogue, and reset back to the seeds. Seed parsing and the demonstration
 * seeds are tested without the fixture.
 */
#include "sandbox/server_state.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "fixture.hpp"
#include "platform/date.hpp"
#include "sandbox/seeds.hpp"

namespace quib::sandbox {
namespace {

using platform::Date;
using platform::ScopedClock;

// Member order matters here: now_ is built before clock_, which reads it, and clock_ before
// state_. So the state is constructed with the fake clock already installed, and its start_time
// comes from now_.
class SandboxServerStateTest : public ::testing::Test {
 protected:
  // Adds fractional seconds, so repeated calls can pile up floating-point rounding; where an exact
  // instant matters, the test assigns now_ directly instead.
  void advance(double seconds) { now_ = now_.addingSeconds(seconds); }

  Date now_{800'000'000};
  ScopedClock clock_{[this] { return now_; }};
  ServerState state_{testing::smallSeeds()};
};

// A 90'000 ms pause starts at 800'000'000. After 30 s it reads 60'000 ms. After another 59.9995 s
// only 0.5 ms remain, and that is reported as 1, not 0. At exactly 800'000'090 the pause has ended
// just by reading the clock, with no further call.
TEST_F(SandboxServerStateTest, PauseCountsDownAndEndsByItself) {
  state_.setProtection({false, 90'000});
  EXPECT_FALSE(state_.protectionEnabled());
  EXPECT_EQ(state_.remainingPauseMs(), 90'000);

  advance(30);
  EXPECT_EQ(state_.remainingPauseMs(), 60'000);
  EXPECT_FALSE(state_.status().at("protection_enabled").as_bool());
  EXPECT_EQ(state_.status().at("protection_disabled_duration").as_int64(), 60'000);

  // Half a millisecond left still reads as a running pause.
  advance(59.9995);
  EXPECT_EQ(state_.remainingPauseMs(), 1);
  EXPECT_FALSE(state_.protectionEnabled());

  now_ = Date{800'000'090};  // exactly the end, without rounding from repeated additions
  EXPECT_TRUE(state_.protectionEnabled());
  EXPECT_EQ(state_.remainingPauseMs(), 0);
  EXPECT_FALSE(state_.pauseEnd());
  boost::json::object status = state_.status();
  EXPECT_TRUE(status.at("protection_enabled").as_bool());
  EXPECT_EQ(status.at("protection_disabled_duration").as_int64(), 0);
}

// Each case starts from reset() and a 600'000 ms pause, then applies one change. An hour later
// both that pause and the 5'000 ms one have run out, so remaining is 0 in every case. Only an
// explicit off without a positive duration is still off then.
TEST_F(SandboxServerStateTest, ProtectionChanges) {
  struct Case {
    const char* name;
    ProtectionChange change;
    bool enabledAfterAnHour;
    std::int64_t remainingNow;
  };
  const Case cases[] = {
      {"enable clears a running pause", {true, std::nullopt}, true, 0},
      {"enable ignores a duration", {true, 60'000}, true, 0},
      {"off without duration stays off", {false, std::nullopt}, false, 0},
      {"off with duration 0 stays off", {false, 0}, false, 0},
      {"a new pause replaces the old one", {false, 5'000}, true, 5'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's changes so each case starts from the same seeds.
    state_.reset();
    state_.setProtection({false, 600'000});
    state_.setProtection(c.change);
    EXPECT_EQ(state_.remainingPauseMs(), c.remainingNow);
    advance(3600);
    EXPECT_EQ(state_.protectionEnabled(), c.enabledAfterAnHour);
    EXPECT_EQ(state_.remainingPauseMs(), 0);
  }
}

// mergeStatus overwrites seed fields such as version and adds new ones. The three fields the state
// computes cannot be merged: each one makes the merge throw BadRequest. start_time is the fixture
// clock at construction, taken as Unix seconds and times 1000.
TEST_F(SandboxServerStateTest, StatusKeepsSeedFieldsAndOwnsProtectionAndStartTime) {
  state_.setProtection({false, std::nullopt});
  boost::json::object status = state_.status();
  EXPECT_EQ(status.at("version").as_string(), "v-test");
  EXPECT_EQ(status.at("dns_addresses").as_array().size(), 1u);
  EXPECT_FALSE(status.at("protection_enabled").as_bool());
  EXPECT_EQ(status.at("start_time").as_int64(),
            static_cast<std::int64_t>(Date{800'000'000}.unixSeconds() * 1000));

  state_.mergeStatus({{"version", "v-next"}, {"querylog_enabled", true}});
  EXPECT_EQ(state_.status().at("version").as_string(), "v-next");
  EXPECT_TRUE(state_.status().at("querylog_enabled").as_bool());
  for (const char* key : {"protection_enabled", "protection_disabled_duration", "start_time"})
    EXPECT_THROW(state_.mergeStatus({{key, 1}}), BadRequest) << key;
}

// updateBlocked replaces both the id list and the schedule. An id missing from the seed catalogue
// ("nosuch") rejects the whole update and keeps the previous value. An empty id list is accepted.
TEST_F(SandboxServerStateTest, UpdateReplacesBlockedSetAndSchedule) {
  BlockedServices next{"Europe/Berlin", {}, {"gamma", "beta"}};
  // One day gets a range, so the equality check covers the schedule as well as the ids.
  next.days[1] = DayRange{0, 3'600'000};
  state_.updateBlocked(next);
  EXPECT_EQ(state_.blocked(), next);

  BlockedServices unknown{"Local", {}, {"alpha", "nosuch"}};
  EXPECT_THROW(state_.updateBlocked(unknown), BadRequest);
  EXPECT_EQ(state_.blocked(), next) << "a refused update changes nothing";

  state_.updateBlocked({"Local", {}, {}});
  EXPECT_TRUE(state_.blocked().ids.empty());
}

// The new catalogue lists only beta, so alpha drops out of the blocked ids; the blocked set stays
// within the catalogue.
TEST_F(SandboxServerStateTest, ReplacingTheCatalogueDropsIdsItNoLongerLists) {
  state_.updateBlocked({"Local", {}, {"alpha", "beta"}});
  state_.replaceCatalogue(
      boost::json::parse(R"({"blocked_services":[{"id":"beta"}]})").as_object());
  EXPECT_EQ(state_.blocked().ids, std::vector<std::string>{"beta"});
}

// The small seeds block only "alpha" and use "hours" as time units; reset restores these and turns
// protection back on.
TEST_F(SandboxServerStateTest, ResetReturnsToTheSeeds) {
  state_.setProtection({false, std::nullopt});
  state_.updateBlocked({"UTC", {}, {"beta"}});
  state_.replaceStats({{"time_units", "days"}});
  state_.reset();
  EXPECT_TRUE(state_.protectionEnabled());
  EXPECT_EQ(state_.blocked().ids, std::vector<std::string>{"alpha"});
  EXPECT_EQ(state_.stats().at("time_units").as_string(), "hours");
}

// Seeds::parse takes four JSON texts and throws BadRequest naming the one that fails. Each case
// breaks one input and keeps the others usable. In the last case the catalogue "{}" lists no
// services, so the blocked id "x" is not in it.
TEST(SandboxSeedsTest, UnusableSeedsAreNamed) {
  const std::string ok = R"({})";
  const std::string blocked = R"({"schedule":{"time_zone":"Local"},"ids":[]})";
  struct Case {
    std::string status, stats, catalogue, blocked, named;
  };
  const Case cases[] = {
      {"[]", ok, ok, blocked, "seed status"},
      {ok, "not json", ok, blocked, "seed stats"},
      {ok, ok, "1", blocked, "seed catalogue"},
      {ok, ok, ok, R"({"ids":[]})", "seed blocked services"},
      {ok, ok, ok, R"({"schedule":{"time_zone":"Local"},"ids":["x"]})", "not in the catalogue"},
  };
  for (const Case& c : cases) {
    try {
      Seeds::parse(c.status, c.stats, c.catalogue, c.blocked);
      // Reached only when parse accepted the inputs; a thrown BadRequest skips to the catch, which
      // checks the message.
      ADD_FAILURE() << "accepted seeds that should name " << c.named;
    } catch (const BadRequest& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
}

// This ScopedClock takes a fixed Date rather than a function. The demonstration catalogue lists
// 123 services, of which 9 are blocked.
TEST(SandboxSeedsTest, DemonstrationSamplesMakeAConsistentServer) {
  ScopedClock clock(Date{800'000'000});
  ServerState state(demonstrationSeeds());
  EXPECT_TRUE(state.protectionEnabled());
  EXPECT_EQ(state.catalogue().at("blocked_services").as_array().size(), 123u);
  EXPECT_EQ(state.blocked().ids.size(), 9u);
  EXPECT_EQ(state.blocked().timeZone, "Local");
}

}  // namespace
}  // namespace quib::sandbox
