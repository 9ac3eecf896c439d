/*
 * Tests the widget configuration layer: raw integers turned into appearances and response codes,
 * archive round trips of responses, intents and WidgetInstance, the JSON form of intents, the
 * IntentHandler that offers stored instances and logs its calls, and the resolution of a
 * configured instance against a shared list of stored servers. Handler tests run in a TempHome
 * with instances written through storeInstances, and compare captured log lines after the store's
 * own are filtered out. Resolver tests count how often a configuration is read, to show that a
 * result is reused until the list object or the configuration object changes.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <limits>

#include "platform/archive/keyed_archive.hpp"
#include "platform/log.hpp"
#include "stored_instances.hpp"
#include "support/temp_home.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/configuration/intent_handler.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/configuration/responses.hpp"

namespace {

namespace archive = quib::platform::archive;
namespace intents = quib::platform::intents;
using namespace quib::widgets::configuration;
using quib::platform::log::CapturedLines;
using quib::platform::plist::Dictionary;
using quib::platform::plist::Value;
using quib::testing::makeInstance;
using quib::testing::storeInstances;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The handler's own lines; the store writes lines of its own when it reads.
std::vector<std::string> handlerLines(const CapturedLines& log) {
  // Keeps each captured line in order, dropping those that contain "InstanceStorage".
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.find("InstanceStorage") == std::string::npos) out.push_back(line);
  return out;
}

// Three distinct identifiers; their first characters give the server names made by listOf below,
// such as "Server A".
const std::string kIdA = "AAAAAAAA-0000-4000-8000-000000000001";
const std::string kIdB = "BBBBBBBB-0000-4000-8000-000000000002";
const std::string kIdC = "CCCCCCCC-0000-4000-8000-000000000003";

// ---- raw values ------------------------------------------------------------

TEST(RawValueTest, AppearanceTakesZeroToFiveOnly) {
  // Each of 0 to 5 gives an appearance whose underlying value is the same number.
  for (std::int64_t raw = 0; raw <= 5; ++raw) {
    const auto appearance = widgetAppearance(raw);
    ASSERT_TRUE(appearance) << raw;
    EXPECT_EQ(static_cast<std::int64_t>(*appearance), raw);
  }
  // Just outside the range on both sides, and the smallest int64, all give nothing rather than a
  // clamped value.
  for (std::int64_t raw : {std::int64_t{-1}, std::int64_t{6}, std::int64_t{7},
                           std::numeric_limits<std::int64_t>::min()})
    EXPECT_EQ(widgetAppearance(raw), std::nullopt) << raw;
}

// A typed suite: each test below runs once for each of the three response code types.
template <class Code>
class ResponseCodeTest : public ::testing::Test {};
using Codes =
    ::testing::Types<DashboardWidgetIntentResponseCode, ToggleProtectionWidgetIntentResponseCode,
                     DisableButtonsWidgetIntentResponseCode>;
TYPED_TEST_SUITE(ResponseCodeTest, Codes);

// 0 is unspecified, 4 success and 6 failureRequiringAppLaunch for every code type; -1, 7 and 1000
// give nothing.
TYPED_TEST(ResponseCodeTest, TakesZeroToSixInTheStandardOrder) {
  EXPECT_EQ(responseCode<TypeParam>(0), TypeParam::unspecified);
  EXPECT_EQ(responseCode<TypeParam>(4), TypeParam::success);
  EXPECT_EQ(responseCode<TypeParam>(6), TypeParam::failureRequiringAppLaunch);
  for (std::int64_t raw : {-1, 7, 1000}) EXPECT_EQ(responseCode<TypeParam>(raw), std::nullopt);
}

template <class Response>
class ResponseTest : public ::testing::Test {};
using Responses =
    ::testing::Types<DashboardWidgetIntentResponse, ToggleProtectionWidgetIntentResponse,
                     DisableButtonsWidgetIntentResponse>;
TYPED_TEST_SUITE(ResponseTest, Responses);

// A default response has the unspecified code and no activity; one made with the failure code and
// an activity keeps both through archiving and unarchiving.
TYPED_TEST(ResponseTest, KeepsCodeAndActivityThroughItsArchive) {
  using Code = typename TypeParam::CodeType;
  const TypeParam plain;
  EXPECT_EQ(plain.code, Code::unspecified);
  EXPECT_EQ(plain.userActivity(), std::nullopt);

  const TypeParam response(Code::failure, intents::NSUserActivity{"quib.open"});
  const auto back = archive::unarchivedObject<TypeParam>(archive::archivedData(response));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->code, Code::failure);
  EXPECT_EQ(back->userActivity(), intents::NSUserActivity{"quib.open"});
}

// Archives are built by hand under the response's class name, with a code out of range or of the
// wrong type (the string "4"), and each must decode to nothing rather than to a response.
TYPED_TEST(ResponseTest, ArchivedCodeOutOfRangeDecodesToNothing) {
  for (const Value& code : {Value(7), Value(-1), Value("4")}) {
    const auto bytes = archive::archive(TypeParam::kArchiveClassName, Dictionary{{"code", code}});
    EXPECT_EQ(archive::unarchivedObject<TypeParam>(bytes), std::nullopt) << code.debugDescription();
  }
}

// success(dark) carries the raw value 3, confirmationRequired(nullopt) keeps an absent value, and
// disambiguation keeps its choices as given.
TEST(ResolutionResultTest, AppearancePassesItsRawValue) {
  const auto success = WidgetAppearanceResolutionResult::success(WidgetAppearance::dark);
  EXPECT_EQ(success.kind, intents::ResolutionKind::success);
  EXPECT_EQ(success.value, 3);
  EXPECT_EQ(WidgetAppearanceResolutionResult::confirmationRequired(std::nullopt).value,
            std::nullopt);
  const WidgetInstance home(kIdA, "Home");
  EXPECT_EQ(WidgetInstanceResolutionResult::disambiguation({home}).choices,
            std::vector<WidgetInstance>{home});
}

// ---- intents ---------------------------------------------------------------

TEST(IntentTest, EveryPropertyStartsAbsent) {
  // A default-constructed intent reads every property as absent and lists no properties.
  const DashboardWidgetIntent dashboard;
  EXPECT_EQ(dashboard.instance(), std::nullopt);
  EXPECT_EQ(dashboard.appearance(), std::nullopt);
  EXPECT_EQ(dashboard.customiseDatapoints(), std::nullopt);
  EXPECT_EQ(dashboard.showPercentages(), std::nullopt);
  EXPECT_EQ(ToggleProtectionWidgetIntent().instance(), std::nullopt);
  EXPECT_EQ(DisableButtonsWidgetIntent().allinstances(), std::nullopt);
  EXPECT_TRUE(dashboard.properties().empty());
}

// Every dashboard property is set, so the round trip below checks each of them through equality.
TEST(IntentTest, DashboardPropertiesSurviveTheStoredForm) {
  DashboardWidgetIntent intent;
  WidgetInstance instance(kIdA, "Home", "10.0.0.1", intents::INImage::systemImageNamed("server"));
  intent.setInstance(instance);
  intent.setAppearance(WidgetAppearance::clear);
  intent.setCustomiseDatapoints(true);
  intent.setShowSafeBrowsing(false);
  intent.setShowSafeSearch(true);
  intent.setShowParentalFiltering(false);
  intent.setShowPercentages(true);

  const auto back = intents::INIntent::unarchived<DashboardWidgetIntent>(intent.archivedData());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, intent);
  EXPECT_EQ(back->instance(), instance);
  EXPECT_EQ(back->appearance(), WidgetAppearance::clear);
  EXPECT_EQ(back->showSafeBrowsing(), false);
  // Another intent class does not read it.
  EXPECT_EQ(intents::INIntent::unarchived<ToggleProtectionWidgetIntent>(intent.archivedData()),
            std::nullopt);
}

// setInteger stores the raw 6 under "appearance", which the typed getter reads as absent; setting
// nullopt then removes the key itself.
TEST(IntentTest, StoredAppearanceOutOfRangeReadsAbsent) {
  DashboardWidgetIntent intent;
  intent.setInteger("appearance", 6);
  EXPECT_EQ(intent.appearance(), std::nullopt);
  intent.setAppearance(std::nullopt);
  EXPECT_EQ(intent.valueForKey("appearance"), std::nullopt);
}

// The archive records the class name "WidgetInstance", so unarchiving it as the base INObject
// class gives nothing.
TEST(IntentTest, WidgetInstanceArchivesUnderItsOwnClass) {
  const WidgetInstance instance(kIdA, "Home", std::string("home"));
  const auto bytes = archive::archivedData(instance);
  EXPECT_EQ(archive::unarchivedObject<WidgetInstance>(bytes), instance);
  EXPECT_EQ(archive::unarchivedObject<intents::INObject>(bytes), std::nullopt);
  EXPECT_EQ(instance.archiveClassName(), "WidgetInstance");
}

// toJson lists only the properties that are set: an empty intent gives "{}", light appears as its
// raw value 2, and a false boolean is kept because it is present.
TEST(IntentTest, JsonFormListsPresentProperties) {
  ToggleProtectionWidgetIntent toggle;
  EXPECT_EQ(boost::json::serialize(toggle.toJson()), "{}");
  toggle.setInstance(WidgetInstance(kIdA, "Home"));
  EXPECT_EQ(boost::json::serialize(toggle.toJson()),
            R"({"instance":{"identifier":")" + kIdA + R"(","display":"Home"}})");
  DashboardWidgetIntent dashboard;
  dashboard.setAppearance(WidgetAppearance::light);
  dashboard.setShowSafeSearch(false);
  EXPECT_EQ(boost::json::serialize(dashboard.toJson()),
            R"({"appearance":2,"showSafeSearch":false})");
}

// ---- the handler -----------------------------------------------------------

class IntentHandlerTest : public ::testing::Test {
 protected:
  // Records how often a completion ran and its last options and error, so tests can check it ran
  // exactly once.
  struct Answer {
    int calls = 0;
    std::optional<intents::INObjectCollection<WidgetInstance>> options;
    std::exception_ptr error;
  };
  // The completion holds `answer` by reference, so `answer` must outlive the call; the tests read
  // it right after the call returns.
  InstanceOptionsCompletion recordInto(Answer& answer) {
    return [&answer](auto options, std::exception_ptr error) {
      ++answer.calls;
      answer.options = std::move(options);
      answer.error = error;
    };
  }

  // Declared before the handler, so the home override is set before the handler is built, and the
  // folder is removed only after the handler is destroyed.
  quib::testing::TempHome home;
  IntentHandler handler;
};

// handler() returns the handler itself for any intent class and logs one line per call.
TEST_F(IntentHandlerTest, DefaultHandlerIsItselfForEveryIntent) {
  CapturedLines log;
  EXPECT_EQ(handler.handler(DashboardWidgetIntent()), &handler);
  EXPECT_EQ(handler.handler(DisableButtonsWidgetIntent()), &handler);
  EXPECT_THAT(log.lines(), ElementsAre("\"defaultHandler Intent\"", "\"defaultHandler Intent\""));
}

TEST_F(IntentHandlerTest, OffersStoredInstancesInStoreOrder) {
  // Stored out of order: the store sorts by position.
  storeInstances({makeInstance(kIdC, "Cellar", 3, "archivebox", "10.0.0.3"),
                  makeInstance(kIdA, "Attic", 1, std::nullopt, "10.0.0.1"),
                  makeInstance(kIdB, "Barn", 2, "server.rack", "barn.lan")});
  // Started after storing, so only lines from the handler's call and the store's reading are
  // captured.
  CapturedLines log;
  Answer answer;
  handler.provideInstanceOptionsCollection(DashboardWidgetIntent(), recordInto(answer));

  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, nullptr);
  ASSERT_TRUE(answer.options);
  ASSERT_EQ(answer.options->sections().size(), 1u);
  EXPECT_EQ(answer.options->sections()[0].title, std::nullopt);
  const auto items = answer.options->allItems();
  ASSERT_EQ(items.size(), 3u);
  const auto image = [](const char* name) { return intents::INImage::systemImageNamed(name); };
  // Attic was stored with no image and is offered with "externaldrive"; the other two keep their
  // stored image, and each carries its stored address.
  EXPECT_EQ(items[0],
            WidgetInstance(kIdA, "Attic", std::string("10.0.0.1"), image("externaldrive")));
  EXPECT_EQ(items[1], WidgetInstance(kIdB, "Barn", std::string("barn.lan"), image("server.rack")));
  EXPECT_EQ(items[2], WidgetInstance(kIdC, "Cellar", std::string("10.0.0.3"), image("archivebox")));

  // The last handler line is the debug description of the very collection passed to the
  // completion.
  EXPECT_THAT(handlerLines(log),
              ElementsAre("\"provideInstanceOptionsCollection DashboardWidgetIntent\"",
                          "\"getListOfInstances()\"", answer.options->debugDescription()));
}

// With nothing stored the completion still runs once, with an empty collection of one untitled
// section and no error.
TEST_F(IntentHandlerTest, EmptyStoreGivesAnEmptyCollectionAndNoError) {
  CapturedLines log;
  Answer answer;
  handler.provideInstanceOptionsCollection(ToggleProtectionWidgetIntent(), recordInto(answer));
  ASSERT_EQ(answer.calls, 1);
  EXPECT_EQ(answer.error, nullptr);
  ASSERT_TRUE(answer.options);
  EXPECT_THAT(answer.options->allItems(), IsEmpty());
  EXPECT_THAT(handlerLines(log),
              ElementsAre("\"provideInstanceOptionsCollection ToggleProtectionWidgetIntent\"",
                          "\"getListOfInstances()\"",
                          "<INObjectCollection sections: [<INObjectSection title: (null), items: "
                          "[]>]>"));
}

// Only the "instance" parameter of the dashboard and toggle intents gets options; other routes are
// answered once with no options, no error and no log lines.
TEST_F(IntentHandlerTest, HostEntryRoutesOnlyTheWidgetsInstanceParameter) {
  storeInstances({makeInstance(kIdA, "Attic", 1)});
  struct Route {
    std::shared_ptr<intents::INIntent> intent;
    std::string parameter;
    bool offered;
  };
  const std::vector<Route> routes = {
      {std::make_shared<DashboardWidgetIntent>(), "instance", true},
      {std::make_shared<ToggleProtectionWidgetIntent>(), "instance", true},
      {std::make_shared<DisableButtonsWidgetIntent>(), "instance", false},
      {std::make_shared<DashboardWidgetIntent>(), "appearance", false},
  };
  for (const auto& route : routes) {
    CapturedLines log;
    int calls = 0;
    std::optional<intents::INObjectCollection<intents::INObject>> options;
    handler.provideOptionsCollection(*route.intent, route.parameter,
                                     [&](auto o, std::exception_ptr error) {
                                       ++calls;
                                       options = std::move(o);
                                       EXPECT_EQ(error, nullptr);
                                     });
    // Names the route in failure messages, such as "DashboardWidgetIntent.appearance".
    const std::string label = route.intent->intentClassName() + "." + route.parameter;
    EXPECT_EQ(calls, 1) << label;
    ASSERT_EQ(options.has_value(), route.offered) << label;
    if (!route.offered) {
      EXPECT_THAT(log.lines(), IsEmpty()) << label;
      continue;
    }
    const auto items = options->allItems();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0].archiveClassName(), "WidgetInstance");
    EXPECT_EQ(items[0].identifier(), kIdA);
    // An offered route is logged as the instance-options call for that intent's class.
    EXPECT_EQ(log.lines().at(0),
              "\"provideInstanceOptionsCollection " + route.intent->intentClassName() + "\"");
  }
}

// The instance a provider holds while its call waits: the stored list's own
// entry, kept alive by the pointer after the list itself is let go.
TEST(SharedInstanceTest, PointsIntoTheListAndKeepsItAlive) {
  const std::string first = "A1A1A1A1-0000-4000-8000-00000000000A";
  const std::string second = "B2B2B2B2-0000-4000-8000-00000000000B";
  auto list = std::make_shared<const std::vector<quib::server::QUIB_Instance>>(
      std::vector{makeInstance(first, "First"), makeInstance(second, "Second")});
  const struct {
    std::optional<std::string> identifier;
    std::size_t index;
  } cases[] = {{second, 1}, {first, 0}, {std::nullopt, 0}, {"not an id", 0}};
  for (const auto& c : cases) {
    const auto configured = WidgetInstance(c.identifier, "shown");
    const auto instance = resolveSharedInstance(list, configured);
    ASSERT_TRUE(instance) << c.index;
    // Compared by address: the result points at the entry inside the list, not at a copy.
    EXPECT_EQ(instance.get(), &list->at(c.index));
  }
  // An empty list or a null list gives an empty pointer.
  EXPECT_FALSE(resolveSharedInstance(
      std::make_shared<const std::vector<quib::server::QUIB_Instance>>(), std::nullopt));
  EXPECT_FALSE(resolveSharedInstance(nullptr, std::nullopt));

  // The pointer shares ownership of the list, so the entry stays readable after `list` lets go of
  // it.
  auto held = resolveSharedInstance(list, WidgetInstance(second, "shown"));
  list.reset();
  EXPECT_EQ(held->name, "Second");
}

// A configuration that counts how often its instance is read.
struct CountingConfiguration {
  std::optional<WidgetInstance> configured;
  // Mutable, so the const instance() can count its calls.
  mutable int reads = 0;
  std::optional<WidgetInstance> instance() const {
    ++reads;
    return configured;
  }
};

class InstanceResolverTest : public ::testing::Test {
 protected:
  using List = std::vector<quib::server::QUIB_Instance>;
  // Each entry is named "Server " plus the identifier's first character, so kIdA gives "Server A".
  static std::shared_ptr<const List> listOf(std::vector<std::string> ids) {
    List list;
    for (const auto& id : ids) list.push_back(makeInstance(id, "Server " + id.substr(0, 1)));
    return std::make_shared<const List>(std::move(list));
  }
  static std::shared_ptr<const CountingConfiguration> naming(std::optional<std::string> id) {
    return std::make_shared<const CountingConfiguration>(
        CountingConfiguration{WidgetInstance(std::move(id), "shown")});
  }
  InstanceResolver resolver;
};

// Three asks per configuration but one read of it: later asks with the same list and configuration
// reuse the first result.
TEST_F(InstanceResolverTest, ResolvesAsTheListDoesAndReadsEachConfigurationOnce) {
  const auto list = listOf({kIdA, kIdB});
  const struct {
    std::optional<std::string> identifier;
    std::size_t index;
  } cases[] = {{kIdB, 1}, {kIdA, 0}, {std::nullopt, 0}, {kIdC, 0}};
  for (const auto& c : cases) {
    const auto configuration = naming(c.identifier);
    for (int ask = 0; ask < 3; ++ask) {
      const auto instance = resolver.resolve(list, configuration);
      ASSERT_TRUE(instance) << c.index;
      EXPECT_EQ(instance.get(), &list->at(c.index));
    }
    EXPECT_EQ(configuration->reads, 1) << c.index;
  }
  // A null list or an empty list gives an empty pointer.
  EXPECT_FALSE(resolver.resolve(nullptr, naming(kIdA)));
  EXPECT_FALSE(resolver.resolve(std::make_shared<const List>(), naming(kIdA)));
}

// Each new list object makes the configuration be read again, three reads for three lists, even
// when a list holds the same identifiers as an earlier one.
TEST_F(InstanceResolverTest, ANewListIsResolvedAfresh) {
  const auto configuration = naming(kIdB);
  const auto before = listOf({kIdA, kIdB});
  EXPECT_EQ(resolver.resolve(before, configuration).get(), &before->at(1));
  // The server deleted: the first one is shown instead.
  const auto after = listOf({kIdC, kIdA});
  EXPECT_EQ(resolver.resolve(after, configuration).get(), &after->at(0));
  const auto again = listOf({kIdA, kIdB});
  EXPECT_EQ(resolver.resolve(again, configuration).get(), &again->at(1));
  EXPECT_EQ(configuration->reads, 3);
}

// A configuration made where one that was let go lived has that one's address
// (the heap often gives it); only its owner tells it apart.
TEST_F(InstanceResolverTest, AConfigurationMadeWhereALetGoOneWasIsReadAfresh) {
  const auto list = listOf({kIdA, kIdB});
  // Storage on the stack; the deleter below only runs the destructor, so the second configuration
  // can be built at the same address.
  alignas(CountingConfiguration) unsigned char place[sizeof(CountingConfiguration)];
  const auto madeAtThePlace = [&place](std::string id) {
    return std::shared_ptr<const CountingConfiguration>(
        new (place) CountingConfiguration{WidgetInstance(std::move(id), "shown")},
        [](const CountingConfiguration* c) { c->~CountingConfiguration(); });
  };
  // The first configuration names kIdB and resolves to index 1 before it is let go.
  auto first = madeAtThePlace(kIdB);
  EXPECT_EQ(resolver.resolve(list, first).get(), &list->at(1));
  first.reset();
  // Built at the same address but naming kIdA: a result reused by address alone would still give
  // index 1, so index 0 and one read show it was resolved afresh.
  const auto second = madeAtThePlace(kIdA);
  EXPECT_EQ(resolver.resolve(list, second).get(), &list->at(0));
  EXPECT_EQ(second->reads, 1);
}

}  // namespace
