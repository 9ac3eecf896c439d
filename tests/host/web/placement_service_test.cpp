// The placement tasks both faces share, with the configuration handler and the
// providers answering late, twice, from other threads or not at all.
#include "host/placement_service.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "host/test_widget.hpp"
#include "platform/runtime/tasks.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using platform::intents::INObject;
using platform::intents::INObjectCollection;
using platform::runtime::runBlocking;
using platform::view::WidgetFamily;
using quib::testing::Answer;
using ::testing::HasSubstr;

// An instance identifier with upper-case letters. The tests use it to check case-insensitive
// matching and that the stored form is the offered one.
constexpr const char* kLettered = "ABCDEF01-2345-6789-ABCD-EF0123456789";

// The ways ScriptedExtension answers. These are: once, twice, from another thread, never (the
// completion is kept), by throwing, or with an error.
enum class Offer { atOnce, twice, fromThread, never, throws, fails };

// Offers one instance whose id has letters, the way it is told to.
class ScriptedExtension : public platform::intents::INExtension {
 public:
  // Joins every thread started for Offer::fromThread. That way no completion outlives the
  // extension or the test.
  ~ScriptedExtension() override {
    for (auto& t : threads) t.join();
  }
  void provideOptionsCollection(const platform::intents::INIntent&, std::string_view parameter,
                                platform::intents::OptionsCompletion completion) override {
    // Counts calls, so a test can prove a request was refused before the handler was asked.
    ++calls;
    EXPECT_EQ(parameter, kInstanceParameter);
    INObjectCollection<INObject> c(
        std::vector<INObject>{INObject(kLettered, "Lettered", std::string("lab.example"),
                                       platform::intents::INImage{"server.rack"})});
    switch (offer) {
      case Offer::atOnce:
        return completion(c, nullptr);
      case Offer::twice:
        completion(c, nullptr);
        // The second answer carries no collection. The tests expect the service to keep the first
        // and ignore this one.
        return completion(std::nullopt, nullptr);
      case Offer::fromThread:
        // Both the completion and the collection are captured by value. The thread therefore uses
        // no state of this call after it returns.
        threads.emplace_back([completion, c] { completion(c, nullptr); });
        return;
      case Offer::never:
        // The completion is kept without being called. The time-out test later calls it after the
        // service gave up.
        held = completion;
        return;
      case Offer::throws:
        throw std::runtime_error("handler broke");
      case Offer::fails:
        return completion(std::nullopt,
                          std::make_exception_ptr(std::runtime_error("cannot list servers")));
    }
  }
  Offer offer = Offer::atOnce;
  std::atomic<int> calls{0};
  std::vector<std::thread> threads;
  platform::intents::OptionsCompletion held;
};

class PlacementServiceTest : public ::testing::Test {
 protected:
  // Every test uses a bundle driven by the shared script and this extension. Tests change how they
  // answer through those two pointers.
  PlacementServiceTest() {
    widgets.widgets = quib::testing::TestBundle(script).body();
    widgets.extension = extension;
  }
  // Each call builds a new service with an empty PlacementStore. Tests that need the same
  // placements keep one result in a variable.
  PlacementService service(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return PlacementService(widgets, PlacementStore(), timeout);
  }

  quib::testing::TempHome home;
  std::shared_ptr<quib::testing::Script> script = std::make_shared<quib::testing::Script>();
  std::shared_ptr<ScriptedExtension> extension = std::make_shared<ScriptedExtension>();
  WidgetSet widgets;
};

TEST_F(PlacementServiceTest, OptionsComeOnceHoweverTheHandlerAnswers) {
  // A fresh service for each way of answering. In every case the result must hold exactly the one
  // offered instance with its subtitle and image.
  for (const auto offer : {Offer::atOnce, Offer::twice, Offer::fromThread}) {
    extension->offer = offer;
    const auto options = runBlocking(service().options("TestWidget"));
    ASSERT_TRUE(options) << static_cast<int>(offer);
    ASSERT_EQ(options->allItems().size(), 1u);
    const auto json = instanceJson(options->allItems()[0]);
    EXPECT_EQ(json.at("identifier"), kLettered);
    EXPECT_EQ(json.at("subtitle"), "lab.example");
    EXPECT_EQ(json.at("image"), "server.rack");
  }
}

TEST_F(PlacementServiceTest, AHandlerThatFailsOrNeverAnswersIsAnError) {
  extension->offer = Offer::throws;
  EXPECT_THROW(runBlocking(service().options("TestWidget")), std::runtime_error);
  extension->offer = Offer::fails;
  EXPECT_THROW(runBlocking(service().options("TestWidget")), std::runtime_error);
  extension->offer = Offer::never;
  try {
    // A 50 ms limit, so the handler that never answers ends the call with CallbackTimeoutError
    // quickly.
    runBlocking(service(std::chrono::milliseconds(50)).options("TestWidget"));
    FAIL() << "no time-out";
  } catch (const CallbackTimeoutError& e) {
    EXPECT_THAT(e.what(), HasSubstr("the configuration handler did not answer"));
  }
  // Its answer after the time-out goes nowhere.
  ASSERT_TRUE(extension->held);
  // Calls the kept completion after the time-out. The next request on a new service must then fail
  // only with its own HostError for the unknown widget, showing the late answer had no effect.
  extension->held(std::nullopt, nullptr);
  EXPECT_THROW(runBlocking(service().options("NoWidget")), HostError);
}

TEST_F(PlacementServiceTest, PlacesOnlyWhatIsOfferedByItsCanonicalId) {
  const auto s = service();
  // The family is refused before the handler is asked.
  EXPECT_THROW(runBlocking(s.add("TestWidget", WidgetFamily::accessoryCircular, kLettered)),
               HostError);
  // Zero calls: the unsupported family was refused before the configuration handler was reached.
  EXPECT_EQ(extension->calls, 0);
  EXPECT_THROW(runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline,
                                 "11111111-1111-1111-1111-111111111111")),
               HostError);
  // The display string "Lettered" is not an identifier, so it does not select the instance.
  EXPECT_THROW(runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline, "Lettered")),
               HostError);
  EXPECT_TRUE(s.placements().empty());

  // Any letter case names the offered instance; it is stored as offered.
  std::string lower = kLettered;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto placed = runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline, lower));
  const auto chosen = s.configuredInstance(placed);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->identifier(), kLettered);
  EXPECT_EQ(chosen->displayString(), "Lettered");

  // An empty instance id places the widget with no configured instance.
  const auto plain = runBlocking(s.add("TestWidget", WidgetFamily::accessoryRectangular, ""));
  EXPECT_FALSE(s.configuredInstance(plain));
  EXPECT_EQ(s.placements().size(), 2u);
}

TEST_F(PlacementServiceTest, FindsPlacementsByIdOrAUniqueStart) {
  const auto s = service();
  const auto a = runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline, ""));
  const auto b = runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline, ""));
  std::string lower = a.id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // find() matches a whole id in any letter case but not a shorter start of it, as the next line
  // shows.
  EXPECT_EQ(s.find(lower)->id, a.id);
  EXPECT_FALSE(s.find(a.id.substr(0, 8)));
  // resolve() also accepts a unique start, lower-cased here, of an existing id.
  EXPECT_EQ(s.resolve(lower.substr(0, 8)).id, a.id);
  EXPECT_THROW(s.resolve(""), UnknownPlacementError);
  EXPECT_THROW(s.resolve("zz"), UnknownPlacementError);
  // Empty, unmatched and very long inputs all report an unknown placement, not an ambiguous one.
  EXPECT_THROW(s.resolve(std::string(10000, 'a')), UnknownPlacementError);
  // Two ids share their start only by chance; force it with the empty start of both.
  std::size_t common = 0;
  while (common < a.id.size() && a.id[common] == b.id[common]) ++common;
  // The two ids may share no leading characters, and then there is no common start to test.
  if (common > 0) {
    EXPECT_THROW(s.resolve(a.id.substr(0, common)), AmbiguousPlacementError);
  }
  // remove() takes whole ids only, in any case. Removing the same placement again returns false.
  EXPECT_FALSE(s.remove(a.id.substr(0, 8)));
  EXPECT_TRUE(s.remove(lower));
  EXPECT_FALSE(s.remove(a.id));
}

TEST_F(PlacementServiceTest, ProviderCallsEndOnceAndInTime) {
  // A 100 ms limit for provider calls, so the held answer below times out fast.
  const auto s = service(std::chrono::milliseconds(100));
  const auto placed = runBlocking(s.add("TestWidget", WidgetFamily::accessoryInline, ""));
  for (const auto answer : {Answer::atOnce, Answer::twice, Answer::fromThread}) {
    {
      // The script is read under its mutex, and fromThread answers come from another thread. So
      // each change of answer takes the lock.
      std::lock_guard lock(script->mutex);
      script->answer = answer;
    }
    const auto timeline = runBlocking(s.timeline(placed, {}));
    ASSERT_EQ(timeline.entries.size(), 1u) << static_cast<int>(answer);
  }
  {
    std::lock_guard lock(script->mutex);
    script->answer = Answer::throws;
  }
  EXPECT_THROW(runBlocking(s.timeline(placed, {})), std::runtime_error);
  {
    std::lock_guard lock(script->mutex);
    script->answer = Answer::held;
  }
  EXPECT_THROW(runBlocking(s.timeline(placed, {})), CallbackTimeoutError);
  // Lets the held provider call finish, so the snapshot that follows is a real answer, not a
  // sample.
  script->releaseHeld();
  EXPECT_FALSE(runBlocking(s.snapshot(placed, {})).isSample);
  // placeholder() is not awaited and is expected to give a sample.
  EXPECT_TRUE(s.placeholder(placed, {}).isSample);

  // A stored configuration of another kind is refused before any provider runs.
  auto broken = placed;
  // Two bytes that are not a valid configuration for this widget. The timeline call must refuse
  // them with HostError.
  broken.configuration = {0x00, 0x01};
  EXPECT_THROW(runBlocking(s.timeline(broken, {})), HostError);
}

}  // namespace
}  // namespace quib::host
