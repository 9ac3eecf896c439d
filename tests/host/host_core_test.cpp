/*
 * Tests HostCore by calling its event methods with explicit dates and checking the actions each
 * returns (timeline requests, deadlines set and cleared, warnings, publishes), along with its
 * snapshots, deadlines, counters and idle state. A placement shows its placeholder and is asked
 * for a timeline; only an answer carrying that request's generation is shown. It is asked again
 * when its reload, a reload of all or a changed configuration comes. Answers older than the newest
 * request are dropped, and a call past its time-out still holds back a second call until it ends
 * or is forgotten. The fixture's 60-second reload budget and 10-second provider time-out give most
 * expected dates.
 */
#include "host/host_core.hpp"

#include <gtest/gtest.h>

#include <map>

#include "host/schedule.hpp"
#include "host/test_widget.hpp"

// The host's decisions, driven with explicit times: no timers, no threads.
namespace quib::host {
namespace {

using namespace std::chrono_literals;
using core::Deadline;
using platform::Date;
using platform::view::WidgetFamily;
using platform::widgetkit::AnyEntry;
using platform::widgetkit::AnyTimeline;
using platform::widgetkit::TimelineReloadPolicy;

// A fixed start; every expected date is written as t0.addingSeconds(n), so no test depends on the
// clock.
const Date t0{800'000'000};

// The text goes both into the JSON, where shownText() reads it back, and into the view, so a test
// can tell which entry is shown.
AnyEntry entry(Date date, const std::string& text) {
  AnyEntry e;
  e.date = date;
  e.json = boost::json::object{{"text", text}};
  e.makeView = [text](const platform::view::Environment&) {
    return platform::view::verbatim(text);
  };
  return e;
}

AnyTimeline timeline(std::vector<AnyEntry> entries,
                     TimelineReloadPolicy policy = TimelineReloadPolicy::atEnd()) {
  return {std::move(entries), policy};
}

// Copies out, in their order, the actions holding alternative A of the action variant; the tests
// compare these lists whole.
template <class A>
std::vector<A> only(const HostActions& actions) {
  std::vector<A> out;
  for (const auto& a : actions) {
    if (const auto* x = std::get_if<A>(&a)) out.push_back(*x);
  }
  return out;
}

bool publishes(const HostActions& actions) {
  return !only<core::PublishChange>(actions).empty();
}

// An empty string means no entry is shown, as with a placement that has a problem or whose
// placeholder failed.
std::string shownText(const PlacementSnapshot& s) {
  return s.entry ? std::string(s.entry->json.as_object().at("text").as_string()) : "";
}

// The defaults give a placement the test bundle can serve: TestWidget in accessoryRectangular with
// a default TestIntent stored.
Placement placement(const std::string& id, WidgetFamily family = WidgetFamily::accessoryRectangular,
                    const std::string& kind = "TestWidget") {
  return {id, kind, family, testing::TestIntent().archivedData()};
}

class HostCoreTest : public ::testing::Test {
 protected:
  HostCoreTest() {
    // With these, the next attempt comes 60 s after the last request and a call times out 10 s
    // after it is sent, e.g. a request at t0+1 times out at t0+11 and its next reload is at t0+61.
    options.minReloadInterval = 60;
    options.providerTimeout = 10s;
  }

  WidgetSet set() {
    // A fresh set for each core, built around the fixture's shared script, so flags a test sets on
    // the script first, like placeholderFails, take effect.
    return WidgetSet::from(testing::TestBundle(script), std::make_shared<testing::TestExtension>());
  }

  // Places one widget at t0 and returns its request.
  core::RequestTimeline placeOne(HostCore& core, const std::string& id = "A") {
    const auto actions = core.placementsChanged({placement(id)}, t0);
    const auto requests = only<core::RequestTimeline>(actions);
    EXPECT_EQ(requests.size(), 1u);
    // at() throws when no request came, so the test fails instead of reading past the end.
    return requests.at(0);
  }

  PlacementSnapshot snap(const HostCore& core, std::size_t i = 0) { return core.snapshot().at(i); }

  HostOptions options;
  std::shared_ptr<testing::Script> script = std::make_shared<testing::Script>();
};

// Placements of one widget and family share the placeholder they show; one
// that cannot be made is told of for each placement, which shows nothing
// until its timeline comes but asks for it all the same.
TEST_F(HostCoreTest, EveryPlacementShowsItsWidgetsPlaceholderOrIsToldItHasNone) {
  // Runs once with the placeholder working and once with it failing; A and B share a family and C
  // uses another, and each of the three is asked, and warned about, for itself.
  for (const bool fails : {false, true}) {
    script->placeholderFails = fails;
    HostCore core(set(), options);
    const auto actions = core.placementsChanged(
        {placement("A"), placement("B"), placement("C", WidgetFamily::accessoryInline)}, t0);
    EXPECT_EQ(only<core::RequestTimeline>(actions).size(), 3u) << fails;
    EXPECT_EQ(only<core::Warn>(actions).size(), fails ? 3u : 0u);
    for (std::size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(snap(core, i).isPlaceholder, !fails) << i;
      EXPECT_EQ(shownText(snap(core, i)), fails ? "" : "placeholder") << i;
    }
  }
}

TEST_F(HostCoreTest, APlacementShowsItsPlaceholderAsksItsProviderAndShowsTheAnswer) {
  HostCore core(set(), options);
  const auto actions = core.placementsChanged({placement("A")}, t0);
  const auto requests = only<core::RequestTimeline>(actions);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].id, "A");
  ASSERT_TRUE(requests[0].provider);
  ASSERT_TRUE(requests[0].configuration);
  EXPECT_EQ(requests[0].context.family, WidgetFamily::accessoryRectangular);
  // The provider time-out puts the end of the wait at t0+10.
  EXPECT_EQ(only<core::SetDeadline>(actions),
            (std::vector<core::SetDeadline>{{Deadline::timeout, "A", t0.addingSeconds(10)}}));
  EXPECT_TRUE(publishes(actions));

  auto s = snap(core);
  EXPECT_TRUE(s.isPlaceholder);
  EXPECT_EQ(shownText(s), "placeholder");
  EXPECT_TRUE(s.loading);
  EXPECT_FALSE(core.idle());

  const auto arrived =
      core.timelineArrived("A", requests[0].generation, timeline({entry(t0, "now")}), t0);
  EXPECT_TRUE(publishes(arrived));
  // The answer ends the wait and the budget places the next reload.
  EXPECT_EQ(only<core::ClearDeadline>(arrived),
            (std::vector<core::ClearDeadline>{{Deadline::timeout, "A"}}));
  // The only entry is dated t0, so an at-end policy would ask again at once; the 60-second budget
  // moves that to t0+60.
  EXPECT_EQ(only<core::SetDeadline>(arrived),
            (std::vector<core::SetDeadline>{{Deadline::reload, "A", t0.addingSeconds(60)}}));
  s = snap(core);
  EXPECT_EQ(shownText(s), "now");
  EXPECT_FALSE(s.isPlaceholder);
  EXPECT_FALSE(s.loading);
  EXPECT_EQ(s.nextReload, t0.addingSeconds(60));
  EXPECT_TRUE(core.idle());
  // Comparing the whole struct also checks that every other counter is still zero.
  EXPECT_EQ(core.counters(), (HostCounters{.timelineRequests = 1, .timelinesReceived = 1}));
}

TEST_F(HostCoreTest, TheTimeMovesTheEntryShownAndBringsTheScheduledReload) {
  HostCore core(set(), options);
  const auto request = placeOne(core);
  core.timelineArrived("A", request.generation,
                       timeline({entry(t0, "paused"), entry(t0.addingSeconds(30), "resumed")},
                                TimelineReloadPolicy::after(t0.addingSeconds(30))),
                       t0);
  // The redraw is due when the second entry's date comes.
  EXPECT_EQ(core.deadline(Deadline::redraw, "A"), t0.addingSeconds(30));
  // The pause ends at 30 s, but the budget holds the reload until 60 s.
  EXPECT_EQ(core.deadline(Deadline::reload, "A"), t0.addingSeconds(60));

  // Just before 30 s nothing is due, so there is no action at all.
  EXPECT_TRUE(core.timeIs(t0.addingSeconds(29.9)).empty());
  EXPECT_EQ(shownText(snap(core)), "paused");

  auto actions = core.timeIs(t0.addingSeconds(30));
  EXPECT_TRUE(publishes(actions));
  EXPECT_TRUE(only<core::RequestTimeline>(actions).empty());
  EXPECT_EQ(shownText(snap(core)), "resumed");
  EXPECT_FALSE(core.deadline(Deadline::redraw, "A"));

  actions = core.timeIs(t0.addingSeconds(60));
  const auto requests = only<core::RequestTimeline>(actions);
  ASSERT_EQ(requests.size(), 1u);
  // The new request carries a higher generation, so an answer to the first one can be told apart
  // from it.
  EXPECT_GT(requests[0].generation, request.generation);
  EXPECT_TRUE(snap(core).loading);
  EXPECT_FALSE(core.deadline(Deadline::reload, "A"));
  // The request went out at 60 s, so its time-out falls at 60 + 10 = 70.
  EXPECT_EQ(core.deadline(Deadline::timeout, "A"), t0.addingSeconds(70));
}

TEST_F(HostCoreTest, AProviderThatNeverAnswersKeepsWhatWasShownAndItsLateAnswerStillCounts) {
  HostCore core(set(), options);
  auto first = placeOne(core);
  core.timelineArrived("A", first.generation, timeline({entry(t0, "first")}), t0);
  // The reload at t0+1 sends the second request, whose time-out falls at t0+11.
  auto actions = core.reloadAll(t0.addingSeconds(1));
  const auto second = only<core::RequestTimeline>(actions).at(0);

  EXPECT_TRUE(core.timeIs(t0.addingSeconds(10.9)).empty());
  actions = core.timeIs(t0.addingSeconds(11));
  const auto warnings = only<core::Warn>(actions);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("showing what was there"), std::string::npos);
  EXPECT_TRUE(publishes(actions));
  auto s = snap(core);
  EXPECT_EQ(shownText(s), "first");
  EXPECT_FALSE(s.loading);
  EXPECT_TRUE(core.idle());
  // The budget brings the next attempt, a minute after the last.
  EXPECT_EQ(s.nextReload, t0.addingSeconds(61));
  EXPECT_EQ(core.counters().timeouts, 1u);

  // Given up on, but still the newest request: its answer is shown.
  core.timelineArrived("A", second.generation, timeline({entry(t0, "late")}), t0.addingSeconds(20));
  EXPECT_EQ(shownText(snap(core)), "late");
  EXPECT_EQ(core.counters().timelinesReceived, 2u);
}

TEST_F(HostCoreTest, ReloadsAskedForWhileACallIsInFlightWaitForItAndGoOutOnce) {
  HostCore core(set(), options);
  const auto held = placeOne(core);
  // Five reloads at 1 to 5 s while the first call is out: each counts as deferred and as a
  // reload-all run, and none sends a request.
  for (int i = 1; i <= 5; ++i) {
    const auto actions = core.reloadAll(t0.addingSeconds(i));
    EXPECT_TRUE(only<core::RequestTimeline>(actions).empty()) << i;
  }
  EXPECT_EQ(core.counters().deferredRequests, 5u);
  EXPECT_EQ(core.counters().reloadAllRuns, 5u);
  EXPECT_TRUE(snap(core).loading);

  // The held answer predates the reloads: dropped, and one fresh call goes out.
  auto actions = core.timelineArrived("A", held.generation, timeline({entry(t0, "stale")}),
                                      t0.addingSeconds(6));
  const auto fresh = only<core::RequestTimeline>(actions);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_FALSE(publishes(actions));
  EXPECT_EQ(shownText(snap(core)), "placeholder");
  EXPECT_TRUE(snap(core).loading);
  // The fresh call went out at 6 s, so it times out at 6 + 10 = 16.
  EXPECT_EQ(core.deadline(Deadline::timeout, "A"), t0.addingSeconds(16));

  core.timelineArrived("A", fresh[0].generation, timeline({entry(t0, "fresh")}),
                       t0.addingSeconds(7));
  EXPECT_EQ(shownText(snap(core)), "fresh");
  EXPECT_TRUE(core.idle());
  EXPECT_EQ(core.counters().timelineRequests, 2u);
  // The dropped stale answer is not counted as received.
  EXPECT_EQ(core.counters().timelinesReceived, 1u);
}

TEST_F(HostCoreTest, ACallGivenUpOnStillCountsUntilItEnds) {
  // A server that holds answers back past the time-out: no second call starts
  // beside the held one, however many reloads are asked for.
  HostCore core(set(), options);
  const auto held = placeOne(core);
  core.reloadAll(t0.addingSeconds(1));
  // The time-out from placing at t0 runs out at 10 s; the reload asked for at 1 s still waits
  // behind the held call.
  auto actions = core.timeIs(t0.addingSeconds(10));
  EXPECT_TRUE(only<core::RequestTimeline>(actions).empty());
  EXPECT_EQ(only<core::Warn>(actions).size(), 1u);
  EXPECT_FALSE(snap(core).loading);
  EXPECT_TRUE(core.idle());
  // Reloads at 11, 16, 21 and 26 s neither send a request nor show loading, and the request count
  // stays at one.
  for (int i = 11; i <= 30; i += 5) {
    EXPECT_TRUE(only<core::RequestTimeline>(core.reloadAll(t0.addingSeconds(i))).empty()) << i;
    EXPECT_FALSE(snap(core).loading) << i;
  }
  EXPECT_EQ(core.counters().timelineRequests, 1u);

  // It ends: older than the reloads asked for, so one fresh call goes out.
  actions = core.timelineArrived("A", held.generation, timeline({entry(t0, "held")}),
                                 t0.addingSeconds(35));
  const auto fresh = only<core::RequestTimeline>(actions);
  ASSERT_EQ(fresh.size(), 1u);
  EXPECT_TRUE(snap(core).loading);
  // The fresh call left at 35 s, so it times out at 45.
  EXPECT_EQ(core.deadline(Deadline::timeout, "A"), t0.addingSeconds(45));
  core.timelineArrived("A", fresh[0].generation, timeline({entry(t0, "fresh")}),
                       t0.addingSeconds(36));
  EXPECT_EQ(shownText(snap(core)), "fresh");
  EXPECT_EQ(core.counters().timelineRequests, 2u);
  EXPECT_EQ(core.counters().timeouts, 1u);
}

TEST_F(HostCoreTest, ACallGivenUpOnThatNeverEndsIsForgottenAfterFourTimeOuts) {
  HostCore core(set(), options);
  const auto lost = placeOne(core);
  core.timeIs(t0.addingSeconds(10));
  core.reloadAll(t0.addingSeconds(11));
  // t0+50 is four 10-second time-outs past the one that ran out at t0+10; until then the deferred
  // reload waits.
  EXPECT_EQ(core.deadline(Deadline::timeout, "A"), t0.addingSeconds(50));
  EXPECT_TRUE(only<core::RequestTimeline>(core.timeIs(t0.addingSeconds(49.9))).empty());
  // At 50 s the lost call is forgotten and the waiting reload goes out.
  auto next = only<core::RequestTimeline>(core.timeIs(t0.addingSeconds(50)));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(snap(core).loading);

  // Its answer, should it come after all, is older than the call now out.
  EXPECT_TRUE(core.timelineArrived("A", lost.generation, timeline({entry(t0, "lost")}),
                                   t0.addingSeconds(51))
                  .empty());
  core.timelineArrived("A", next[0].generation, timeline({entry(t0, "now")}), t0.addingSeconds(52));
  EXPECT_EQ(shownText(snap(core)), "now");
  // Only the answer to the newest call counts; the lost one was dropped.
  EXPECT_EQ(core.counters().timelinesReceived, 1u);
}

TEST_F(HostCoreTest, AFailedCallGivenUpOnLetsTheWaitingReloadGo) {
  HostCore core(set(), options);
  const auto failing = placeOne(core);
  core.timeIs(t0.addingSeconds(10));
  core.reloadAll(t0.addingSeconds(11));
  // A failure ends the held call as an answer would, so the reload deferred at 11 s goes out at
  // 12.
  const auto actions =
      core.providerFailed("A", failing.generation, "server went away", t0.addingSeconds(12));
  ASSERT_EQ(only<core::RequestTimeline>(actions).size(), 1u);
  EXPECT_TRUE(snap(core).loading);
}

TEST_F(HostCoreTest, AProviderThatThrowsKeepsThePlaceholderAndWaitsForTheBudget) {
  HostCore core(set(), options);
  const auto request = placeOne(core);
  const auto actions = core.providerFailed("A", request.generation, "provider broke", t0);
  const auto warnings = only<core::Warn>(actions);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_NE(warnings[0].text.find("provider broke"), std::string::npos);
  const auto s = snap(core);
  EXPECT_TRUE(s.isPlaceholder);
  EXPECT_FALSE(s.loading);
  EXPECT_TRUE(core.idle());
  // The failure ends the call, so its time-out goes, and the next attempt waits for the budget: t0
  // + 60.
  EXPECT_FALSE(core.deadline(Deadline::timeout, "A"));
  EXPECT_EQ(core.deadline(Deadline::reload, "A"), t0.addingSeconds(60));
}

TEST_F(HostCoreTest, ASecondCompletionIsCountedAndWarnedAbout) {
  HostCore core(set(), options);
  placeOne(core);
  // A repeated completion for A yields one warning with this wording and raises its counter.
  const auto actions = core.completionRepeated("A");
  ASSERT_EQ(only<core::Warn>(actions).size(), 1u);
  EXPECT_NE(only<core::Warn>(actions)[0].text.find("was called again; ignored"), std::string::npos);
  EXPECT_EQ(core.counters().repeatedCompletions, 1u);
}

TEST_F(HostCoreTest, PlacementsThatComeGoOrChange) {
  HostCore core(set(), options);
  const auto a = placeOne(core, "A");
  // Adding B beside A asks only B; A's call is still out and is left alone.
  auto actions = core.placementsChanged({placement("A"), placement("B")}, t0.addingSeconds(1));
  ASSERT_EQ(only<core::RequestTimeline>(actions).size(), 1u);
  EXPECT_EQ(only<core::RequestTimeline>(actions)[0].id, "B");
  EXPECT_TRUE(publishes(actions));

  // The same list again changes nothing.
  EXPECT_TRUE(
      core.placementsChanged({placement("A"), placement("B")}, t0.addingSeconds(2)).empty());

  // A removed placement still loading takes its timers along and leaves the host idle.
  actions = core.placementsChanged({placement("A")}, t0.addingSeconds(3));
  // Only B is cleared: A stays, and B had no reload or redraw deadline yet, only its time-out.
  EXPECT_EQ(only<core::ClearDeadline>(actions),
            (std::vector<core::ClearDeadline>{{Deadline::timeout, "B"}}));
  EXPECT_TRUE(publishes(actions));
  core.timelineArrived("A", a.generation, timeline({entry(t0, "A")}), t0.addingSeconds(4));
  EXPECT_TRUE(core.idle());

  // A new configuration under the same id asks again; the old request's
  // answer no longer passes for it.
  auto changed = placement("A", WidgetFamily::accessoryInline);
  // The same id with another family counts as a new configuration.
  actions = core.placementsChanged({changed}, t0.addingSeconds(5));
  const auto again = only<core::RequestTimeline>(actions);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].context.family, WidgetFamily::accessoryInline);
  // A's old generation no longer matches, so the answer yields no actions and the placeholder
  // stays.
  EXPECT_TRUE(
      core.timelineArrived("A", a.generation, timeline({entry(t0, "old")}), t0.addingSeconds(6))
          .empty());
  EXPECT_TRUE(snap(core).isPlaceholder);
  EXPECT_FALSE(core.deadline(Deadline::reload, "A"));  // the old one's reload went with it

  // Emptying the list still returns actions, as A had a request out and deadlines to drop.
  EXPECT_TRUE(core.placementsChanged({}, t0.addingSeconds(7)).size() > 0);
  EXPECT_TRUE(core.snapshot().empty());
  EXPECT_TRUE(core.idle());
  // Answers and deadlines for placements that are gone do nothing.
  EXPECT_TRUE(
      core.timelineArrived("A", again[0].generation, timeline({}), t0.addingSeconds(8)).empty());
  EXPECT_TRUE(core.deadlineDue(Deadline::reload, "A", t0.addingSeconds(8)).empty());
  // An empty id names no placement either, so a reload deadline due for it does nothing.
  EXPECT_TRUE(core.deadlineDue(Deadline::reload, "", t0.addingSeconds(8)).empty());
}

TEST_F(HostCoreTest, APlacementItCannotServeSaysWhyAndIsNeverAsked) {
  auto badConfiguration = placement("C");
  badConfiguration.configuration = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74};  // "bplist", cut short
  auto otherIntent = placement("D");
  otherIntent.configuration = testing::OtherIntent().archivedData();
  // Each case gets its own core; `problem` holds the exact text the snapshot must show.
  const struct {
    Placement placement;
    std::string problem;
  } cases[] = {
      {placement("A", WidgetFamily::accessoryRectangular, "GoneWidget"),
       "no widget of kind \"GoneWidget\" in this bundle"},
      {placement("B", WidgetFamily::systemSmall), "\"TestWidget\" does not support systemSmall"},
      {badConfiguration, "the stored configuration is not a TestIntent"},
      {otherIntent, "the stored configuration is not a TestIntent"},
  };
  for (const auto& c : cases) {
    HostCore core(set(), options);
    const auto actions = core.placementsChanged({c.placement}, t0);
    EXPECT_TRUE(only<core::RequestTimeline>(actions).empty()) << c.problem;
    const auto s = snap(core);
    EXPECT_EQ(s.problem, c.problem);
    EXPECT_FALSE(s.entry);
    EXPECT_TRUE(core.idle());
    // Nor by a reload of all.
    EXPECT_TRUE(only<core::RequestTimeline>(core.reloadAll(t0)).empty());
  }
}

TEST_F(HostCoreTest, EachPlacementIsAskedWithItsOwnConfiguration) {
  // Placements with the same stored settings may share one decoding; each
  // must still be asked with the settings it stored, and unreadable ones
  // stay unreadable however often they come.
  auto choosing = [](const std::string& id, const std::string& choice) {
    // Builds a placement whose stored TestIntent has a choice made from `choice`; that choice's
    // identifier reads back as `choice`.
    testing::TestIntent intent;
    intent.setChoice(testing::TestChoice(choice, choice));
    auto p = placement(id);
    p.configuration = intent.archivedData();
    return p;
  };
  auto garbage = placement("D");
  garbage.configuration = {0x62, 0x70, 0x6c, 0x69, 0x73, 0x74};
  // E stores the very same bytes as D, so a shared decoding must still reject both.
  auto garbageAgain = garbage;
  garbageAgain.id = "E";
  auto other = placement("F");
  other.configuration = testing::OtherIntent().archivedData();
  auto otherWidget = choosing("H", "x");
  // H's settings can be read, but its kind is unknown, so it is never asked.
  otherWidget.kind = "GoneWidget";
  HostCore core(set(), options);
  const auto actions = core.placementsChanged(
      {choosing("A", "x"), choosing("B", "x"), choosing("C", "y"), garbage, garbageAgain, other,
       choosing("G", "x"), otherWidget, choosing("I", "")},
      t0);
  std::map<std::string, std::string> asked;
  for (const auto& r : only<core::RequestTimeline>(actions)) {
    const auto* intent = dynamic_cast<const testing::TestIntent*>(r.configuration.get());
    ASSERT_TRUE(intent) << r.id;
    const auto choice = intent->choice();
    // "(none)" marks a request with no choice or no identifier, so I, whose identifier is empty,
    // must read as "".
    asked[r.id] = choice && choice->identifier() ? *choice->identifier() : "(none)";
  }
  // Exactly the five readable placements are asked, each with its own choice, even though A, B and
  // G store equal settings.
  EXPECT_EQ(asked, (std::map<std::string, std::string>{
                       {"A", "x"}, {"B", "x"}, {"C", "y"}, {"G", "x"}, {"I", ""}}));
  const auto snapshot = core.snapshot();
  ASSERT_EQ(snapshot.size(), 9u);
  // Snapshots follow the list's order: 3, 4 and 5 are D, E and F, and 7 is H.
  for (const std::size_t i : {3, 4, 5}) {
    EXPECT_EQ(snapshot[i].problem, "the stored configuration is not a TestIntent") << i;
  }
  EXPECT_EQ(snapshot[7].problem, "no widget of kind \"GoneWidget\" in this bundle");

  // A later list with A's settings changed asks A with its new ones.
  const auto later = only<core::RequestTimeline>(core.placementsChanged(
      {choosing("A", "y"), choosing("B", "x"), choosing("C", "y"), garbage, garbageAgain, other,
       choosing("G", "x"), otherWidget, choosing("I", "")},
      t0.addingSeconds(1)));
  // Only A's settings changed, so only A is asked again.
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later[0].id, "A");
  const auto* intent = dynamic_cast<const testing::TestIntent*>(later[0].configuration.get());
  ASSERT_TRUE(intent && intent->choice());
  EXPECT_EQ(intent->choice()->identifier(), "y");
}

TEST_F(HostCoreTest, SnapshotsShareTheTimelineAndKeepWhatTheyShowedAfterAReload) {
  HostCore core(set(), options);
  const auto request = placeOne(core);
  core.timelineArrived("A", request.generation,
                       timeline({entry(t0, "first"), entry(t0.addingSeconds(30), "later")}), t0);
  const auto before = snap(core);
  const auto again = snap(core);
  ASSERT_TRUE(before.timeline.has_value());
  // Two looks share one timeline and its entries, not copies of them.
  EXPECT_EQ(&*before.timeline, &*again.timeline);
  // The shown entry's JSON is the same object as the timeline's first entry, not a copy.
  EXPECT_EQ(&before.entry->json.value(), &before.timeline->entries[0].json.value());

  // A reload and its answer replace what the host holds; the earlier look
  // still shows what it showed.
  const auto reload = only<core::RequestTimeline>(core.reloadAll(t0.addingSeconds(1)));
  ASSERT_EQ(reload.size(), 1u);
  core.timelineArrived("A", reload[0].generation, timeline({entry(t0, "new")}),
                       t0.addingSeconds(1));
  EXPECT_EQ(shownText(snap(core)), "new");
  // The earlier snapshot still holds the whole old timeline, its second entry included.
  EXPECT_EQ(shownText(before), "first");
  ASSERT_EQ(before.timeline->entries.size(), 2u);
  EXPECT_EQ(before.timeline->entries[1].json.as_object().at("text").as_string(), "later");
  // A default snapshot has no timeline, and value() on it throws.
  EXPECT_THROW((void)PlacementSnapshot().timeline.value(), std::bad_optional_access);
}

TEST_F(HostCoreTest, DelayedReloadsOfAllComeDueTogether) {
  HostCore core(set(), options);
  const auto request = placeOne(core);
  core.timelineArrived("A", request.generation, timeline({entry(t0, "now")}), t0);

  // Three delayed reloads: the earliest, at 100 s, is the one due, and the two at 100 s merge.
  core.reloadAllAt(t0.addingSeconds(120), t0);
  core.reloadAllAt(t0.addingSeconds(100), t0);
  core.reloadAllAt(t0.addingSeconds(100), t0);
  EXPECT_EQ(core.deadline(Deadline::reloadAll, ""), t0.addingSeconds(100));

  // The scheduled reload at 60 s comes first and is answered.
  auto actions = core.timeIs(t0.addingSeconds(60));
  core.timelineArrived("A", only<core::RequestTimeline>(actions).at(0).generation,
                       timeline({entry(t0, "now")}), t0.addingSeconds(60));
  // The scheduled reload at 60 s is not a reload of all, so that count stays zero.
  EXPECT_EQ(core.counters().reloadAllRuns, 0u);

  actions = core.timeIs(t0.addingSeconds(100));
  EXPECT_EQ(core.counters().reloadAllRuns, 1u);  // the two at 100 s as one
  ASSERT_EQ(only<core::RequestTimeline>(actions).size(), 1u);
  EXPECT_FALSE(snap(core).timeline);  // dropped until the new one comes
  // The later reload of all, at 120 s, stays pending after the one at 100 s has run.
  EXPECT_EQ(core.deadline(Deadline::reloadAll, ""), t0.addingSeconds(120));

  // A date that has passed runs at once.
  actions = core.reloadAllAt(t0, t0.addingSeconds(101));
  EXPECT_EQ(core.counters().reloadAllRuns, 2u);
  EXPECT_TRUE(publishes(actions));
}

TEST_F(HostCoreTest, ServerDatesFarOffOrAtOnceNeitherOverflowNorSpin) {
  // With no budget, the reload follows the policy exactly.
  options.minReloadInterval = 0;
  HostCore core(set(), options);
  auto request = placeOne(core);
  // A policy centuries away is asked again within a year.
  core.timelineArrived(
      "A", request.generation,
      timeline({entry(Date{1e300}, "far")}, TimelineReloadPolicy::after(Date{1e300})), t0);
  // A date 1e300 seconds out is capped at kLongestReloadDelay past the arrival, while the redraw
  // keeps the far date as given.
  EXPECT_EQ(core.deadline(Deadline::reload, "A"), t0.addingSeconds(kLongestReloadDelay));
  EXPECT_EQ(core.deadline(Deadline::redraw, "A"), Date{1e300});
  EXPECT_EQ(shownText(snap(core)), "far");  // the first entry until its date comes

  // With no budget, a timeline that has ended asks at once; each step of the
  // clock sends one request, never a burst.
  request = only<core::RequestTimeline>(core.reloadAll(t0)).at(0);
  // An empty timeline has ended at once, so its reload is due at t0 itself.
  core.timelineArrived("A", request.generation, timeline({}), t0);
  EXPECT_EQ(core.deadline(Deadline::reload, "A"), t0);
  const auto actions = core.timeIs(t0);
  // At t0 exactly one request goes out and the placement is loading.
  EXPECT_EQ(only<core::RequestTimeline>(actions).size(), 1u);
  EXPECT_TRUE(snap(core).loading);
}

TEST_F(HostCoreTest, AfterStopNothingMoreIsAsked) {
  HostCore core(set(), options);
  placeOne(core);
  core.reloadAllAt(t0.addingSeconds(100), t0);
  const auto actions = core.stop();
  EXPECT_EQ(only<core::ClearDeadline>(actions).size(), 2u);  // the time-out and the delayed reload
  EXPECT_TRUE(core.stopped());
  // After stop, every event returns no actions, and a second stop has nothing left to clear.
  EXPECT_TRUE(core.reloadAll(t0).empty());
  EXPECT_TRUE(core.timeIs(t0.addingSeconds(1000)).empty());
  EXPECT_TRUE(core.placementsChanged({placement("B")}, t0).empty());
  EXPECT_TRUE(core.timelineArrived("A", 1, timeline({entry(t0, "x")}), t0).empty());
  EXPECT_TRUE(core.stop().empty());
}

}  // namespace
}  // namespace quib::host
