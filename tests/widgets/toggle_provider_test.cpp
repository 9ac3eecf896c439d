/*
 * Drives the toggle-protection widget provider against a sandbox server through the shared
 * provider fixture, checking the timelines, snapshots, placeholders and recommendations it builds
 * from stored instances and the server's status answers. Each test stores instances (or none),
 * shapes the status with setProtection or a queued fault, then asks the provider and collects its
 * answer through Completions, which records how often and on which actor the completion ran. The
 * reload policies show the rules: an hour after a plain status, the pause end after a paused one,
 * atEnd after a failed fetch or with nothing stored. One test checks the shared per-server call
 * gate under load.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/http/support/test_server.hpp"
#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "provider_fixture.hpp"
#include "server/orrinet_home_api.hpp"
#include "widgets/server_call_gate.hpp"
#include "widgets/toggle_protection/provider.hpp"

namespace {

namespace json = boost::json;
namespace runtime = quib::platform::runtime;
namespace widgetkit = quib::platform::widgetkit;
using quib::platform::Date;
using quib::server::OrrinetHomeAPI3;
using quib::testing::Completions;
using quib::testing::kFirstId;
using quib::testing::kSecondId;
using quib::widgets::configuration::ToggleProtectionWidgetIntent;
using quib::widgets::configuration::WidgetInstance;
using quib::widgets::toggle_protection::ToggleProtectionEntry;
using quib::widgets::toggle_protection::ToggleProtectionWidgetProvider;
using Timeline = widgetkit::Timeline<ToggleProtectionEntry>;
using Policy = widgetkit::TimelineReloadPolicy;

// An unset identifier leaves the intent with no instance; a set one carries a display name that
// the shown name never follows, since the provider shows the stored instance's name.
ToggleProtectionWidgetIntent configuredFor(std::optional<std::string> identifier) {
  ToggleProtectionWidgetIntent intent;
  if (identifier) intent.setInstance(WidgetInstance(*identifier, "as configured"));
  return intent;
}

// A status answer with protection off and `remainingMs` of pause left.
std::string pausedStatus(std::int64_t remainingMs) {
  // The duration is in milliseconds: 90000 gives a disabledUntilDate 90 seconds after now in the
  // pause test.
  return quib::platform::json::write(json::object{{"dns_addresses", json::array{"127.0.0.1:53"}},
                                                  {"dns_port", 53},
                                                  {"protection_enabled", false},
                                                  {"protection_disabled_duration", remainingMs},
                                                  {"running", true},
                                                  {"version", "v-test"}});
}

// Adds a provider and helpers that run a timeline or snapshot request down to its single result,
// and one that sets protection on the first sandbox instance through the real API client.
class ToggleProviderTest : public quib::testing::ProviderTest {
 protected:
  Timeline timeline(const ToggleProtectionWidgetIntent& configuration) {
    return quib::testing::timelineOf(provider, configuration);
  }
  ToggleProtectionEntry snapshot(const ToggleProtectionWidgetIntent& configuration) {
    return quib::testing::snapshotOf(provider, configuration);
  }
  // Blocks until the server has the change, so the provider's next status fetch sees it;
  // durationMs is a pause length in milliseconds, absent for no pause.
  void setProtection(bool enabled, std::optional<std::int64_t> durationMs) {
    runtime::runBlocking(OrrinetHomeAPI3::shared().setProtection(
        sandboxInstance(kFirstId, "First", 1), enabled, durationMs));
  }

  ToggleProtectionWidgetProvider provider;
};

TEST_F(ToggleProviderTest, EmptyStoreGivesTheDefaultEntryAtOnceWithoutAServer) {
  const auto configuration = configuredFor(kFirstId);

  Completions<Timeline> timelineDone;
  provider.getTimeline(configuration, {}, timelineDone.completion());
  // Delivered from the request itself, not from a task.
  ASSERT_EQ(timelineDone.count(), 1u);
  // With nothing stored the completion runs on the calling thread, unlike the fetched cases, whose
  // completions run on the main actor.
  EXPECT_FALSE(timelineDone.calledOnMainActor());
  const Timeline t = timelineDone.single();
  ASSERT_EQ(t.entries.size(), 1u);
  // atEnd: with no server to ask there is no time to reload at, so the host reloads once the
  // single entry is used.
  EXPECT_EQ(t.policy, Policy::atEnd());

  Completions<ToggleProtectionEntry> snapshotDone;
  provider.getSnapshot(configuration, {}, snapshotDone.completion());
  ASSERT_EQ(snapshotDone.count(), 1u);

  // The default entry is only a date and the configuration; its name and icon fall back to the
  // defaults checked below.
  ToggleProtectionEntry expected;
  expected.date = now;
  expected.configuration = configuration;
  EXPECT_EQ(t.entries[0], expected);
  EXPECT_EQ(snapshotDone.single(), expected);
  EXPECT_EQ(expected.instanceName, "Orrinet Home");
  EXPECT_EQ(expected.instanceIcon, "externaldrive");
  // The default needs no fetch, so the sandbox saw no request.
  EXPECT_EQ(sandbox().requests().size(), 0u);
}

TEST_F(ToggleProviderTest, PlaceholderIsTheDefaultEntryWithAnEmptyConfiguration) {
  storeTwoSandboxInstances();
  ToggleProtectionEntry expected;
  expected.date = now;
  // The placeholder carries an empty configuration even with instances stored, and the provider
  // offers no relevance.
  EXPECT_EQ(provider.placeholder({}), expected);
  EXPECT_EQ(provider.relevance(), std::nullopt);
  EXPECT_EQ(sandbox().requests().size(), 0u);
}

TEST_F(ToggleProviderTest, ProtectionOnGivesOneEntryAndAReloadInAnHour) {
  storeTwoSandboxInstances();
  setProtection(true, std::nullopt);
  const auto configuration = configuredFor(kFirstId);

  Completions<Timeline> done;
  provider.getTimeline(configuration, {}, done.completion());
  const Timeline t = done.single();
  // A fetched result comes back on the main actor.
  EXPECT_TRUE(done.calledOnMainActor());
  ASSERT_EQ(t.entries.size(), 1u);
  const auto& entry = t.entries[0];
  EXPECT_EQ(entry.date, now);
  EXPECT_EQ(entry.instanceName, "First");
  EXPECT_EQ(entry.instanceIcon, "server.rack");
  ASSERT_TRUE(entry.status);
  EXPECT_TRUE(entry.status->protectionEnabled);
  EXPECT_EQ(entry.status->version, "0.107.65");
  EXPECT_EQ(entry.disabledUntilDate, std::nullopt);
  EXPECT_EQ(entry.configuration, configuration);
  // After a plain status the next reload is asked for 3600 seconds from now.
  EXPECT_EQ(t.policy, Policy::after(now.addingSeconds(3600)));
}

TEST_F(ToggleProviderTest, EntriesKeepTheConfigurationTheHostShares) {
  const auto configuration =
      std::make_shared<const ToggleProtectionWidgetIntent>(configuredFor(kFirstId));
  // No server stored: the default entry keeps it.
  Completions<Timeline> none;
  // getTimelineSharing takes the configuration by shared pointer; each entry must hold that same
  // object, compared by identity through shared().
  provider.getTimelineSharing(configuration, {}, none.completion());
  EXPECT_EQ(none.single().entries.at(0).configuration.shared(), configuration);

  storeTwoSandboxInstances();
  for (bool paused : {false, true}) {
    // First protection on, giving one entry; then a 90000 ms pause, giving the paused and the
    // predicted resumed entries, both still sharing the configuration.
    setProtection(!paused, paused ? std::optional<std::int64_t>(90000) : std::nullopt);
    Completions<Timeline> done;
    provider.getTimelineSharing(configuration, {}, done.completion());
    const Timeline t = done.single();
    ASSERT_EQ(t.entries.size(), paused ? 2u : 1u);
    for (const auto& entry : t.entries) EXPECT_EQ(entry.configuration.shared(), configuration);
  }
}

TEST_F(ToggleProviderTest, ProtectionOffWithoutPauseGivesOneEntryAndAReloadInAnHour) {
  storeTwoSandboxInstances();
  setProtection(false, std::nullopt);
  const Timeline t = timeline(configuredFor(kSecondId));
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].instanceName, "Second");
  // No icon stored: the default symbol.
  EXPECT_EQ(t.entries[0].instanceIcon, "externaldrive");
  ASSERT_TRUE(t.entries[0].status);
  EXPECT_FALSE(t.entries[0].status->protectionEnabled);
  EXPECT_EQ(t.entries[0].disabledUntilDate, std::nullopt);
  EXPECT_EQ(t.policy, Policy::after(now.addingSeconds(3600)));
}

TEST_F(ToggleProviderTest, PauseGivesAPredictedEntryAndAReloadAtItsEnd) {
  storeTwoSandboxInstances();
  // The fault replaces the status answer with a 90-second pause, so the dates are exact: the pause
  // ends at now plus 90 seconds.
  sandbox().addFault({{"path", "status"}, {"body", pausedStatus(90000)}});
  const Date end = now.addingSeconds(90);

  const Timeline t = timeline(configuredFor(kFirstId));
  ASSERT_EQ(t.entries.size(), 2u);
  const auto& paused = t.entries[0];
  const auto& resumed = t.entries[1];
  EXPECT_EQ(paused.date, now);
  ASSERT_TRUE(paused.status);
  EXPECT_FALSE(paused.status->protectionEnabled);
  EXPECT_EQ(paused.disabledUntilDate, end);

  EXPECT_EQ(resumed.date, end);
  EXPECT_EQ(resumed.disabledUntilDate, std::nullopt);
  // The same status with only the protection flag changed.
  auto expectedStatus = *paused.status;
  expectedStatus.protectionEnabled = true;
  EXPECT_EQ(resumed.status, expectedStatus);
  EXPECT_EQ(resumed.status->protectionDisabledUntilDate, end);
  EXPECT_EQ(resumed.instanceName, "First");
  EXPECT_EQ(resumed.instanceIcon, "server.rack");
  // One configuration for both, not a copy in each.
  EXPECT_EQ(resumed.configuration.shared(), paused.configuration.shared());

  // The reload is asked for at the pause end, when the predicted entry takes over.
  EXPECT_EQ(t.policy, Policy::after(end));
}

TEST_F(ToggleProviderTest, PauseSetOnTheServerEndsWhereTheServerSays) {
  storeTwoSandboxInstances();
  // A ten-minute pause set on the server itself, which counts it down before the provider asks.
  setProtection(false, 600000);
  // No identifier, so the first stored instance is shown.
  const Timeline t = timeline(configuredFor(std::nullopt));
  ASSERT_EQ(t.entries.size(), 2u);
  ASSERT_TRUE(t.entries[0].disabledUntilDate);
  // The server counts its remaining time on its own clock; allow for the trip.
  const double left = t.entries[0].disabledUntilDate->secondsSince(now);
  // The lower bound allows up to ten seconds between setting the pause and reading the status.
  EXPECT_GT(left, 590);
  EXPECT_LE(left, 600);
  EXPECT_EQ(t.entries[1].date, *t.entries[0].disabledUntilDate);
  EXPECT_EQ(t.policy, Policy::after(t.entries[1].date));
}

TEST_F(ToggleProviderTest, FailedFetchShowsDefaultNameInSnapshotButInstanceInTimeline) {
  storeTwoSandboxInstances();
  // Two status requests fail: one for the snapshot and one for the timeline, as the last check
  // counts.
  failNext("status", 2);
  const auto configuration = configuredFor(kFirstId);

  // On a failed fetch the snapshot falls back to the default name and icon, while the timeline
  // keeps the stored instance's name and icon with no status.
  const ToggleProtectionEntry snap = snapshot(configuration);
  EXPECT_EQ(snap.instanceName, "Orrinet Home");
  EXPECT_EQ(snap.instanceIcon, "externaldrive");
  EXPECT_EQ(snap.status, std::nullopt);
  EXPECT_EQ(snap.configuration, configuration);

  const Timeline t = timeline(configuration);
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].instanceName, "First");
  EXPECT_EQ(t.entries[0].instanceIcon, "server.rack");
  EXPECT_EQ(t.entries[0].status, std::nullopt);
  EXPECT_EQ(t.entries[0].disabledUntilDate, std::nullopt);
  // After a failed fetch there is no time to plan a reload for.
  EXPECT_EQ(t.policy, Policy::atEnd());
  EXPECT_EQ(requestsTo("status"), 2u);
}

TEST_F(ToggleProviderTest, UnreachableServerIsAFailedFetchToo) {
  auto unreachable = sandboxInstance(kFirstId, "Gone", 1);
  unreachable.port = 1;  // nothing listens on loopback port 1
  // Only this unreachable instance is stored.
  quib::testing::storeInstances({unreachable});
  const Timeline t = timeline(configuredFor(kFirstId));
  ASSERT_EQ(t.entries.size(), 1u);
  EXPECT_EQ(t.entries[0].instanceName, "Gone");
  EXPECT_EQ(t.entries[0].status, std::nullopt);
  EXPECT_EQ(t.policy, Policy::atEnd());
}

TEST_F(ToggleProviderTest, OnlyAFewCallsToOneServerRunAtOnceTheRestWaitTheirTurn) {
  using quib::widgets::ServerCallGate;
  // A server that holds each answer until as many requests wait as the
  // session sends one server at once, and notes how many provider calls to it
  // had started, and how many waited to start, as each request came in.
  constexpr int kTransfersPerServer = 6;
  // Four times the per-server transfer count, so most calls must wait at the gate: with
  // kCallsPerServer running, the other kCalls minus that many wait.
  constexpr int kCalls = 4 * kTransfersPerServer;
  // Set from serverOf once the port is known, before any call is made, since the handler reads it.
  std::string server;
  std::mutex seenMutex;
  std::size_t mostRunning = 0;
  std::size_t mostWaiting = 0;
  // The first answers wait until every call has reached the gate (the calls
  // are handed over asynchronously, and a loaded machine may still be
  // handing some over when the first request comes in); none can end before.
  const auto gateCounted = [&] {
    // Running plus waiting for this server on the shared gate; it reaches kCalls only once every
    // provider call has been handed to the gate.
    return ServerCallGate::shared().running(server) + ServerCallGate::shared().waiting(server);
  };
  std::atomic<int> requestsSeen = 0;
  quib::testing::TestServer held([&](const quib::testing::ReceivedRequest&) {
    // Only the first kTransfersPerServer requests wait, up to ten seconds, for all calls to reach
    // the gate, so the maxima below are read with the full queue in place; later requests answer
    // at once.
    if (requestsSeen++ < kTransfersPerServer) {
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (gateCounted() < static_cast<std::size_t>(kCalls) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    {
      // The lock keeps the two maxima consistent across handler calls.
      std::lock_guard lock(seenMutex);
      mostRunning = std::max(mostRunning, ServerCallGate::shared().running(server));
      mostWaiting = std::max(mostWaiting, ServerCallGate::shared().waiting(server));
    }
    // A zero-length pause answer, held until kTransfersPerServer requests wait, so the session's
    // full count to this server is in flight at once.
    quib::testing::Reply reply(200, {{"Content-Type", "application/json"}}, pausedStatus(0));
    reply.holdUntilWaiting = kTransfersPerServer;
    return reply;
  });
  auto instance = sandboxInstance(kFirstId, "Held", 1);
  instance.host = "127.0.0.1";
  instance.port = held.port();
  server = ServerCallGate::serverOf(instance);
  quib::testing::storeInstances({instance});

  // Captures the log so the per-call status lines stay out of the test output.
  quib::platform::log::CapturedLines quiet;  // a status line per call
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  int done = 0;
  int withStatus = 0;
  for (int i = 0; i < kCalls; ++i) {
    // Each completion counts under doneMutex and wakes the waiter; a first entry with a status
    // counts as a successful fetch.
    provider.getTimeline(configuredFor(kFirstId), {}, [&](Timeline t) {
      std::lock_guard lock(doneMutex);
      ++done;
      if (!t.entries.empty() && t.entries[0].status) ++withStatus;
      doneChanged.notify_all();
    });
  }
  {
    std::unique_lock lock(doneMutex);
    // Waits at most thirty seconds for every call; on timeout the message says how many ended.
    ASSERT_TRUE(
        doneChanged.wait_for(lock, std::chrono::seconds(30), [&] { return done == kCalls; }))
        << done << " of " << kCalls << " calls ended";
  }
  EXPECT_EQ(withStatus, kCalls);
  EXPECT_EQ(held.requests().size(), static_cast<std::size_t>(kCalls));
  std::lock_guard lock(seenMutex);
  // At its peak the handler saw exactly the gate's per-server limit running and every other call
  // waiting.
  EXPECT_EQ(mostRunning, ServerCallGate::kCallsPerServer);
  EXPECT_EQ(mostWaiting, kCalls - ServerCallGate::kCallsPerServer);
  // Each pass was given back once its call ended.
  EXPECT_EQ(ServerCallGate::shared().running(server) + ServerCallGate::shared().waiting(server),
            0u);
}

TEST_F(ToggleProviderTest, ConfigurationPicksTheExactIdElseTheFirstInstance) {
  storeTwoSandboxInstances();
  std::string lowerSecond = kSecondId;
  // A lowercase copy of the second id; identifiers match only with exact case, so it falls back to
  // the first instance.
  for (char& c : lowerSecond) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    const char* name;
    std::optional<std::string> identifier;
    const char* shown;
  };
  // Each case checks both timeline and snapshot: an identifier that is absent, empty or not an
  // exact stored match shows the first stored instance.
  for (const Case& c :
       {Case{"unconfigured", std::nullopt, "First"}, Case{"exact", kSecondId, "Second"},
        Case{"wrong letter case", lowerSecond, "First"},
        Case{"deleted instance", "C3C3C3C3-0000-4000-8000-00000000000C", "First"},
        Case{"empty identifier", "", "First"}}) {
    const Timeline t = timeline(configuredFor(c.identifier));
    ASSERT_EQ(t.entries.size(), 1u) << c.name;
    EXPECT_EQ(t.entries[0].instanceName, c.shown) << c.name;
    EXPECT_EQ(snapshot(configuredFor(c.identifier)).instanceName, c.shown) << c.name;
  }
  // An intent whose instance has no identifier at all.
  ToggleProtectionWidgetIntent noIdentifier;
  noIdentifier.setInstance(WidgetInstance(std::nullopt, "Second"));
  // The display name "Second" is not used without an identifier.
  EXPECT_EQ(timeline(noIdentifier).entries.at(0).instanceName, "First");
}

TEST_F(ToggleProviderTest, RecommendsEachStoredInstanceInStoreOrder) {
  // Nothing stored, nothing recommended.
  EXPECT_TRUE(provider.recommendations().empty());
  storeTwoSandboxInstances();
  const auto recommendations = provider.recommendations();
  ASSERT_EQ(recommendations.size(), 2u);
  EXPECT_EQ(recommendations[0].description, "First");
  // Each recommendation's intent names the stored id and name, in store order.
  EXPECT_EQ(recommendations[0].intent.instance(), WidgetInstance(kFirstId, "First"));
  EXPECT_EQ(recommendations[1].description, "Second");
  EXPECT_EQ(recommendations[1].intent.instance(), WidgetInstance(kSecondId, "Second"));
  // Recommendations come from storage alone, with no request.
  EXPECT_EQ(sandbox().requests().size(), 0u);
}

}  // namespace
