/*
 * Tests the widget kit layer from both ends. Typed providers and entries are wrapped by
 * IntentConfiguration into an erased provider whose timelines and snapshots come back as
 * AnyTimeline and AnyEntry, with JSON built lazily and views bound to the entry. The reload
 * channel is a Unix socket, host.sock, inside the TempHome each fixture sets up.
 * ReloadChannelListener serves it, and sendReloadRequest, HostStateFollower and raw sockets act as
 * peers. Several tests share process-wide state: the jsonBuilt counter, the WidgetCenter and
 * HostStateBoard singletons, and the home directory. So counters are reset before use, and the
 * board is put back to "{}" after each host-state test.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/json/encoder.hpp"
#include "platform/view/json.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "platform/widgetkit/shared_intent.hpp"
#include "platform/widgetkit/widget_bundle.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "support/temp_home.hpp"

namespace quib::platform::widgetkit {
namespace {

using namespace std::chrono_literals;

// Its archive class name is what the configuration reports as intentClassName and what
// decodeIntent matches stored data against.
class ClockIntent : public intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "ClockIntent";
  ClockIntent() : INIntent(kArchiveClassName) {}
};

// Exists only to be a class other than ClockIntent: the wrong intent for the clock widget and the
// intent of PlainProvider.
class OtherIntent : public intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "OtherIntent";
  OtherIntent() : INIntent(kArchiveClassName) {}
};

// isSample is not part of the JSON; the placeholder sets it, and the erased placeholder is
// expected to carry it through.
struct ClockEntry {
  Date date;
  int value = 0;
  bool isSample = false;
  // Date{10} serialises as 2001-01-01T00:00:10.000Z, so a Date here counts seconds from that
  // instant.
  boost::json::value toJson() const { return {{"date", jsonDate(date)}, {"value", value}}; }
};

// Has no isSample member, which is why its erased placeholder reports false.
struct PlainEntry {
  Date date;
  boost::json::value toJson() const { return {{"date", jsonDate(date)}}; }
};

// Each value it produces depends on one input (the intent, the context family or nothing), so a
// test can see which input reached it.
class ClockProvider : public IntentTimelineProvider<ClockIntent, ClockEntry> {
 public:
  ClockEntry placeholder(const TimelineProviderContext&) override { return {Date{0}, 0, true}; }
  void getSnapshot(const ClockIntent&, const TimelineProviderContext& context,
                   SnapshotCompletion completion) override {
    // The value is 1 in accessoryInline and 2 in any other family; a default context therefore
    // gives 2.
    completion({Date{1}, context.family == WidgetFamily::accessoryInline ? 1 : 2, false});
  }
  void getTimeline(const ClockIntent& intent, const TimelineProviderContext&,
                   TimelineCompletion completion) override {
    // The first value is the intent's "start", or 0 when it has none. The second is a fixed 99,
    // and the reload date equals the last entry's date.
    completion(
        {{ClockEntry{Date{10}, static_cast<int>(intent.integerForKey("start").value_or(0)), false},
          ClockEntry{Date{20}, 99, false}},
         TimelineReloadPolicy::after(Date{20})});
  }
  // One recommendation, whose intent has start 5, lets a test read the intent back through the
  // erased pointer.
  std::vector<IntentRecommendation<ClockIntent>> recommendations() override {
    ClockIntent i;
    i.setInteger("start", 5);
    return {{i, "Five"}};
  }
};

// The smallest possible provider: one entry at Date{0}, never reloaded.
class PlainProvider : public IntentTimelineProvider<OtherIntent, PlainEntry> {
 public:
  PlainEntry placeholder(const TimelineProviderContext&) override { return {Date{0}}; }
  void getSnapshot(const OtherIntent&, const TimelineProviderContext&,
                   SnapshotCompletion c) override {
    c({Date{0}});
  }
  void getTimeline(const OtherIntent&, const TimelineProviderContext&,
                   TimelineCompletion c) override {
    c({{PlainEntry{Date{0}}}, TimelineReloadPolicy::never()});
  }
};

// Renders "value@family", so for value 7 in accessoryCircular the view is "7@accessoryCircular",
// proving both entry and environment arrived.
view::Node clockView(const ClockEntry& e, const view::Environment& env) {
  return view::verbatim(std::to_string(e.value) + "@" + std::string(familyName(env.widgetFamily)));
}

// The kind is a parameter so bundle tests can build duplicate and empty kinds; the families are
// restricted to the two accessory ones.
IntentConfiguration clockWidget(std::string kind = "Clock") {
  return IntentConfiguration(
             std::move(kind), intentType<ClockIntent>,
             [] { return std::make_shared<ClockProvider>(); }, clockView)
      .supportedFamilies({WidgetFamily::accessoryInline, WidgetFamily::accessoryCircular})
      .configurationDisplayName("clock_name")
      .description("clock_description");
}

// Restricted, a widget is offered in its families alone; unrestricted, in
// every family there is, and in nothing that is no family.
TEST(IntentConfigurationTest, SupportsTheFamiliesItIsOfferedIn) {
  const auto restricted = clockWidget();
  const auto unrestricted = IntentConfiguration(
      "Any", intentType<ClockIntent>, [] { return std::make_shared<ClockProvider>(); }, clockView);
  for (const auto family : view::kAllWidgetFamilies) {
    EXPECT_EQ(restricted.supports(family),
              family == WidgetFamily::accessoryInline || family == WidgetFamily::accessoryCircular)
        << familyName(family);
    EXPECT_TRUE(unrestricted.supports(family)) << familyName(family);
  }
  // A value equal to the number of listed families, which the test expects neither configuration
  // to accept.
  const auto noFamily = static_cast<WidgetFamily>(std::size(view::kAllWidgetFamilies));
  EXPECT_FALSE(unrestricted.supports(noFamily));
  EXPECT_FALSE(restricted.supports(noFamily));
}

TEST(IntentConfigurationTest, ErasesEntriesWithTheirViews) {
  const auto widget = clockWidget();
  EXPECT_EQ(widget.kind(), "Clock");
  EXPECT_EQ(widget.intentClassName(), "ClockIntent");
  EXPECT_EQ(widget.displayNameKey(), "clock_name");
  EXPECT_EQ(widget.descriptionKey(), "clock_description");
  EXPECT_TRUE(widget.supports(WidgetFamily::accessoryCircular));
  EXPECT_FALSE(widget.supports(WidgetFamily::accessoryRectangular));

  // makeProvider gives the erased provider: intents go in as shared pointers and results come out
  // as AnyTimeline or AnyEntry.
  auto provider = widget.makeProvider();
  const auto placeholder = provider->placeholder({});
  EXPECT_TRUE(placeholder.isSample);

  ClockIntent intent;
  intent.setInteger("start", 7);
  std::optional<AnyTimeline> timeline;
  // The completion has run by the time the call returns, since the optional is checked straight
  // after.
  provider->getTimeline(std::make_shared<const ClockIntent>(intent), {},
                        [&](AnyTimeline t) { timeline = std::move(t); });
  ASSERT_TRUE(timeline);
  ASSERT_EQ(timeline->entries.size(), 2u);
  // The policy passes through unchanged, after(Date{20}) as ClockProvider set it.
  EXPECT_EQ(timeline->policy, TimelineReloadPolicy::after(Date{20}));
  EXPECT_EQ(timeline->entries[1].date, Date{20});
  // start 7 from the intent becomes "value":7 in the first entry's JSON.
  EXPECT_EQ(json::write(timeline->entries[0].json),
            R"({"date":"2001-01-01T00:00:10.000Z","value":7})");
  view::Environment env;
  env.widgetFamily = WidgetFamily::accessoryCircular;
  EXPECT_EQ(timeline->entries[0].view(env), view::verbatim("7@accessoryCircular"));

  std::optional<AnyEntry> snapshot;
  TimelineProviderContext inlineContext;
  inlineContext.family = WidgetFamily::accessoryInline;
  provider->getSnapshot(std::make_shared<const ClockIntent>(intent), inlineContext,
                        [&](AnyEntry e) { snapshot = std::move(e); });
  ASSERT_TRUE(snapshot);
  EXPECT_EQ(snapshot->json.as_object().at("value").as_int64(), 1);

  const auto recommendations = provider->recommendations();
  ASSERT_EQ(recommendations.size(), 1u);
  EXPECT_EQ(recommendations[0].description, "Five");
  EXPECT_EQ(recommendations[0].intent->integerForKey("start"), 5);
  // ClockProvider gives no relevance, so the erased one reports none.
  EXPECT_FALSE(provider->relevance());
}

// A configuration of the wrong class and a null one both throw WidgetKitError, and the completion
// is never reached.
TEST(IntentConfigurationTest, RefusesAConfigurationOfAnotherClass) {
  auto provider = clockWidget().makeProvider();
  bool called = false;
  EXPECT_THROW(provider->getTimeline(std::make_shared<const OtherIntent>(), {},
                                     [&](AnyTimeline) { called = true; }),
               WidgetKitError);
  EXPECT_THROW(provider->getSnapshot(nullptr, {}, [&](AnyEntry) { called = true; }),
               WidgetKitError);
  EXPECT_FALSE(called);
}

// An entry that counts how often its JSON is made, and a provider that keeps
// the configuration it is given in its entries.
std::atomic<int> jsonBuilt{0};

// Counts its toJson calls in jsonBuilt and keeps the configuration as a SharedIntent, so entries
// can hold the very object they were given.
struct CountingEntry {
  Date date;
  SharedIntent<ClockIntent> configuration;
  boost::json::value toJson() const {
    ++jsonBuilt;
    return {{"date", jsonDate(date)}, {"start", configuration->integerForKey("start").value_or(0)}};
  }
};

// Overrides the sharing form as well as the plain one, so the host's shared pointer reaches the
// entries without a copy.
class SharingProvider : public IntentTimelineProvider<ClockIntent, CountingEntry> {
 public:
  CountingEntry placeholder(const TimelineProviderContext&) override { return {Date{0}, {}}; }
  void getSnapshot(const ClockIntent& intent, const TimelineProviderContext&,
                   SnapshotCompletion completion) override {
    completion({Date{1}, intent});  // a copy: the shared form below is what the host calls
  }
  void getTimeline(const ClockIntent& intent, const TimelineProviderContext&,
                   TimelineCompletion completion) override {
    completion({{CountingEntry{Date{1}, intent}}, TimelineReloadPolicy::never()});
  }
  // Both entries keep the same pointer the host passed in; a use count of three shows it.
  void getTimelineSharing(std::shared_ptr<const ClockIntent> intent, const TimelineProviderContext&,
                          TimelineCompletion completion) override {
    completion({{CountingEntry{Date{1}, intent}, CountingEntry{Date{2}, intent}},
                TimelineReloadPolicy::never()});
  }
};

// Its view prints the configuration's start value, read through the shared intent.
IntentConfiguration sharingWidget() {
  return IntentConfiguration(
      "Sharing", intentType<ClockIntent>, [] { return std::make_shared<SharingProvider>(); },
      [](const CountingEntry& e, const view::Environment&) {
        return view::verbatim(std::to_string(e.configuration->integerForKey("start").value_or(0)));
      });
}

// Each call makes a fresh provider. When the completion did not run, the failure is recorded and
// an empty timeline is returned instead of dereferencing nothing.
AnyTimeline sharedTimeline(const std::shared_ptr<const ClockIntent>& intent) {
  std::optional<AnyTimeline> timeline;
  sharingWidget().makeProvider()->getTimeline(intent, {},
                                              [&](AnyTimeline t) { timeline = std::move(t); });
  EXPECT_TRUE(timeline);
  return timeline ? std::move(*timeline) : AnyTimeline{};
}

TEST(IntentConfigurationTest, EntriesShareTheConfigurationTheyAreGiven) {
  auto intent = std::make_shared<ClockIntent>();
  intent->setInteger("start", 4);
  // Converting to a pointer to const keeps the same object, so use_count counts every holder of
  // it.
  const std::shared_ptr<const ClockIntent> shared = std::move(intent);
  const auto timeline = sharedTimeline(shared);
  ASSERT_EQ(timeline.entries.size(), 2u);
  // The host's one intent, the two entries': three holders of one object.
  EXPECT_EQ(shared.use_count(), 3);
  // The view reads start 4 through the shared configuration.
  EXPECT_EQ(timeline.entries[1].view({}), view::verbatim("4"));
  // A provider that overrides only the plain form still gets its call.
  auto clock = clockWidget().makeProvider();
  std::optional<AnyTimeline> plain;
  // ClockProvider overrides only getTimeline, and value 4 in its entry shows the intent still
  // reached it.
  clock->getTimeline(shared, {}, [&](AnyTimeline t) { plain = std::move(t); });
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->entries[0].json.as_object().at("value").as_int64(), 4);
}

TEST(IntentConfigurationTest, EntryJsonIsMadeOnFirstReadAndOnceForEveryCopy) {
  // jsonBuilt is global and other tests add to it, so it starts from zero here.
  jsonBuilt = 0;
  auto shared = std::make_shared<const ClockIntent>();
  const auto timeline = sharedTimeline(shared);
  ASSERT_EQ(timeline.entries.size(), 2u);
  EXPECT_EQ(jsonBuilt, 0);  // no one has looked yet

  // Copies share the entry; readers on several threads build it once.
  std::vector<AnyEntry> copies(8, timeline.entries[0]);
  std::vector<std::thread> readers;
  std::vector<const boost::json::value*> seen(copies.size());
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // Each thread reads its own copy. Equal pointers and a single build would show the copies
    // share one lazily made value.
    readers.emplace_back([&, i] { seen[i] = &copies[i].json.value(); });
  }
  for (auto& t : readers) t.join();
  EXPECT_EQ(jsonBuilt, 1);
  // Pointer equality, not value equality: the JSON is one stored value, not eight equal ones.
  for (const auto* v : seen) EXPECT_EQ(v, seen[0]);
  // Serialising the original reads the value already built, so the count stays at one.
  EXPECT_EQ(json::write(timeline.entries[0].json),
            R"({"date":"2001-01-01T00:00:01.000Z","start":0})");
  EXPECT_EQ(jsonBuilt, 1);
  (void)timeline.entries[1].json.value();
  // The second entry is a separate entry with its own value, so reading it builds once more.
  EXPECT_EQ(jsonBuilt, 2);
}

// typedEntry returns the typed entry the provider made, without building its JSON, and only when
// the requested type matches.
TEST(IntentConfigurationTest, TypedEntryIsFoundOnlyAsItsOwnTypeAndBuildsNoJson) {
  jsonBuilt = 0;
  auto intent = std::make_shared<ClockIntent>();
  intent->setInteger("start", 3);
  const auto timeline = sharedTimeline(std::move(intent));
  ASSERT_EQ(timeline.entries.size(), 2u);
  const AnyEntry copy = timeline.entries[1];
  const auto* second = typedEntry<CountingEntry>(copy);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->date, Date{2});
  EXPECT_EQ(second->configuration->integerForKey("start"), 3);
  EXPECT_EQ(second, typedEntry<CountingEntry>(timeline.entries[1]));  // copies share it
  EXPECT_EQ(jsonBuilt, 0);

  std::optional<AnyEntry> clock;
  clockWidget().makeProvider()->getSnapshot(std::make_shared<const ClockIntent>(), {},
                                            [&](AnyEntry e) { clock = std::move(e); });
  ASSERT_TRUE(clock);
  ASSERT_NE(typedEntry<ClockEntry>(*clock), nullptr);
  // Value 2 is the snapshot made with a default context, which is not accessoryInline.
  EXPECT_EQ(typedEntry<ClockEntry>(*clock)->value, 2);

  // Another entry type, an entry made by hand, an empty one: none.
  EXPECT_EQ(typedEntry<PlainEntry>(*clock), nullptr);
  EXPECT_EQ(typedEntry<CountingEntry>(*clock), nullptr);
  // The sharing timeline holds CountingEntry, so asking it for ClockEntry gives nothing.
  EXPECT_EQ(typedEntry<ClockEntry>(timeline.entries[0]), nullptr);
  AnyEntry byHand;
  byHand.json = boost::json::object{{"date", "2001-01-01T00:00:01.000Z"}, {"value", 2}};
  // JSON shaped like a ClockEntry's is not enough; only an entry built from a typed value carries
  // one.
  EXPECT_EQ(typedEntry<ClockEntry>(byHand), nullptr);
  EXPECT_EQ(typedEntry<ClockEntry>(AnyEntry{}), nullptr);
}

TEST(IntentConfigurationTest, AnEntryMadeByHandCarriesItsJsonAndView) {
  AnyEntry none;
  // A default entry reads as JSON null and has no object.
  EXPECT_TRUE(none.json.value().is_null());
  EXPECT_EQ(none.json.if_object(), nullptr);
  // With no view function set, asking for a view throws the empty std::function's
  // bad_function_call.
  EXPECT_THROW(none.view({}), std::bad_function_call);

  AnyEntry e;
  e.json = boost::json::object{{"text", "hi"}};
  EXPECT_EQ(e.json.as_object().at("text").as_string(), "hi");
  EXPECT_THROW(e.view({}), std::bad_function_call);
  e.makeView = [](const view::Environment&) { return view::verbatim("hi"); };
  const AnyEntry copy = e;
  // Writing the original after copying leaves the copy as it was.
  e.json = boost::json::object{{"text", "changed"}};
  EXPECT_EQ(copy.json.as_object().at("text").as_string(), "hi");  // a copy keeps its own
  EXPECT_EQ(copy.view({}), view::verbatim("hi"));
}

TEST(IntentConfigurationTest, KeptJsonReadsAsItWasMadeWhateverItsShape) {
  boost::json::object big;
  boost::json::array list;
  for (int i = 0; i < 2000; ++i) {
    list.push_back(boost::json::object{
        {"name-" + std::to_string(i), std::string(i % 50, 'x')}, {"n", i}, {"f", i * 0.5}});
  }
  big["list"] = std::move(list);
  big["long"] = std::string(1 << 20, 'y');
  big["nested"] = boost::json::parse(R"({"a":{"b":{"c":[1,[2,[3,{"d":null}]]]}}})");
  // shapes[0] stays a default JSON value, which is null.
  std::vector<boost::json::value> shapes(7);
  shapes[1] = 7;
  shapes[2] = "short";
  shapes[3] = std::string(100, 'z');
  shapes[4] = boost::json::array{};
  shapes[5] = boost::json::object{};
  shapes[6] = big;
  // Each shape is checked for a round trip, by equality and by serialised text: null, number,
  // strings short and long, empty containers, and a large nested object.
  for (const auto& shape : shapes) {
    AnyEntry e;
    e.json = shape;
    const auto text = boost::json::serialize(shape);
    // Only the first 60 characters are traced, so a failure names the shape without printing a
    // megabyte.
    SCOPED_TRACE(text.substr(0, 60));
    EXPECT_EQ(e.json.value(), shape);
    EXPECT_EQ(boost::json::serialize(e.json.value()), text);
  }
}

// Copying a sub-array out of the kept value and growing it must leave the kept value alone, even
// with eight threads at once.
TEST(IntentConfigurationTest, CopiesOfPartsOfKeptJsonGrowOnTheirOwnOnAnyThread) {
  AnyEntry e;
  e.json = boost::json::object{{"list", boost::json::array{"a", "b", "c"}}, {"n", 1}};
  const auto& kept = e.json.value();
  // A copy takes the kept value's storage with it; several threads change theirs at once.
  std::vector<std::thread> threads;
  std::vector<char> intact(8, false);  // not vector<bool>: its elements share words
  for (std::size_t t = 0; t < intact.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // A fresh copy each round, taken from the shared kept value.
        boost::json::array copy = kept.as_object().at("list").as_array();
        for (int i = 0; i < 200; ++i) copy.emplace_back(std::string(40, char('a' + t)));
        // 3 original items plus 200 appended gives 203; item 0 must still be "a".
        bool ok = copy.size() == 203 && copy[0] == "a";
        for (std::size_t i = 3; i < copy.size(); ++i) {
          ok = ok && copy[i].as_string() == std::string(40, char('a' + t));
        }
        // Returning early leaves intact[t] false, which the check after the join reports with the
        // thread number.
        if (!ok) return;
      }
      intact[t] = true;
    });
  }
  for (auto& t : threads) t.join();
  for (std::size_t t = 0; t < intact.size(); ++t) EXPECT_TRUE(intact[t]) << "thread " << t;
  // The kept value is unchanged after all the threads' copies have grown.
  EXPECT_EQ(boost::json::serialize(kept), R"({"list":["a","b","c"],"n":1})");
}

TEST(SharedIntentTest, ReadsAndComparesAsTheIntent) {
  // Default construction and construction from nullptr both give the one shared empty intent.
  const SharedIntent<ClockIntent> a;
  const SharedIntent<ClockIntent> b(nullptr);
  EXPECT_EQ(a.shared(), b.shared());  // one empty intent for all
  EXPECT_EQ(a, ClockIntent());

  ClockIntent five;
  five.setInteger("start", 5);
  const SharedIntent<ClockIntent> c(five);
  const SharedIntent<ClockIntent> d(std::make_shared<const ClockIntent>(five));
  // Built from a value and from a pointer, c and d hold different objects yet compare equal,
  // because comparison is by content.
  EXPECT_NE(c.shared(), d.shared());
  EXPECT_EQ(c, d);  // by value
  EXPECT_EQ(c, five);
  EXPECT_FALSE(c == a);
  EXPECT_EQ(c->integerForKey("start"), 5);
}

// decodeIntent returns nothing for an archive of another class; makeIntent makes the widget's own
// class.
TEST(IntentConfigurationTest, StoredConfigurationsDecodeOnlyAsTheirClass) {
  const auto widget = clockWidget();
  ClockIntent intent;
  intent.setInteger("start", 3);
  const auto back = widget.decodeIntent(intent.archivedData());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->integerForKey("start"), 3);
  EXPECT_FALSE(widget.decodeIntent(OtherIntent().archivedData()));
  EXPECT_EQ(widget.makeIntent()->intentClassName(), "ClockIntent");
}

TEST(IntentConfigurationTest, AnEntryWithoutAMarkIsNoSample) {
  // No supportedFamilies call here, so families() lists every family.
  IntentConfiguration plain(
      "Plain", intentType<OtherIntent>, [] { return std::make_shared<PlainProvider>(); },
      [](const PlainEntry&, const view::Environment&) { return view::empty(); });
  EXPECT_FALSE(plain.makeProvider()->placeholder({}).isSample);
  // Not restricted: every family.
  EXPECT_EQ(plain.families().size(), std::size(view::kAllWidgetFamilies));
}

// body() returns a copy of the stored widgets on each call.
class Bundle : public WidgetBundle {
 public:
  explicit Bundle(std::vector<IntentConfiguration> widgets) : widgets_(std::move(widgets)) {}
  std::vector<IntentConfiguration> body() const override { return widgets_; }

 private:
  std::vector<IntentConfiguration> widgets_;
};

// widgetsOf throws WidgetKitError on a duplicate kind, an empty kind and an empty family list.
TEST(WidgetBundleTest, ChecksKindsAndFamilies) {
  const auto widgets = widgetsOf(Bundle({clockWidget("A"), clockWidget("B")}));
  ASSERT_EQ(widgets.size(), 2u);
  EXPECT_EQ(widgets[0].kind(), "A");
  EXPECT_THROW(widgetsOf(Bundle({clockWidget("A"), clockWidget("A")})), WidgetKitError);
  EXPECT_THROW(widgetsOf(Bundle({clockWidget("")})), WidgetKitError);
  EXPECT_THROW(widgetsOf(Bundle({clockWidget("A").supportedFamilies({})})), WidgetKitError);
}

TEST(TimelineReloadPolicyTest, JsonForms) {
  // atEnd has no date and serialises as a flag; after serialises its date, with half a second
  // shown as .500.
  EXPECT_EQ(json::write(TimelineReloadPolicy::atEnd().toJson()), R"({"atEnd":true})");
  EXPECT_EQ(json::write(TimelineReloadPolicy::after(Date{0.5}).toJson()),
            R"({"after":"2001-01-01T00:00:00.500Z"})");
  EXPECT_EQ(TimelineReloadPolicy::atEnd().date(), std::nullopt);
}

// Collects what a listener receives.
struct Received {
  // The handler can run on the listener's thread, so requests are read and written under this
  // mutex.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::optional<Date>> requests;

  // The lambda keeps this, so a Received must outlive any listener holding its handler; each test
  // declares it before the listener for that reason.
  WidgetCenter::Handler handler() {
    return [this](std::optional<Date> at) {
      std::lock_guard lock(mutex);
      requests.push_back(at);
      changed.notify_all();
    };
  }
  // Waits at most 5 s and returns false on timeout instead of hanging the test.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 5s, [&] { return requests.size() >= count; });
  }
};

// The TempHome member is built before each test body, so listeners and sendReloadRequest find
// host.sock in that fresh home.
class ReloadChannelTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
};

TEST_F(ReloadChannelTest, DeliversReloadsNowAndAtATime) {
  Received received;
  ReloadChannelListener listener(received.handler());
  EXPECT_EQ(listener.path(), home.path() / "host.sock");
  struct stat st {};
  ASSERT_EQ(::stat(listener.path().c_str(), &st), 0);
  // Only the owner may read and write the socket.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // nullopt asks for a reload now, a Date for one at that time; the handler gets them in the order
  // sent.
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  EXPECT_TRUE(sendReloadRequest(Date{12345.25}));
  ASSERT_TRUE(received.waitFor(2));
  EXPECT_EQ(received.requests[0], std::nullopt);
  EXPECT_EQ(received.requests[1], Date{12345.25});
}

// Returns -1 and closes the socket when connect fails. The zeroed address keeps sun_path
// terminated, since strncpy writes at most one byte fewer than its size.
int connectTo(const std::filesystem::path& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads until the host closes the connection, which it does once it has dealt
// with what was sent; false if it has not within ten seconds.
bool closedByHost(int fd) {
  // With this timeout, recv fails instead of blocking forever, and that failure returns false.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  char buffer[256];
  for (;;) {
    const auto n = ::recv(fd, buffer, sizeof buffer, 0);
    // A reset counts as the host closing, like an orderly end of stream.
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
    if (n < 0) return false;
  }
}

// Sends `bytes` as one peer and waits until the host is done with them.
void sendRaw(const std::filesystem::path& path, const std::string& bytes) {
  const int fd = connectTo(path);
  ASSERT_GE(fd, 0);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the host stopped reading an oversized line
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  // Half-closing first lets the host see the end of input; waiting for its close means the next
  // peer connects only after this one was dealt with.
  EXPECT_TRUE(closedByHost(fd));
  ::close(fd);
}

TEST_F(ReloadChannelTest, IgnoresWhatIsNotARequest) {
  Received received;
  ReloadChannelListener listener(received.handler());
  const std::string longest = "reload-at " + std::string(116, '0') + "1\n";  // 128 bytes
  ASSERT_EQ(longest.size(), 128u);
  // Every line here must be dropped: a bad word or case, no newline, a number that is not finite,
  // trailing bytes, CR or NUL, an empty line, 129 bytes, and 64 KiB with no newline.
  const std::string junk[] = {
      "reload-at soon\n",
      "RELOAD\n",
      "reload",  // no newline before the end
      "reload-at 1e999\n",
      "reload-at nan\n",
      "reload-at -inf\n",
      "reload-at 5 \n",
      "reload\r\n",
      std::string("reload\0\n", 8),
      "\n",
      "reload-at " + std::string(117, '0') + "1\n",  // one byte over the limit
      std::string(1 << 16, 'x'),
  };
  // Each junk peer is finished before the next, so the order of the requests received is fixed.
  for (const auto& bytes : junk) sendRaw(listener.path(), bytes);
  sendRaw(listener.path(), longest);
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  ASSERT_TRUE(received.waitFor(2));
  // Each peer above was done with before the next one came.
  std::lock_guard lock(received.mutex);
  // Only the 128-byte line counts; 116 zeros followed by 1 parse as Date{1}, then the plain reload
  // follows.
  EXPECT_EQ(received.requests, (std::vector<std::optional<Date>>{Date{1}, std::nullopt}));
}

// A connected peer that sends nothing must not stop another peer's request, and the host
// eventually closes it.
TEST_F(ReloadChannelTest, APeerThatSaysNothingHoldsUpNoOneAndIsLetGo) {
  Received received;
  ReloadChannelListener listener(received.handler());
  const int silent = connectTo(listener.path());
  ASSERT_GE(silent, 0);
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  EXPECT_TRUE(received.waitFor(1));
  EXPECT_TRUE(closedByHost(silent));
  ::close(silent);
}

// Counts this process's open descriptors through Linux /proc. The directory's own descriptor is
// counted each time alike, so differences are unaffected.
std::size_t openDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// Silent peers cost the host a descriptor each until they are let go: a flood
// of them holds at most kMaxPeers, the oldest making room, and a request that
// is actually sent still gets through.
TEST_F(ReloadChannelTest, AFloodOfSilentPeersIsCapped) {
  Received received;
  ReloadChannelListener listener(received.handler());
  const auto before = openDescriptors();
  // Four times the cap, so the host must have let go of some silent peers by the end.
  const std::size_t flood = 4 * ReloadChannelListener::kMaxPeers;
  std::vector<int> silent;
  for (std::size_t i = 0; i < flood; ++i) {
    const int fd = connectTo(listener.path());
    ASSERT_GE(fd, 0);
    silent.push_back(fd);
  }
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  // Accepted in order: once the request is handled, so is every silent peer.
  ASSERT_TRUE(received.waitFor(1));
  // The test's own client ends are subtracted; both ends live in this process, so what remains is
  // what the host holds.
  const auto held = openDescriptors() - before - flood;
  EXPECT_LE(held, ReloadChannelListener::kMaxPeers);
  // The oldest silent peer is the first to be closed to make room.
  EXPECT_TRUE(closedByHost(silent.front()));
  for (const int fd : silent) ::close(fd);
}

// A host busy elsewhere takes no connection for a while, and those that come
// meanwhile fill its backlog: a request then waits briefly for room instead of
// failing at once.
TEST_F(ReloadChannelTest, ARequestWaitsBrieflyForRoomInAFullBacklog) {
  Received received;
  boost::asio::io_context hostLoop;  // not run yet: the host is busy
  ReloadChannelListener listener(hostLoop.get_executor(), received.handler());
  std::vector<int> waiting;
  // Non-blocking connects fail with EAGAIN once the backlog is full, instead of waiting; 1000 is
  // only an upper bound.
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, listener.path().c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ASSERT_EQ(errno, EAGAIN);  // the backlog is full
      ::close(fd);
      break;
    }
    waiting.push_back(fd);
  }
  ASSERT_LT(waiting.size(), 1000u) << "the backlog never filled";
  // Runs on its own thread so the request is already waiting for room when the host loop starts.
  auto sent = std::async(std::launch::async, [] { return sendReloadRequest(std::nullopt); });
  // The host turns to its socket a moment later, well within the wait.
  std::this_thread::sleep_for(50ms);
  std::thread host([&] { hostLoop.run(); });
  EXPECT_TRUE(sent.get());
  EXPECT_TRUE(received.waitFor(1));
  // run() returns only when stopped or out of work, and the listener keeps work pending, so it is
  // stopped before the join.
  hostLoop.stop();
  host.join();
  for (const int fd : waiting) ::close(fd);
}

// The socket is private to its user by its mode; should that be loosened, the
// host still takes requests only from its own user.
TEST_F(ReloadChannelTest, RequestsFromAnotherUserAreRefused) {
  // Speaking as uid 65534 needs setuid, which only root may call.
  if (::geteuid() != 0) GTEST_SKIP() << "needs to be root to speak as another user";
  Received received;
  ReloadChannelListener listener(received.handler());
  // A published state means a follower from the other user would have something to receive if it
  // were let in.
  HostStateBoard::shared().publish("{}");
  // Loosening the home directory and the socket lets the other user reach the socket, leaving only
  // the host's own user check to refuse it.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(listener.path().c_str(), 0666), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // nobody
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    // Each failing step exits with its own code, so the parent's status says which step failed.
    const int fd = connectTo(listener.path());
    if (fd < 0) ::_exit(3);
    // sizeof counts the terminating NUL, which the send leaves out.
    const char request[] = "reload-at 7\n";
    // The host may have closed the connection before the line is sent: refused as well.
    const auto refusedEarly = [] { return errno == EPIPE || errno == ECONNRESET; };
    if (::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) != sizeof request - 1 &&
        !refusedEarly()) {
      ::_exit(4);
    }
    if (!closedByHost(fd)) ::_exit(5);
    // Nor does it follow the host's state: the end comes, no state line.
    const int follower = connectTo(listener.path());
    if (follower < 0) ::_exit(6);
    if (::send(follower, "follow\n", 7, MSG_NOSIGNAL) != 7 && !refusedEarly()) ::_exit(7);
    timeval limit{10, 0};
    ::setsockopt(follower, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    char byte;
    const auto n = ::recv(follower, &byte, 1, 0);
    ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 8);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  ASSERT_TRUE(received.waitFor(1));
  std::lock_guard lock(received.mutex);
  // Only root's reload arrived; the reload-at 7 sent by the other user did not.
  EXPECT_EQ(received.requests, (std::vector<std::optional<Date>>{std::nullopt}));
}

TEST_F(ReloadChannelTest, ServesOnTheEventLoopItIsGiven) {
  boost::asio::io_context loop;
  // The guard keeps run() from returning while the loop is idle before the listener is made.
  auto work = boost::asio::make_work_guard(loop);
  std::thread runner([&] { loop.run(); });
  Received received;
  std::atomic<bool> onLoop{false};
  std::optional<ReloadChannelListener> listener;
  listener.emplace(loop.get_executor(), [&](std::optional<Date> at) {
    // Records whether the handler ran on the loop's own thread.
    onLoop = loop.get_executor().running_in_this_thread();
    received.handler()(at);
  });
  EXPECT_TRUE(sendReloadRequest(Date{3}));
  ASSERT_TRUE(received.waitFor(1));
  EXPECT_TRUE(onLoop);
  EXPECT_EQ(received.requests[0], Date{3});

  // Destroyed on its loop, as the host does.
  std::promise<void> gone;
  // The listener is reset on the loop thread, and the promise makes the test wait until that is
  // done.
  boost::asio::post(loop, [&] {
    listener.reset();
    gone.set_value();
  });
  gone.get_future().wait();
  // Destroying the listener removes the socket file, so a later request finds no one and fails.
  EXPECT_FALSE(std::filesystem::exists(home.path() / "host.sock"));
  EXPECT_FALSE(sendReloadRequest(std::nullopt));
  // Dropping the guard lets run() return once the loop has no work left.
  work.reset();
  runner.join();
}

TEST_F(ReloadChannelTest, OneListenerPerHomeAndStaleSocketsReplaced) {
  Received received;
  {
    ReloadChannelListener first(received.handler());
    // While the first listener lives, a second one in the same home throws.
    EXPECT_THROW(ReloadChannelListener second(received.handler()), WidgetKitError);
  }
  EXPECT_FALSE(std::filesystem::exists(home.path() / "host.sock"));

  // A socket left behind by a host that died.
  {
    // Binding creates the socket file; closing without removing it leaves a socket that nothing
    // listens on.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const auto path = (home.path() / "host.sock").string();
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  // Nothing accepts on the stale socket, so the request fails.
  EXPECT_FALSE(sendReloadRequest(std::nullopt));
  ReloadChannelListener again(received.handler());
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  EXPECT_TRUE(received.waitFor(1));
}

// A regular file at the socket path makes construction throw, and the file's content is left as it
// was.
TEST_F(ReloadChannelTest, NeverReplacesSomethingThatIsNotASocket) {
  std::ofstream(home.path() / "host.sock") << "keep me";
  Received received;
  EXPECT_THROW(ReloadChannelListener listener(received.handler()), WidgetKitError);
  std::ifstream in(home.path() / "host.sock");
  std::string content;
  std::getline(in, content);
  EXPECT_EQ(content, "keep me");
}

TEST_F(ReloadChannelTest, InsideTheHostProcessCallsGoStraightToIt) {
  Received received;
  // With a local handler set, calls are delivered straight away, which is why requests is read
  // with no lock and no wait.
  WidgetCenter::shared().setLocalHandler(received.handler());
  WidgetCenter::shared().reloadAllTimelines();
  WidgetCenter::shared().reloadAllTimelines(Date{5});
  // Clearing the local handler sends calls back to the socket channel.
  WidgetCenter::shared().setLocalHandler(nullptr);
  ASSERT_EQ(received.requests.size(), 2u);
  EXPECT_EQ(received.requests[1], Date{5});
  // Back on the channel, with no host listening: nothing happens.
  WidgetCenter::shared().reloadAllTimelines();
  EXPECT_EQ(received.requests.size(), 2u);
}

// ---- following the host's state ----

class HostStateTest : public ReloadChannelTest {
 protected:
  // The board is process-wide, so each test leaves it at "{}" for the next.
  void TearDown() override { HostStateBoard::shared().publish("{}"); }
  // The next line a follower gets, or what ended the wait.
  static std::string nextOf(HostStateFollower& follower) {
    std::string line;
    switch (follower.next(line, 10s)) {
      case HostStateFollower::Next::line:
        return line;
      case HostStateFollower::Next::timeout:
        return "<timeout>";
      case HostStateFollower::Next::closed:
        return follower.busy() ? "<busy>" : "<closed>";
    }
    // Not reached for the three listed outcomes.
    return {};
  }
};

// Waits until the host has closed `fd`, without reading what waits in it.
bool hungUpByHost(int fd) {
  // POLLRDHUP reports that the host hung up without reading the pending bytes; the wait is bounded
  // at 20 s.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 20'000) == 1 && (p.revents & (POLLRDHUP | POLLHUP)) != 0;
}

TEST_F(HostStateTest, AFollowerGetsTheLatestStateThenEachNewOne) {
  Received received;
  ReloadChannelListener listener(received.handler());
  HostStateBoard::shared().publish(R"({"n":1})");
  HostStateBoard::shared().publish(R"({"n":2})");
  HostStateFollower follower;
  ASSERT_TRUE(follower.connect());
  // A follower that connects after two publishes gets only the latest state.
  EXPECT_EQ(nextOf(follower), R"({"n":2})");
  // A line break would split a state in two on the wire: such a state is refused.
  HostStateBoard::shared().publish("{\"n\":\n3}");
  HostStateBoard::shared().publish(R"({"n":4})");
  EXPECT_EQ(nextOf(follower), R"({"n":4})");
  std::string line;
  // Nothing further arrives within 50 ms.
  EXPECT_EQ(follower.next(line, 50ms), HostStateFollower::Next::timeout);
  // Following takes nothing from the reload requests beside it.
  EXPECT_TRUE(sendReloadRequest(std::nullopt));
  EXPECT_TRUE(received.waitFor(1));
}

TEST_F(HostStateTest, FollowingEndsWhenTheHostGoesOrIsNotThere) {
  {
    HostStateFollower nobody;
    // With no listener, connect fails instead of waiting.
    EXPECT_FALSE(nobody.connect());
  }
  Received received;
  auto listener = std::make_unique<ReloadChannelListener>(received.handler());
  HostStateBoard::shared().publish("{}");
  HostStateFollower follower;
  ASSERT_TRUE(follower.connect());
  EXPECT_EQ(nextOf(follower), "{}");
  // Destroying the listener ends the follower's stream.
  listener.reset();
  EXPECT_EQ(nextOf(follower), "<closed>");
}

TEST_F(HostStateTest, FollowersBeyondTheCapAreToldBusy) {
  Received received;
  ReloadChannelListener listener(received.handler());
  HostStateBoard::shared().publish("{}");
  std::vector<std::unique_ptr<HostStateFollower>> followers;
  // Fills every follower place, each follower getting the current state.
  for (std::size_t i = 0; i < ReloadChannelListener::kMaxFollowers; ++i) {
    followers.push_back(std::make_unique<HostStateFollower>());
    ASSERT_TRUE(followers.back()->connect());
    ASSERT_EQ(nextOf(*followers.back()), "{}") << i;
  }
  HostStateFollower oneTooMany;
  // The connection itself succeeds; only then is the follower told it is busy.
  ASSERT_TRUE(oneTooMany.connect());
  EXPECT_EQ(nextOf(oneTooMany), "<busy>");
  // A place that comes free is taken again.
  followers.pop_back();
  HostStateFollower next;
  for (int attempt = 0; attempt < 100; ++attempt) {
    ASSERT_TRUE(next.connect());
    if (const auto got = nextOf(next); got != "<busy>") {
      EXPECT_EQ(got, "{}");
      break;
    }
  }
  EXPECT_FALSE(next.busy());
}

// Whatever a follower sends after its line ends it, and reloads nothing.
TEST_F(HostStateTest, AFollowerThatSpeaksOnIsDropped) {
  Received received;
  ReloadChannelListener listener(received.handler());
  for (const std::string& bytes : {std::string("follow\nreload\n"), std::string("follow\n\0", 8),
                                   std::string("follow\n") + std::string(1 << 16, 'x')}) {
    const int fd = connectTo(listener.path());
    ASSERT_GE(fd, 0);
    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(hungUpByHost(fd)) << bytes.substr(0, 12);
    ::close(fd);
  }
  // Said later, on its own.
  const int fd = connectTo(listener.path());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::send(fd, "follow\n", 7, MSG_NOSIGNAL), 7);
  HostStateBoard::shared().publish("{}");
  char first[3];
  // Three bytes, "{}" and its newline, show the follow was registered before the reload is sent.
  ASSERT_EQ(::recv(fd, first, sizeof first, MSG_WAITALL), 3);
  ASSERT_EQ(::send(fd, "reload\n", 7, MSG_NOSIGNAL), 7);
  EXPECT_TRUE(hungUpByHost(fd));
  ::close(fd);
  std::lock_guard lock(received.mutex);
  // No follower's bytes were taken as a reload.
  EXPECT_TRUE(received.requests.empty());
}

// A follower that never reads: the others keep getting each state, and it is
// dropped once a line has waited for it too long.
TEST_F(HostStateTest, AFollowerThatNeverReadsHoldsUpNoOne) {
  Received received;
  ReloadChannelListener listener(received.handler());
  const int stuck = connectTo(listener.path());
  ASSERT_GE(stuck, 0);
  // A small receive buffer makes the stuck follower's queue fill after few states.
  const int small = 4096;
  ::setsockopt(stuck, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_EQ(::send(stuck, "follow\n", 7, MSG_NOSIGNAL), 7);
  HostStateFollower reader;
  ASSERT_TRUE(reader.connect());
  // Twenty states of 256 KiB each are far more than the stuck follower's buffers hold.
  const std::string big(256 * 1024, 'x');
  for (int i = 0; i < 20; ++i) {
    // The index prefix makes each state distinct, so the reader can tell the latest from an older
    // one.
    const std::string state = std::to_string(i) + big;
    HostStateBoard::shared().publish(state);
    // Skipping to the latest is allowed; falling behind it is not.
    std::string got;
    do {
      got = nextOf(reader);
    } while (got != state && got.front() != '<');  // not a timeout or the end
    ASSERT_TRUE(got == state) << i << ": " << got.substr(0, 12);
  }
  // The stuck follower is hung up on once a line has waited too long for it.
  EXPECT_TRUE(hungUpByHost(stuck));
  ::close(stuck);
}

}  // namespace
}  // namespace quib::platform::widgetkit
