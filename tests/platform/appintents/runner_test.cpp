// The actions runtime with a small action of every parameter kind.
#include "platform/appintents/runner.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <boost/json/parse.hpp>
#include <stdexcept>

#include "platform/runtime/runtime.hpp"

namespace {

namespace appintents = quib::platform::appintents;
namespace json = boost::json;
using appintents::AppIntent;
using appintents::Awaitable;
using appintents::IntentInputError;
using appintents::IntentParameter;
using appintents::IntentRequest;
using appintents::IntentResult;
using appintents::ParameterInput;
using appintents::ParameterKind;
using appintents::ParameterSummary;
using quib::platform::Date;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// ---- a fruit entity with a query over a fixed basket ----

struct FruitQuery;
// An entity type in the shape entity parameters expect: a type name, a default query type that
// resolves ids, a display form for the type and one per value. The id is what inputs carry and is
// matched case-sensitively, so "Pear" resolves but "APPLE" does not.
struct Fruit {
  static constexpr std::string_view kTypeName = "Fruit";
  using DefaultQuery = FruitQuery;
  static appintents::TypeDisplayRepresentation typeDisplayRepresentation() { return {"fruit"}; }
  std::string id;
  std::string colour;
  appintents::DisplayRepresentation displayRepresentation() const {
    // The title is the id with the colour in brackets, the subtitle the colour, and the last field
    // "leaf"; the pick-list test expects {"Pear", "Pear (green)", "green", "leaf"} for the second
    // fruit.
    return {id + " (" + colour + ")", colour, "leaf"};
  }
};

// The fixture resets both before each test; queryCalls lets a test show that no query ran, and
// queryFails makes every query throw before it reads the basket.
std::atomic<int> queryCalls{0};
std::atomic<bool> queryFails{false};

const std::vector<Fruit>& basket() {
  // A function-local static, built once on first use; apple, Pear, plum is the order
  // suggestedEntities returns and the entity pick list shows.
  static const std::vector<Fruit> fruit = {{"apple", "red"}, {"Pear", "green"}, {"plum", "blue"}};
  return fruit;
}

struct FruitQuery {
  // Walks the basket in its own order and keeps each fruit whose id was asked for, so the result
  // follows basket order and unknown ids are simply dropped: {"plum", "apple"} gives apple, then
  // plum. The fill test still expects plum before apple, and the unknown-id cases expect a named
  // error, so the runner does both itself.
  Awaitable<std::vector<Fruit>> entities(std::vector<std::string> ids) {
    ++queryCalls;
    // Thrown while the query runs; the query-failure test expects it to reach runIntent's caller
    // as std::runtime_error before perform runs.
    if (queryFails) throw std::runtime_error("the basket fell over");
    std::vector<Fruit> out;
    for (const auto& f : basket())
      for (const auto& id : ids)
        if (f.id == id) {
          out.push_back(f);
          // Stops at the first matching id, so a fruit asked for twice is added once.
          break;
        }
    co_return out;
  }
  // The whole basket; the pick list for an entity parameter is built from this.
  Awaitable<std::vector<Fruit>> suggestedEntities() {
    ++queryCalls;
    if (queryFails) throw std::runtime_error("the basket fell over");
    co_return basket();
  }
};

enum class Ripeness { green, ripe, overripe };
// Describes Ripeness to enum parameters: each case has a case name, a raw value and a title. The
// tests expect text to match either the raw value or the case name ("g" or "green"), the error to
// list the raw values ("g, r, o"), and the pick list to pair raw value with title.
const appintents::AppEnumDescription<Ripeness>& appEnumDescription(Ripeness) {
  static const appintents::AppEnumDescription<Ripeness> d{
      "Ripeness",
      "Ripeness",
      {{Ripeness::green, "green", "g", "Green"},
       {Ripeness::ripe, "ripe", "r", "Ripe"},
       {Ripeness::overripe, "overripe", "o", "Overripe"}}};
  // A reference to a function-local static, so it stays valid for the whole program.
  return d;
}

// What the last perform saw.
struct Seen {
  bool flag = false;
  std::int64_t count = 0;
  std::optional<std::int64_t> maybe;
  Date when;
  std::optional<Fruit> fruit;
  std::vector<std::string> fruits;
  Ripeness ripeness = Ripeness::green;
  bool onMainActor = false;
};
// Global because the runner constructs and performs the action itself; the fixture resets it, and
// tests that expect nothing ran check that count kept its reset 0.
Seen seen;

// One parameter of each kind, a summary with a fruits slot, and main-actor execution; perform
// copies every filled value into seen.
class PickAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "PickAppIntent";
  static constexpr std::string_view title = "Pick";
  // The registry copies this into its info, and the fill test expects perform to run on the main
  // actor because of it.
  static constexpr bool runsOnMainActor = true;
  static ParameterSummary parameterSummary() {
    // Each slot must name a declared parameter; the registry renders this one as "pick ${fruits}
    // now".
    return {{ParameterSummary::text("pick "), ParameterSummary::slot("fruits"),
             ParameterSummary::text(" now")}};
  }

  // Each parameter registers itself with its intent through this, so parameters() lists them in
  // declaration order; the spec holds name, title and, optionally, a description and control.
  IntentParameter<bool> flag{this, {"flag", "Flag"}};
  // The stepper control surfaces as spec().stepper.
  IntentParameter<std::int64_t> count{this,
                                      {"count", "Count", "How many", appintents::Control::stepper}};
  // The optional wrapper marks the spec optional, so missing or empty text leaves the value
  // nullopt instead of failing.
  IntentParameter<std::optional<std::int64_t>> maybe{this, {"maybe", "Maybe"}};
  IntentParameter<Date> when{this, {"when", "When"}};
  IntentParameter<std::optional<Fruit>> fruit{this, {"fruit", "Fruit"}};
  // A vector of entities is an "entities" parameter, filled from comma-separated ids in text or
  // from an array in JSON.
  IntentParameter<std::vector<Fruit>> fruits{this, {"fruits", "Fruits"}};
  IntentParameter<Ripeness> ripeness{this, {"ripeness", "Ripeness"}};

  Awaitable<IntentResult> perform() override {
    // Dereferencing a parameter gives its filled value; the runner only reaches perform once every
    // required one is filled.
    seen.flag = *flag;
    seen.count = *count;
    seen.maybe = *maybe;
    seen.when = *when;
    seen.fruit = *fruit;
    seen.fruits.clear();
    // Only ids are kept, so order can be compared without comparing whole Fruit values.
    for (const auto& f : *fruits) seen.fruits.push_back(f.id);
    seen.ripeness = *ripeness;
    seen.onMainActor = quib::platform::runtime::isOnMainActor();
    // A dialog result; the fill test checks both its kind and its text.
    co_return IntentResult::result(appintents::IntentDialog{"picked"});
  }
};

// Runs in the task context and fails when asked to.
class BackgroundAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "BackgroundAppIntent";
  static constexpr std::string_view title = "Background";

  // Optional, so the action can run with no inputs at all.
  IntentParameter<std::optional<bool>> fail{this, {"fail", "Fail"}};

  Awaitable<IntentResult> perform() override {
    // Set before the possible throw, so the thread is recorded even on the failing run; with no
    // runsOnMainActor member this action runs in the task context.
    seen.onMainActor = quib::platform::runtime::isOnMainActor();
    // An absent value means success; the thrown error is expected to reach runIntent's caller
    // unchanged.
    if (fail->value_or(false)) throw std::runtime_error("asked to fail");
    co_return IntentResult::result();
  }
};

// Used only to show that registration fails: its summary slot "nothing" names no parameter.
class BrokenSummaryAppIntent : public AppIntent {
 public:
  static constexpr std::string_view kName = "BrokenSummaryAppIntent";
  static constexpr std::string_view title = "Broken";
  static ParameterSummary parameterSummary() { return {{ParameterSummary::slot("nothing")}}; }
  Awaitable<IntentResult> perform() override { co_return IntentResult::result(); }
};

// Built once by an immediately invoked lambda, and with the two valid actions only, since adding
// the broken one throws.
const appintents::IntentRegistry& registry() {
  static const appintents::IntentRegistry r = [] {
    appintents::IntentRegistry out;
    out.add<PickAppIntent>();
    out.add<BackgroundAppIntent>();
    return out;
  }();
  return r;
}

using Inputs = std::vector<std::pair<std::string, ParameterInput>>;

// Every required parameter, as text; `changes` replace or add entries.
Inputs textInputs(const std::vector<std::pair<std::string, std::string>>& changes = {}) {
  // The five required parameters with valid text; the optional maybe and fruit are left out.
  std::vector<std::pair<std::string, std::string>> base = {{"flag", "true"},
                                                           {"count", "3"},
                                                           {"when", "2026-12-13T10:00:00Z"},
                                                           {"fruits", "plum,apple"},
                                                           {"ripeness", "r"}};
  // A change for a name already present replaces its value and any other name is appended:
  // {"count", "3.5"} replaces, {"maybe", "-7"} and {"colour", "red"} are added.
  for (const auto& [name, value] : changes) {
    bool replaced = false;
    for (auto& entry : base)
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    if (!replaced) base.emplace_back(name, value);
  }
  Inputs out;
  // Every value becomes a text ParameterInput, the form typed text takes, as opposed to a JSON
  // value.
  for (auto& [name, value] : base) out.emplace_back(name, ParameterInput(value));
  return out;
}

IntentResult run(Inputs inputs, std::string action = "PickAppIntent") {
  return appintents::runIntent(registry(), IntentRequest{std::move(action), std::move(inputs)});
}

// Returns the IntentInputError message so table cases can match substrings; other exceptions
// propagate and fail the test, and a run that succeeds yields "(no error)", which matches none of
// the expected messages.
std::string inputError(Inputs inputs, std::string action = "PickAppIntent") {
  try {
    run(std::move(inputs), std::move(action));
  } catch (const IntentInputError& e) {
    return e.what();
  }
  return "(no error)";
}

class RunnerTest : public ::testing::Test {
 protected:
  // Resets the globals so one test's run or failing query cannot leak into the next.
  void SetUp() override {
    seen = Seen{};
    queryCalls = 0;
    queryFails = false;
  }
};

TEST_F(RunnerTest, ParametersRegisterInDeclarationOrderWithTheirKinds) {
  PickAppIntent intent;
  std::vector<std::string> described;
  // Each spec becomes one string of name, kind name, value type name and the optional and stepper
  // flags, so a single comparison checks kinds, types, flags and declaration order.
  for (const auto* p : intent.parameters()) {
    const auto& s = p->spec();
    described.push_back(s.name + " " + std::string(appintents::parameterKindName(s.kind)) + " " +
                        s.valueTypeName() + (s.optional ? " optional" : "") +
                        (s.stepper ? " stepper" : ""));
  }
  EXPECT_THAT(described, ElementsAre("flag flag flag", "count integer integer stepper",
                                     "maybe integer integer optional", "when date date",
                                     "fruit entity Fruit optional", "fruits entities Fruit",
                                     "ripeness enumeration Ripeness"));
  EXPECT_EQ(intent.parameter("count")->spec().description, "How many");
  // An undeclared name gives null rather than throwing.
  EXPECT_EQ(intent.parameter("nothing"), nullptr);
}

TEST_F(RunnerTest, RegistryRefusesADuplicateNameAndASummarySlotWithoutParameter) {
  appintents::IntentRegistry r;
  r.add<PickAppIntent>();
  // A second add with the same kName throws, and neither failed add changes the registry, whose
  // size stays 1.
  EXPECT_THROW(r.add<PickAppIntent>(), appintents::IntentRegistryError);
  EXPECT_THROW(r.add<BrokenSummaryAppIntent>(), appintents::IntentRegistryError);
  ASSERT_EQ(r.all().size(), 1u);
  const auto* info = r.find("PickAppIntent");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->runsOnMainActor);
  EXPECT_EQ(info->summary->pattern(), "pick ${fruits} now");
  // Names are matched case-sensitively.
  EXPECT_EQ(r.find("pickappintent"), nullptr);
}

TEST_F(RunnerTest, FillsEveryKindFromTextAndRunsOnTheMainActor) {
  // textInputs supplies the required inputs; the two optionals are appended, and "Pear" matches
  // its basket id exactly.
  const auto result = run(textInputs({{"maybe", "-7"}, {"fruit", "Pear"}}));
  EXPECT_EQ(result.kind(), IntentResult::Kind::dialog);
  EXPECT_EQ(result.dialog()->text, "picked");
  EXPECT_TRUE(seen.flag);
  EXPECT_EQ(seen.count, 3);
  EXPECT_EQ(seen.maybe, -7);
  // Compared with the parse of the same text, so the expected value is derived the way the runner
  // derives it.
  EXPECT_EQ(seen.when, *Date::parseIso8601("2026-12-13T10:00:00Z"));
  ASSERT_TRUE(seen.fruit);
  EXPECT_EQ(seen.fruit->colour, "green");
  // In the order given, not the query's.
  EXPECT_THAT(seen.fruits, ElementsAre("plum", "apple"));
  EXPECT_EQ(seen.ripeness, Ripeness::ripe);
  EXPECT_TRUE(seen.onMainActor);
}

TEST_F(RunnerTest, EmptyTextLeavesOptionalsAbsentAndListsEmpty) {
  run(textInputs({{"maybe", ""}, {"fruit", ""}, {"fruits", ""}}));
  // Empty text on an optional or a list means absent or empty, not an error; only a required
  // scalar such as flag treats "" as missing.
  EXPECT_EQ(seen.maybe, std::nullopt);
  EXPECT_EQ(seen.fruit, std::nullopt);
  EXPECT_TRUE(seen.fruits.empty());
  // With no ids to resolve the runner is expected to skip the query entirely.
  EXPECT_EQ(queryCalls, 0) << "nothing to resolve, no query";
}

TEST_F(RunnerTest, EnumerationCasesByRawValueOrCaseName) {
  run(textInputs({{"ripeness", "overripe"}}));
  EXPECT_EQ(seen.ripeness, Ripeness::overripe);
  run(textInputs({{"ripeness", "g"}}));
  EXPECT_EQ(seen.ripeness, Ripeness::green);
}

TEST_F(RunnerTest, RefusesBadTextNamingTheParameter) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> changes;
    std::string message;
  };
  // Each case trips one check: flag takes only "true" or "false"; count must parse completely as a
  // 64-bit integer, and 9223372036854775808, one past the largest, is out of range rather than
  // malformed; a date that does not exist is refused; an empty id between commas is refused; ids
  // are case-sensitive; and an unknown name is refused.
  const std::vector<Case> cases = {
      {{{"flag", "yes"}}, "parameter \"flag\" takes true or false, not \"yes\""},
      {{{"flag", ""}}, "parameter \"flag\" needs a value (flag)"},
      {{{"count", "3.5"}}, "parameter \"count\" takes a whole number, not \"3.5\""},
      {{{"count", "12abc"}}, "takes a whole number"},
      {{{"count", "9223372036854775808"}}, "parameter \"count\" is out of range"},
      {{{"when", "2026-02-30T10:00:00Z"}}, "parameter \"when\" takes a date and time in ISO 8601"},
      {{{"fruits", "apple,,plum"}}, "parameter \"fruits\" has an empty id"},
      {{{"ripeness", "rotten"}}, "takes one of g, r, o, not \"rotten\""},
      {{{"fruit", "APPLE"}}, "parameter \"fruit\": no fruit has the id \"APPLE\""},
      {{{"fruits", "apple,cherry"}}, "parameter \"fruits\": no fruit has the id \"cherry\""},
      {{{"colour", "red"}}, "no parameter named \"colour\""},
  };
  for (const auto& c : cases) {
    // Streaming the expected message makes a failing case name itself.
    EXPECT_THAT(inputError(textInputs(c.changes)), HasSubstr(c.message)) << c.message;
  }
}

TEST_F(RunnerTest, RefusesMissingRepeatedAndUnknown) {
  Inputs inputs = textInputs();
  // flag is the first entry textInputs builds, so erasing begin() drops it.
  inputs.erase(inputs.begin());  // no flag
  EXPECT_THAT(inputError(inputs), HasSubstr("parameter \"flag\" needs a value (flag)"));

  inputs = textInputs();
  // Appended after textInputs' own count, so the name comes twice.
  inputs.emplace_back("count", ParameterInput(std::string("4")));
  EXPECT_THAT(inputError(inputs), HasSubstr("\"count\" is given twice"));

  EXPECT_THAT(inputError({}, "NoSuchAppIntent"), HasSubstr("no action named \"NoSuchAppIntent\""));
  // None of these requests reached perform, since textInputs would have set count to 3.
  EXPECT_EQ(seen.count, 0) << "nothing ran";
}

TEST_F(RunnerTest, FillsFromJsonAsAButtonCarriesIt) {
  // JSON as a button carries it: 5.0 is accepted as the whole number 5, null leaves an optional
  // absent, a number for when is seconds since the reference date (Date{10.5}), fruits is an array
  // of ids and ripeness a raw value.
  const json::object parameters = json::parse(R"({
      "flag": false, "count": 5.0, "maybe": null, "when": 10.5,
      "fruit": "plum", "fruits": ["Pear"], "ripeness": "o"})")
                                      .as_object();
  Inputs inputs;
  // Inputs are matched by name, so the object's iteration order does not matter.
  for (const auto& [name, value] : parameters) inputs.emplace_back(name, ParameterInput(value));
  run(inputs);
  EXPECT_FALSE(seen.flag);
  EXPECT_EQ(seen.count, 5);
  EXPECT_EQ(seen.maybe, std::nullopt);
  EXPECT_EQ(seen.when, Date{10.5});
  EXPECT_EQ(seen.fruit->id, "plum");
  EXPECT_THAT(seen.fruits, ElementsAre("Pear"));
  EXPECT_EQ(seen.ripeness, Ripeness::overripe);
}

TEST_F(RunnerTest, RefusesJsonOfTheWrongKind) {
  // Each case puts one wrong JSON value in a required input: a number for a flag, a fractional,
  // boolean or too large count, a string that is no date, a lone string or a numeric id for the
  // list, a number for the enum, and null for a required flag.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"flag", "1"},     {"count", "5.5"},     {"count", "true"},
      {"count", "1e30"}, {"when", "\"noon\""}, {"fruits", "\"apple\""},
      {"fruits", "[1]"}, {"ripeness", "0"},    {"flag", "null"},
  };
  for (const auto& [name, text] : cases) {
    Inputs inputs = textInputs();
    for (auto& entry : inputs)
      if (entry.first == name) entry.second = ParameterInput(json::parse(text));
    EXPECT_THROW(run(inputs), IntentInputError) << name << " = " << text;
  }
}

TEST_F(RunnerTest, AQueryFailurePassesThroughAndNothingRuns) {
  queryFails = true;
  // All inputs are valid, so the first entity lookup is what throws, and count keeping its reset 0
  // shows perform never ran.
  EXPECT_THROW(run(textInputs()), std::runtime_error);
  EXPECT_EQ(seen.count, 0);
}

TEST_F(RunnerTest, TaskContextActionsRunOffTheMainActorAndTheirFailurePassesThrough) {
  seen.onMainActor = true;
  // seen.onMainActor starts as true, so the false read afterwards can only come from perform
  // running off the main actor.
  EXPECT_EQ(run({}, "BackgroundAppIntent").kind(), IntentResult::Kind::empty);
  EXPECT_FALSE(seen.onMainActor);
  try {
    run({{"fail", ParameterInput(std::string("true"))}}, "BackgroundAppIntent");
    FAIL() << "no failure";
  } catch (const std::runtime_error& e) {
    // The action's own exception arrives unwrapped, message and all.
    EXPECT_STREQ(e.what(), "asked to fail");
  }
}

TEST_F(RunnerTest, PickListsComeFromTheQueryOrTheCases) {
  // An entity pick list comes from suggestedEntities in basket order; each item is the id plus the
  // fruit's display title, subtitle and image.
  const auto fruit = appintents::pickList(registry(), "PickAppIntent", "fruits");
  ASSERT_EQ(fruit.size(), 3u);
  EXPECT_EQ(fruit[1], (appintents::PickListItem{"Pear", "Pear (green)", "green", "leaf"}));

  const auto ripeness = appintents::pickList(registry(), "PickAppIntent", "ripeness");
  std::vector<std::string> texts;
  for (const auto& item : ripeness) texts.push_back(item.id + "=" + item.title);
  EXPECT_THAT(texts, ElementsAre("g=Green", "r=Ripe", "o=Overripe"));

  // An integer parameter has no pick list and "colour" is no parameter; both are refused as input
  // errors.
  EXPECT_THROW(appintents::pickList(registry(), "PickAppIntent", "count"), IntentInputError);
  EXPECT_THROW(appintents::pickList(registry(), "PickAppIntent", "colour"), IntentInputError);
}

}  // namespace
