/*
 * Tests how hostStateFrom reads each server's protection from toggle-widget placements. It also
 * tests encodeHostState and decodeHostState, the inputs the decoder refuses, and which notices
 * noticesBetween produces. Placements wrap typed entries the way the widget kit erases them
 * (placed, toggle), or carry raw JSON only (byHand). forServer builds an entry in one of four
 * shown states. stateOf fixes the instance list and reports a certificate refusal only for Office.
 */
#include "desktop/protection_state.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <functional>
#include <memory>

#include "desktop/notices.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/dashboard/entry.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace quib::desktop {
namespace {

using platform::Date;

// Dereferences the parse result, so id must be valid UUID text, as the constants below are.
server::QUIB_Instance instance(const char* id, const char* name) {
  server::QUIB_Instance i;
  i.id = *platform::Uuid::parse(id);
  i.name = name;
  return i;
}

const char* kHome = "11111111-1111-1111-1111-111111111111";
const char* kOffice = "22222222-2222-2222-2222-222222222222";
// This order is the "store order" of results. Its first entry, Home, is the server an entry
// without configuration resolves to.
const std::vector<server::QUIB_Instance> kInstances = {instance(kHome, "Home"),
                                                       instance(kOffice, "Office")};

using widgets::toggle_protection::ToggleProtectionEntry;

// A placement of `kind` showing `entry` as the host holds it: erased by the
// provider's machinery, with a view maker beside it.
template <class Entry>
host::PlacementSnapshot placed(Entry entry, double date = 0, bool placeholder = false,
                               std::string kind = "ToggleProtectionWidget") {
  // The date is set on the entry before erasing, so tests can make one entry later than another.
  // The view maker returns an empty node; only the entry's data matters here.
  host::PlacementSnapshot p;
  p.placement.kind = std::move(kind);
  entry.date = Date{date};
  const auto content = std::make_shared<
      std::function<platform::view::Node(const Entry&, const platform::view::Environment&)>>(
      [](const Entry&, const platform::view::Environment&) { return platform::view::Node{}; });
  p.entry = platform::widgetkit::detail::eraseEntry(std::move(entry), content);
  p.isPlaceholder = placeholder;
  return p;
}

host::PlacementSnapshot toggle(ToggleProtectionEntry entry, double date = 0,
                               bool placeholder = false,
                               std::string kind = "ToggleProtectionWidget") {
  return placed(std::move(entry), date, placeholder, std::move(kind));
}

// In forServer, on and off set a status with protection enabled or disabled. Paused is off plus an
// end date. noStatus leaves the status out, which is read as unreachable.
enum class Shown { on, off, paused, noStatus };
constexpr Shown kOn = Shown::on;
constexpr Shown kOff = Shown::off;
constexpr Shown kPaused = Shown::paused;
constexpr Shown kNoStatus = Shown::noStatus;

server::GlobalStatus status(bool enabled) {
  server::GlobalStatus s;
  s.protectionEnabled = enabled;
  return s;
}

// The toggle widget's entry for the configured server `id` (none: not
// configured) in one of the states it shows.
ToggleProtectionEntry forServer(const char* id, Shown shown) {
  ToggleProtectionEntry e;
  if (id) {
    widgets::configuration::ToggleProtectionWidgetIntent intent;
    intent.setInstance(widgets::configuration::WidgetInstance(std::string(id), "x"));
    e.configuration = std::move(intent);
  }
  if (shown != Shown::noStatus) e.status = status(shown == Shown::on);
  // This end reads back as Date{600}: ten minutes after 2001-01-01T00:00:00Z is 600 s.
  if (shown == Shown::paused) e.disabledUntilDate = Date::parseIso8601("2001-01-01T00:10:00.000Z");
  return e;
}

ToggleProtectionEntry pausedUntil(const char* id, const char* until) {
  auto e = forServer(id, kOff);
  e.disabledUntilDate = Date::parseIso8601(until);
  return e;
}

// A stored configuration whose instance is not an object (read as none, so
// the first server) and a status saying protection is off.
ToggleProtectionEntry damagedConfiguration() {
  widgets::configuration::ToggleProtectionWidgetIntent intent;
  intent.setInteger("instance", 7);
  auto e = forServer(nullptr, kOff);
  e.configuration = std::move(intent);
  return e;
}

// A toggle placement whose entry was made by hand from JSON, with no typed
// entry behind it.
host::PlacementSnapshot byHand(const std::string& entryJson) {
  // Only the JSON is set, with no typed entry behind it; such a placement yields no reading even
  // when the JSON is well formed.
  host::PlacementSnapshot p;
  p.placement.kind = "ToggleProtectionWidget";
  platform::widgetkit::AnyEntry entry;
  entry.json = boost::json::parse(entryJson);
  p.entry = std::move(entry);
  return p;
}

HostState stateOf(const std::vector<host::PlacementSnapshot>& placements,
                  const HostState& previous = {}, Date now = Date{0}) {
  // The callback gives Office a refusal reason and Home none, so refusal handling can be seen per
  // server.
  return hostStateFrom(placements, kInstances, previous, now, [](const server::QUIB_Instance& i) {
    return i.name == "Office" ? std::optional<std::string>("refused") : std::nullopt;
  });
}

// "The later entry" case: at dates 5, 9 and 7 the paused entry at 9 wins, not the last one listed.
// In the mixed case, Home's entries are at 1 (off), 5 (no status) and 0 (off), so 5 gives
// unreachable. Office's are at 2 and 4, so paused wins. The 3333... id is in no instance and
// appears nowhere.
TEST(HostStateTest, ReadsWhatTheToggleWidgetsShow) {
  struct Case {
    const char* what;
    std::vector<host::PlacementSnapshot> placements;
    std::string expected;  // "name=state,..." in store order
  };
  const Case cases[] = {
      {"on", {toggle(forServer(kHome, kOn))}, "Home=enabled"},
      {"off without end", {toggle(forServer(kHome, kOff))}, "Home=disabled"},
      {"paused", {toggle(forServer(kHome, kPaused))}, "Home=paused"},
      {"no status", {toggle(forServer(kHome, kNoStatus))}, "Home=unreachable"},
      {"store order",
       {toggle(forServer(kOffice, kOn)), toggle(forServer(kHome, kOn))},
       "Home=enabled,Office=enabled"},
      {"placeholder left out", {toggle(forServer(kHome, kNoStatus), 0, true)}, ""},
      {"other widgets left out", {toggle(forServer(kHome, kOn), 0, false, "DashboardWidget")}, ""},
      {"no configuration: the first server, as the widget does",
       {toggle(forServer(nullptr, kOff))},
       "Home=disabled"},
      {"the later entry of one server counts",
       {toggle(forServer(kHome, kOn), 5), toggle(forServer(kHome, kPaused), 9),
        toggle(forServer(kHome, kOff), 7)},
       "Home=paused"},
      {"damaged entries are no state",
       {byHand(R"([1,2])"), toggle(damagedConfiguration())},
       "Home=disabled"},
      {"an entry made by hand from JSON is no reading",
       {byHand(R"({"configuration":{"instance":{"identifier":")" + std::string(kHome) +
               R"(","display":"x"}},"status":{"protectionEnabled":true}})")},
       ""},
      {"each placement resolves its own server, many of them to the same few",
       {toggle(forServer(nullptr, kOff), 1), toggle(forServer(kOffice, kOn), 2),
        toggle(forServer("33333333-3333-3333-3333-333333333333", kOn), 3),
        toggle(forServer(kOffice, kPaused), 4), toggle(forServer(nullptr, kNoStatus), 5),
        toggle(forServer(kHome, kOff), 0)},
       "Home=unreachable,Office=paused"},
      {"an entry of another widget's type is no reading",
       {placed(widgets::dashboard::SimpleEntry::sample(
           widgets::dashboard::SimpleEntry::placeholderSample()))},
       ""},
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& s : stateOf(c.placements).servers) {
      if (!got.empty()) got += ",";
      got += s.name + "=" + std::string(protectionName(s.protection));
    }
    EXPECT_EQ(got, c.expected) << c.what;
  }
}

// Home is paused until Date{600}. Seen first at 100, it gets since 100, and a reload at 160 with
// the same end keeps it. A pause ending at 00:20 (Date{1200}) differs, so it starts again at 170.
TEST(HostStateTest, APauseKeepsItsStartAcrossReloadsAndUnreachableSaysWhy) {
  const auto first = stateOf({toggle(forServer(kHome, kPaused))}, {}, Date{100});
  ASSERT_EQ(first.servers.size(), 1u);
  EXPECT_EQ(first.servers[0].until, Date{600});
  EXPECT_EQ(first.servers[0].since, Date{100});
  const auto again = stateOf({toggle(forServer(kHome, kPaused))}, first, Date{160});
  EXPECT_EQ(again.servers[0].since, Date{100});
  // A new pause starts again.
  const auto other =
      stateOf({toggle(pausedUntil(kHome, "2001-01-01T00:20:00Z"))}, first, Date{170});
  EXPECT_EQ(other.servers[0].since, Date{170});

  const auto lost =
      stateOf({toggle(forServer(kHome, kNoStatus)), toggle(forServer(kOffice, kNoStatus))});
  EXPECT_EQ(lost.servers[0].certificateRefusal, std::nullopt);
  EXPECT_EQ(lost.servers[1].certificateRefusal, "refused");
}

// The name has a newline, quote and escape; the refusal has a newline; until is fractional and
// since is negative. The encoded line must still hold no newline and decode to an equal state.
TEST(HostStateTest, TheLineRoundTripsAndHasNoLineBreak) {
  HostState state;
  state.servers.push_back(
      {kHome, "Home\n\"x\"\x1b[2J", Protection::paused, Date{600.5}, Date{-3}, std::nullopt});
  state.servers.push_back({kOffice, "Office", Protection::unreachable, {}, {}, "bad\ncert"});
  const auto line = encodeHostState(state);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(decodeHostState(line), state);
}

// Every line must throw invalid_argument. The cases are: empty or cut-off JSON, a non-object top
// level, servers not an array, and an entry missing id or with a non-string id. They also include
// a state spelled in capitals, until as text or overflowing (1e999), and a name one character over
// kMaxText. The last two are 10000 levels of nesting and kMaxServers + 1 servers.
TEST(HostStateTest, DecodingRefusesWhatIsNotAState) {
  const std::string many = [] {
    std::string s = R"({"servers":[)";
    // Counting from 0 through kMaxServers inclusive gives one server more than the limit.
    for (std::size_t i = 0; i <= kMaxServers; ++i) {
      s += std::string(i ? "," : "") + R"({"id":"a","name":"b","state":"enabled"})";
    }
    return s + "]}";
  }();
  const std::string lines[] = {
      "",
      "{",
      "[]",
      R"({"servers":{}})",
      R"({"servers":[1]})",
      R"({"servers":[{"name":"b","state":"enabled"}]})",
      R"({"servers":[{"id":7,"name":"b","state":"enabled"}]})",
      R"({"servers":[{"id":"a","name":"b","state":"ENABLED"}]})",
      R"({"servers":[{"id":"a","name":"b","state":"paused","until":"soon"}]})",
      R"({"servers":[{"id":"a","name":"b","state":"paused","until":1e999}]})",
      R"({"servers":[{"id":"a","name":")" + std::string(kMaxText + 1, 'n') +
          R"(","state":"enabled"}]})",
      std::string(10000, '[') + std::string(10000, ']'),
      many,
  };
  for (const auto& line : lines) {
    EXPECT_THROW(decodeHostState(line), std::invalid_argument) << line.substr(0, 60);
  }
}

// Rules traced by the cases: paused to enabled is "back on", but disabled to enabled is nothing.
// Losing a server says "unreachable", and unreachable to any other state says "reachable again". A
// refusal replaces "unreachable" with "certificate refused", once. First sight says only a
// refusal, and a server gone says nothing.
TEST(NoticesTest, OnePerChangeOfState) {
  auto server = [](const char* id, Protection p, std::optional<std::string> refusal = {}) {
    return ServerState{id, id == kHome ? "Home" : "Office", p, {}, {}, std::move(refusal)};
  };
  using P = Protection;
  struct Case {
    const char* what;
    std::vector<ServerState> before, after;
    std::vector<std::string> summaries;
  };
  const Case cases[] = {
      {"same state again", {server(kHome, P::paused)}, {server(kHome, P::paused)}, {}},
      {"pause over",
       {server(kHome, P::paused)},
       {server(kHome, P::enabled)},
       {"Home: protection is back on"}},
      {"switched on from off is no pause ending",
       {server(kHome, P::disabled)},
       {server(kHome, P::enabled)},
       {}},
      {"paused", {server(kHome, P::enabled)}, {server(kHome, P::paused)}, {}},
      {"lost",
       {server(kHome, P::enabled)},
       {server(kHome, P::unreachable)},
       {"Home is unreachable"}},
      {"found",
       {server(kHome, P::unreachable)},
       {server(kHome, P::paused)},
       {"Home is reachable again"}},
      {"certificate, once",
       {server(kHome, P::enabled)},
       {server(kHome, P::unreachable, "pinned certificate differs")},
       {"Home: certificate refused"}},
      {"certificate still refused",
       {server(kHome, P::unreachable, "x")},
       {server(kHome, P::unreachable, "x")},
       {}},
      {"first sight", {}, {server(kHome, P::unreachable), server(kOffice, P::enabled)}, {}},
      {"first sight of a refused certificate",
       {},
       {server(kOffice, P::unreachable, "x")},
       {"Office: certificate refused"}},
      {"gone", {server(kHome, P::paused)}, {}, {}},
      {"two at once",
       {server(kHome, P::paused), server(kOffice, P::unreachable)},
       {server(kHome, P::enabled), server(kOffice, P::enabled)},
       {"Home: protection is back on", "Office is reachable again"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> summaries;
    // Each braced vector builds a HostState, and only the summaries are compared, in order.
    for (const auto& n : noticesBetween({c.before}, {c.after})) summaries.push_back(n.summary);
    EXPECT_EQ(summaries, c.summaries) << c.what;
  }
}

}  // namespace
}  // namespace quib::desktop
