// What the event stream tells a page that already has the watch face.
#include "host/web/face_delta.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <functional>
#include <limits>

namespace quib::host::web {
namespace {

namespace json = boost::json;
using platform::Date;

// A fixed view time. Every nextReload in these tests is an offset from it, so the expected seconds
// are easy to work out.
constexpr double kNow = 800000000;

// Builds a placement whose object is the JSON of its id and html. By default it is not loading and
// reloads 300 s after kNow; passing nullopt leaves nextReload unset.
ShownPlacement shown(const std::string& id, const std::string& html, bool loading = false,
                     std::optional<double> nextIn = 300) {
  ShownPlacement p;
  p.id = id;
  p.object = json::serialize(json::object{{"id", id}, {"html", html}});
  p.loading = loading;
  if (nextIn) p.nextReload = Date{kNow + *nextIn};
  return p;
}

// Pairs the placements with the time the view was taken, kNow unless another time is given.
FaceView viewOf(std::vector<ShownPlacement> placements, double at = kNow) {
  return FaceView{Date{at}, std::move(placements)};
}

std::vector<ShownPlacement> three() {
  return {shown("a", "<b>a</b>"), shown("b", "<b>b</b>"), shown("c", "<b>c</b>")};
}

// Parses an event's data and flags text that is not a JSON object. It then returns an empty
// object, so the following at() calls fail as test errors instead of crashing.
json::object data(const FaceEvent& e) {
  boost::system::error_code ec;
  auto v = json::parse(e.data, ec);
  EXPECT_FALSE(ec) << e.data;
  EXPECT_TRUE(v.is_object()) << e.data;
  return v.is_object() ? v.as_object() : json::object{};
}

std::vector<std::string> names(const std::vector<FaceEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.name);
  return out;
}

// Each case starts from the same baseline of three placements shown at kNow. It then advances to
// the case's placements at kNow + 1 and compares the event names in order. The per-case check runs
// only when the names match, so it can index events safely.
TEST(FaceDeltaTest, SendsOnlyWhatChangedSinceThePageWasLastTold) {
  using Check = std::function<void(const std::vector<FaceEvent>&)>;
  struct Case {
    const char* name;
    std::function<std::vector<ShownPlacement>()> next;
    std::vector<std::string> events;
    Check check;
  };
  const std::vector<Case> cases = {
      {"nothing changed", three, {}, nullptr},
      {"one drawing",
       [] {
         auto v = three();
         v[1] = shown("b", "<b>B</b>");
         return v;
       },
       {"placement"},
       [](const auto& events) {
         const auto d = data(events[0]);
         EXPECT_EQ(d.at("index"), 1);
         EXPECT_EQ(d.at("placement").at("html"), "<b>B</b>");
         EXPECT_EQ(d.at("placement").at("loading"), false);
         EXPECT_EQ(d.at("placement").at("nextReload"), Date{kNow + 300}.iso8601().c_str());
         EXPECT_TRUE(d.contains("now"));
       }},
      {"only a timer's running text",
       [] {
         auto v = three();
         v[2] = shown("c", "<b>c 0:41</b>");
         // The key still holds the old drawing while the html shows the running timer. Because the
         // key is what stays the same, the test expects no event.
         v[2].key = json::serialize(json::object{{"id", "c"}, {"html", "<b>c</b>"}});
         return v;
       },
       {},
       nullptr},
      {"every placement starts loading",
       [] {
         auto v = three();
         for (auto& p : v) p.loading = true;
         return v;
       },
       {"progress"},
       [](const auto& events) {
         const auto d = data(events[0]);
         // Three loading bits, 111, are padded to one hex digit as 1110, which is "e".
         EXPECT_EQ(d.at("loading"), "e");
         EXPECT_FALSE(d.contains("nextReload"));
       }},
      {"every next reload moves",
       [] {
         auto v = three();
         v[0].nextReload = Date{kNow + 600.4};
         v[1].nextReload = std::nullopt;
         v[2].nextReload = Date{kNow + 59.6};
         return v;
       },
       {"progress"},
       [](const auto& events) {
         const auto d = data(events[0]);
         // Whole seconds after this view's time, a second after the first.
         EXPECT_EQ(json::serialize(d.at("nextReload")), "[599,null,59]");
         EXPECT_FALSE(d.contains("loading"));
       }},
      {"one next reload of three moves: only that one, by index",
       [] {
         auto v = three();
         v[2].nextReload = Date{kNow + 900};
         return v;
       },
       {"progress"},
       [](const auto& events) {
         // When only some reloads move, the test expects an object keyed by placement index rather
         // than a full array. Here 900 − 1 = 899.
         EXPECT_EQ(json::serialize(data(events[0]).at("nextReload")), R"({"2":899})");
       }},
      {"a drawing and the loading marks: the new one carries its own",
       [] {
         auto v = three();
         v[0] = shown("a", "<b>A</b>", true);
         v[1].loading = true;
         return v;
       },
       {"placement", "progress"},
       [](const auto& events) {
         EXPECT_EQ(data(events[0]).at("placement").at("loading"), true);
         // Bits 110 for a, b and c pad to 1100, which is "c". The progress event still sends the
         // mark of placement a, even though its new placement event already carries it.
         EXPECT_EQ(data(events[1]).at("loading"), "c");
       }},
      {"one removed",
       [] {
         auto v = three();
         v.erase(v.begin() + 1);
         return v;
       },
       {"removed"},
       [](const auto& events) { EXPECT_EQ(data(events[0]).at("id"), "b"); }},
      {"one added in the middle",
       [] {
         auto v = three();
         v.insert(v.begin() + 1, shown("d", "<b>d</b>"));
         return v;
       },
       {"placement"},
       [](const auto& events) {
         EXPECT_EQ(data(events[0]).at("index"), 1);
         EXPECT_EQ(data(events[0]).at("placement").at("id"), "d");
       }},
      {"placements in another order: everything anew",
       [] {
         auto v = three();
         std::swap(v[0], v[2]);
         return v;
       },
       {"state"},
       nullptr},
      {"the same id twice: everything anew",
       [] {
         auto v = three();
         v.push_back(shown("a", "<b>a</b>"));
         return v;
       },
       {"state"},
       nullptr},
      {"everything drawn anew: one state, not one event each",
       [] {
         auto v = three();
         for (auto& p : v) p = shown(p.id, "<i>new</i>");
         return v;
       },
       {"state"},
       [](const auto& events) {
         const auto d = data(events[0]);
         ASSERT_EQ(d.at("placements").as_array().size(), 3u);
         EXPECT_EQ(d.at("placements").at(2).at("html"), "<i>new</i>");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FaceDelta delta;
    // The baseline advance, whose events are ignored. It sets what the page is taken to hold.
    delta.advance(viewOf(three()));
    const auto events = delta.advance(viewOf(c.next(), kNow + 1));
    EXPECT_EQ(names(events), c.events);
    if (c.check && names(events) == c.events) c.check(events);
    // Told again with nothing new, it says nothing (a face it cannot address
    // by id goes whole each time).
    const auto again = delta.advance(viewOf(c.next(), kNow + 2));
    // Cases answered with "state" are skipped here, because per the comment above such a face is
    // sent whole again.
    if (c.events != std::vector<std::string>{"state"}) {
      EXPECT_THAT(again, ::testing::IsEmpty());
    }
  }
}

TEST(FaceDeltaTest, TheWholeFaceIsWhatThePageHoldsAfterTheChanges) {
  FaceDelta delta;
  // Before any advance, the full state already parses and holds no placements.
  EXPECT_EQ(data({"state", delta.fullState()}).at("placements").as_array().size(), 0u);
  auto v = three();
  v[0].loading = true;
  delta.advance(viewOf(v));
  // A timer that only ran on: the page keeps the drawing it has, and so does
  // the whole face sent to a page that connects now.
  auto later = three();
  later[0].loading = true;
  // Besides the timer text, this placement's nextReload becomes unset. The whole face below is
  // expected to show null for it while keeping the older html.
  later[1] = shown("b", "<b>b 0:12</b>", false, std::nullopt);
  later[1].key = json::serialize(json::object{{"id", "b"}, {"html", "<b>b</b>"}});
  delta.advance(viewOf(later, kNow + 5));
  const auto whole = data({"state", delta.fullState()});
  EXPECT_EQ(whole.at("now"), Date{kNow + 5}.iso8601().c_str());
  const auto& placements = whole.at("placements").as_array();
  ASSERT_EQ(placements.size(), 3u);
  EXPECT_EQ(placements.at(0).at("loading"), true);
  EXPECT_EQ(placements.at(1).at("html"), "<b>b</b>");
  EXPECT_EQ(placements.at(1).at("nextReload"), nullptr);
  EXPECT_EQ(placements.at(2).at("id"), "c");
  // Only requires fullStateSize() to be at least half the length of the text fullState() returns.
  EXPECT_GE(delta.fullStateSize(), delta.fullState().size() / 2);
}

TEST(FaceDeltaTest, LoadingMarksAreOneBitEachInPlacementOrder) {
  std::vector<ShownPlacement> v;
  for (int i = 0; i < 9; ++i) v.push_back(shown("p" + std::to_string(i), "x"));
  FaceDelta delta;
  delta.advance(viewOf(v));
  // Nine placements with marks at 0, 2, 3 and 8. That is four bits per hex digit, first placement
  // in the high bit, with the last digit padded with zeros: 1011 → b, 0000 → 0, 1000 → 8.
  for (const int i : {0, 2, 3, 8}) v[i].loading = true;
  const auto events = delta.advance(viewOf(v));
  ASSERT_EQ(names(events), std::vector<std::string>{"progress"});
  // 1011 0000 1(000)
  EXPECT_EQ(data(events[0]).at("loading"), "b08");
}

TEST(FaceDeltaTest, HostileIdsAndTimesStayOneLineOfValidJson) {
  // The id holds a quote, a closing brace, a newline, a script tag, U+2028 and a backslash. All of
  // these must survive JSON escaping and stay on one line.
  const std::string id = "\"}\n<script>alert(1)</script>\u2028\\";
  FaceDelta delta;
  auto v = three();
  v.push_back(shown(id, "x"));
  // NaN, a huge finite value and negative infinity go into the baseline. The later delta must not
  // carry them as numbers.
  v[0].nextReload = Date{std::numeric_limits<double>::quiet_NaN()};
  v[1].nextReload = Date{1e300};
  v[2].nextReload = Date{-std::numeric_limits<double>::infinity()};
  delta.advance(viewOf(v));
  for (const auto& e : {FaceEvent{"state", delta.fullState()}}) {
    EXPECT_EQ(e.data.find('\n'), std::string::npos);
    EXPECT_EQ(data(e).at("placements").at(3).at("id"), id.c_str());
  }
  // Only placement 0 gets a finite reload, equal to the view time, and the last placement is
  // dropped. So the expected events are one removal and one progress holding a single integer
  // entry.
  v[0].nextReload = Date{kNow};
  v.pop_back();
  const auto events = delta.advance(viewOf(v));
  ASSERT_EQ(names(events), (std::vector<std::string>{"removed", "progress"}));
  for (const auto& e : events) EXPECT_EQ(e.data.find('\n'), std::string::npos) << e.data;
  EXPECT_EQ(data(events[0]).at("id"), id.c_str());
  const auto next = data(events[1]).at("nextReload").as_object();
  EXPECT_EQ(next.size(), 1u);
  for (const auto& s : next) EXPECT_TRUE(s.value().is_int64()) << json::serialize(next);
}

}  // namespace
}  // namespace quib::host::web
