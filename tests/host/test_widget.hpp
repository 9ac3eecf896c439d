/*
 * Declares a scripted widget for host tests. TestIntent carries an optional TestChoice under
 * "instance", and TestEntry is the timeline entry, turned into JSON by toJson. TestBundle's single
 * configuration creates a new TestProvider each time its factory runs, and every provider shares
 * the test's Script. Through the Script, counters, the answer mode, the timeline function and
 * queued completions are visible to both the test and the providers. The Script's mutex guards
 * answer, timeline, threads and held. Requests queued under Answer::held get an answer only when
 * the test calls releaseHeld.
 */
#pragma once

#include <atomic>
#include <boost/json/object.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/intents/in_extension.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/view/node.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "platform/widgetkit/widget_bundle.hpp"

// A small widget for host tests: its provider answers as the test script says
// (at once, never, twice, by throwing, from another thread), so the host's
// handling of each can be seen without a server.
namespace quib::testing {

class TestChoice : public platform::intents::INObject {
 public:
  static constexpr const char* kArchiveClassName = "TestChoice";
  // The identifier is optional. decode starts from a choice with no identifier and an empty
  // display string, and lets decodeInto fill it from the archive.
  TestChoice(std::optional<std::string> identifier, std::string display)
      : INObject(kArchiveClassName, std::move(identifier), std::move(display), std::nullopt) {}
  // The result is whatever decodeInto yields for the blank TestChoice given as its target.
  static std::optional<TestChoice> decode(const platform::archive::KeyedUnarchiver& u) {
    return decodeInto(TestChoice(std::nullopt, ""), u);
  }
};

class TestIntent : public platform::intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "TestIntent";
  TestIntent() : INIntent(kArchiveClassName) {}
  // Both accessors use the key "instance", the same parameter name that TestExtension answers for,
  // so renaming it means changing both places.
  std::optional<TestChoice> choice() const { return objectForKey<TestChoice>("instance"); }
  void setChoice(std::optional<TestChoice> c) { setObject("instance", c); }
};

// An intent with no parameters and its own archive class name; this file's bundle does not use it.
class OtherIntent : public platform::intents::INIntent {
 public:
  static constexpr const char* kArchiveClassName = "OtherIntent";
  OtherIntent() : INIntent(kArchiveClassName) {}
};

struct TestEntry {
  platform::Date date;
  std::string text;
  bool isSample = false;
  std::optional<platform::Date> countdownTo;

  // isSample is never written, and "countdownTo" appears only when set. An entry with text "now"
  // and no countdown gives just "date" and "text".
  boost::json::value toJson() const {
    boost::json::object o;
    o["date"] = platform::widgetkit::jsonDate(date);
    o["text"] = text;
    if (countdownTo) o["countdownTo"] = platform::widgetkit::jsonDate(*countdownTo);
    return o;
  }
};

// How the provider answers a timeline request.
// held: kept until the test calls releaseHeld().
enum class Answer { atOnce, never, twice, throws, fromThread, held };

struct Script {
  std::mutex mutex;
  // Read under the mutex on every getTimeline call, so a test can switch modes between requests
  // without recreating providers.
  Answer answer = Answer::atOnce;
  // Timeline each request gets; made fresh per call.
  std::function<platform::widgetkit::Timeline<TestEntry>(const TestIntent&)> timeline;
  // Incremented before the switch on the answer mode, so calls that throw or never answer are
  // counted too.
  std::atomic<int> timelineCalls{0};
  // The placeholder throws instead of giving an entry.
  std::atomic<bool> placeholderFails{false};
  // Of those, the ones asked on the main actor.
  std::atomic<int> timelineCallsOnMainActor{0};
  // When true, each getTimeline call prints a debug line.
  bool logCalls = false;
  // One thread per Answer::fromThread request. The destructor joins them, so destroying the Script
  // waits until each of those completions has run.
  std::vector<std::thread> threads;
  // Completions queued by Answer::held, each bound to the timeline that was made when its request
  // arrived.
  std::vector<std::function<void()>> held;

  // Answers every held request now, with what each would have got.
  void releaseHeld() {
    // The queue is swapped out under the lock and called outside it. A completion that triggers
    // another getTimeline, which takes the same mutex, therefore cannot deadlock. A request held
    // during a release waits for the next release.
    std::vector<std::function<void()>> answers;
    {
      std::lock_guard lock(mutex);
      answers.swap(held);
    }
    for (auto& a : answers) a();
  }

  ~Script() {
    for (auto& t : threads) t.join();
  }
};

class TestProvider : public platform::widgetkit::IntentTimelineProvider<TestIntent, TestEntry> {
 public:
  explicit TestProvider(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // isSample is true, so testView redacts the placeholder.
  TestEntry placeholder(const platform::widgetkit::TimelineProviderContext&) override {
    if (script_->placeholderFails) throw std::runtime_error("no placeholder today");
    return TestEntry{platform::Clock::now(), "placeholder", true, std::nullopt};
  }
  void getSnapshot(const TestIntent& intent, const platform::widgetkit::TimelineProviderContext&,
                   SnapshotCompletion completion) override {
    // Snapshots ignore the answer mode and always answer at once with the first entry of make's
    // timeline.
    completion(make(intent).entries.front());
  }
  void getTimeline(const TestIntent& intent, const platform::widgetkit::TimelineProviderContext&,
                   TimelineCompletion completion) override {
    ++script_->timelineCalls;
    // Counted apart from timelineCalls, so a test can compare how many calls came on the main
    // actor against the total.
    if (platform::runtime::isOnMainActor()) ++script_->timelineCallsOnMainActor;
    if (script_->logCalls) platform::log::debugPrint("TestProvider | getTimeline");
    Answer answer;
    {
      std::lock_guard lock(script_->mutex);
      answer = script_->answer;
    }
    switch (answer) {
      case Answer::atOnce:
        completion(make(intent));
        break;
      // The completion is dropped, so this request never gets an answer.
      case Answer::never:
        break;
      // Two separate timelines are delivered for one request, so the host's handling of a repeated
      // answer can be observed.
      case Answer::twice:
        completion(make(intent));
        completion(make(intent));
        break;
      case Answer::throws:
        // The exception leaves getTimeline to its caller after timelineCalls has already been
        // counted.
        throw std::runtime_error("provider broke");
      case Answer::held: {
        // The timeline is made now, so a later change to Script::timeline does not alter what this
        // held request finally gets.
        auto timeline = make(intent);
        std::lock_guard lock(script_->mutex);
        script_->held.emplace_back([completion, timeline] { completion(timeline); });
        break;
      }
      case Answer::fromThread: {
        // The timeline is made on the calling thread. Only the completion call runs on the new
        // thread.
        auto timeline = make(intent);
        std::lock_guard lock(script_->mutex);
        script_->threads.emplace_back([completion, timeline] { completion(timeline); });
        break;
      }
    }
  }
  std::vector<platform::widgetkit::IntentRecommendation<TestIntent>> recommendations() override {
    return {};
  }

 private:
  // The function is copied under the lock and called without it, so a scripted timeline may itself
  // lock the Script. With no function set, the result is one "now" entry with an atEnd reload
  // policy.
  platform::widgetkit::Timeline<TestEntry> make(const TestIntent& intent) {
    std::function<platform::widgetkit::Timeline<TestEntry>(const TestIntent&)> f;
    {
      std::lock_guard lock(script_->mutex);
      f = script_->timeline;
    }
    if (f) return f(intent);
    return {{TestEntry{platform::Clock::now(), "now", false, std::nullopt}},
            platform::widgetkit::TimelineReloadPolicy::atEnd()};
  }

  std::shared_ptr<Script> script_;
};

// The entry text is shown verbatim, with a "timer" label added below when countdownTo is set. For
// example, an entry with a countdown gives two stacked lines, leading-aligned, and a sample
// entry's stack is redacted.
inline platform::view::Node testView(const TestEntry& entry, const platform::view::Environment&) {
  using namespace platform::view;
  std::vector<Node> lines{verbatim(entry.text)};
  if (entry.countdownTo) lines.push_back(label(timerText(*entry.countdownTo), "timer"));
  Node v = vstack(HorizontalAlignment::leading, std::nullopt, std::move(lines));
  if (entry.isSample) v.redacted();
  return v;
}

class TestBundle : public platform::widgetkit::WidgetBundle {
 public:
  explicit TestBundle(std::shared_ptr<Script> script) : script_(std::move(script)) {}
  std::vector<platform::widgetkit::IntentConfiguration> body() const override {
    using platform::view::WidgetFamily;
    // Copied into a local so the factory lambda holds its own shared_ptr, keeping the Script alive
    // for as long as the configuration exists.
    auto script = script_;
    return {
        platform::widgetkit::IntentConfiguration(
            "TestWidget", platform::widgetkit::intentType<TestIntent>,
            [script] { return std::make_shared<TestProvider>(script); }, testView)
            .supportedFamilies({WidgetFamily::accessoryRectangular, WidgetFamily::accessoryInline})
            .configurationDisplayName("test_widget")
            .description("test_widget_description")};
  }

 private:
  std::shared_ptr<Script> script_;
};

// Offers two choices for "instance".
class TestExtension : public platform::intents::INExtension {
 public:
  void provideOptionsCollection(const platform::intents::INIntent&, std::string_view parameter,
                                platform::intents::OptionsCompletion completion) override {
    // Any other parameter gets no collection.
    if (parameter != "instance") return completion(std::nullopt, nullptr);
    // Two fixed choices with constant identifiers, so tests can refer to the same ids across runs.
    platform::intents::INObjectCollection<TestChoice> c(
        {TestChoice("11111111-1111-1111-1111-111111111111", "First"),
         TestChoice("22222222-2222-2222-2222-222222222222", "Second")});
    completion(c.as<platform::intents::INObject>(), nullptr);
  }
};

}  // namespace quib::testing
