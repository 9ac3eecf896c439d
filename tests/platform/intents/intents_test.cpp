/*
 * Exercises the intents layer through small test subclasses. Pick and OtherPick are INObject types
 * with distinct archive class names, and PickIntent and OtherIntent are INIntent types told apart
 * the same way. Objects and intents are archived to bytes and read back, and decoding succeeds
 * only into the class named in the archive. Intent properties are stored as plist values under
 * string keys. Typed accessors read them back and return nothing when the stored value does not
 * fit the requested type. Collections, the default extension handler, raw response codes and
 * resolution results are checked on their own.
 */
#include <gtest/gtest.h>

#include "platform/intents/in_extension.hpp"
#include "platform/intents/in_intent.hpp"
#include "platform/intents/in_object.hpp"
#include "platform/intents/in_object_collection.hpp"
#include "platform/intents/intent_response.hpp"
#include "platform/intents/resolution_result.hpp"

namespace quib::platform::intents {
namespace {

// Pick passes its identifier and display text to INObject under the class name "Pick", with no
// pronunciation hint (the trailing nullopt).
class Pick : public INObject {
 public:
  static constexpr const char* kArchiveClassName = "Pick";
  Pick(std::optional<std::string> identifier, std::string display)
      : INObject(kArchiveClassName, std::move(identifier), std::move(display), std::nullopt) {}
  // decode starts from a blank Pick and lets decodeInto fill it from the unarchiver's fields. When
  // any field fails to read, an empty optional comes back, as the wrong-type test below shows.
  static std::optional<Pick> decode(const archive::KeyedUnarchiver& u) {
    return decodeInto(Pick(std::nullopt, ""), u);
  }
};

// OtherPick has the same fields as Pick but archives under a different class name. That lets it
// show that bytes archived as one class do not decode as the other.
class OtherPick : public INObject {
 public:
  static constexpr const char* kArchiveClassName = "OtherPick";
  OtherPick() : INObject(kArchiveClassName, std::nullopt, "", std::nullopt) {}
  static std::optional<OtherPick> decode(const archive::KeyedUnarchiver& u) {
    return decodeInto(OtherPick(), u);
  }
};

class PickIntent : public INIntent {
 public:
  static constexpr const char* kArchiveClassName = "PickIntent";
  PickIntent() : INIntent(kArchiveClassName) {}
};

class OtherIntent : public INIntent {
 public:
  static constexpr const char* kArchiveClassName = "OtherIntent";
  OtherIntent() : INIntent(kArchiveClassName) {}
};

// The subtitle and image survive archiving, and equality compares them too. The bytes carry the
// class name "Pick", so decoding them as OtherPick or as the INObject base yields nothing.
TEST(INObjectTest, ArchivesWithItsClass) {
  Pick pick("A1", "Home");
  pick.setSubtitleString("10.0.0.2");
  pick.setDisplayImage(INImage::systemImageNamed("externaldrive"));
  const auto bytes = archive::archivedData(pick);
  const auto back = archive::unarchivedObject<Pick>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, pick);
  EXPECT_EQ(back->archiveClassName(), "Pick");
  // Secure decoding: another class reads nothing.
  EXPECT_FALSE(archive::unarchivedObject<OtherPick>(bytes));
  EXPECT_FALSE(archive::unarchivedObject<INObject>(bytes));
}

TEST(INObjectTest, AFieldOfTheWrongTypeSpoilsTheObject) {
  // Each case sets one field to a plist value of the wrong kind next to a valid display string, so
  // only that field can cause the failure. The key is streamed into the failure message to show
  // which case broke.
  for (const auto& [key, value] : std::initializer_list<std::pair<const char*, plist::Value>>{
           {"identifier", plist::Value(5)},
           {"displayString", plist::Value(true)},
           {"subtitleString", plist::Value(1.5)},
           {"displayImage", plist::Value(plist::Array{})}}) {
    plist::Dictionary fields{{"displayString", "Home"}};
    fields[key] = value;
    EXPECT_FALSE(Pick::decode(archive::KeyedUnarchiver(fields))) << key;
  }
  EXPECT_FALSE(Pick::decode(archive::KeyedUnarchiver({})));  // no display text
}

// Quotes inside the display text are escaped with backslashes. Unset optional fields print as
// (null), and the fields appear in a fixed order.
TEST(INObjectTest, DebugDescription) {
  Pick pick("A1", "Say \"hi\"");
  pick.setSubtitleString("host");
  EXPECT_EQ(pick.debugDescription(),
            "<Pick identifier: \"A1\", displayString: \"Say \\\"hi\\\"\", subtitleString: "
            "\"host\", displayImage: (null), pronunciationHint: (null)>");
}

// Typed reads check the stored plist kind. boolForKey accepts a real boolean or the integer 1, but
// the integer 2 and a string give nothing. Integers and strings never convert into each other, and
// setting an integer to nullopt removes the key entirely.
TEST(INIntentTest, TypedPropertiesReadOnlyWhatFits) {
  PickIntent intent;
  intent.setValue("flag", plist::Value(true));
  intent.setValue("numberFlag", plist::Value(1));
  intent.setValue("notAFlag", plist::Value(2));
  intent.setValue("text", plist::Value("x"));
  intent.setInteger("count", 3);
  EXPECT_EQ(intent.boolForKey("flag"), true);
  EXPECT_EQ(intent.boolForKey("numberFlag"), true);  // flags held as number objects
  EXPECT_EQ(intent.boolForKey("notAFlag"), std::nullopt);
  EXPECT_EQ(intent.boolForKey("text"), std::nullopt);
  EXPECT_EQ(intent.integerForKey("count"), 3);
  EXPECT_EQ(intent.integerForKey("text"), std::nullopt);
  EXPECT_EQ(intent.stringForKey("count"), std::nullopt);
  EXPECT_EQ(intent.boolForKey("missing"), std::nullopt);
  intent.setInteger("count", std::nullopt);
  EXPECT_FALSE(intent.valueForKey("count"));
}

// Objects stored with setObject keep their class. Reading as OtherPick fails, and anyObjectForKey
// returns an INObject that still reports "Pick". Storing that base object into another intent
// still reads back as a full, equal Pick.
TEST(INIntentTest, ObjectPropertiesKeepTheirClass) {
  PickIntent intent;
  intent.setObject("instance", std::optional<Pick>(Pick("A1", "Home")));
  EXPECT_EQ(intent.objectForKey<Pick>("instance")->displayString(), "Home");
  EXPECT_FALSE(intent.objectForKey<OtherPick>("instance"));
  const auto any = intent.anyObjectForKey("instance");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->archiveClassName(), "Pick");
  EXPECT_EQ(any->identifier(), "A1");
  // Stored through the base object, it still reads back as its own class.
  PickIntent copy;
  copy.setObject("instance", any);
  EXPECT_EQ(copy.objectForKey<Pick>("instance"), Pick("A1", "Home"));

  // A plain string under a key is not an archived object, so anyObjectForKey yields nothing.
  // Passing nullopt to setObject erases the key.
  intent.setValue("broken", plist::Value("not an object"));
  EXPECT_FALSE(intent.anyObjectForKey("broken"));
  intent.setObject<Pick>("instance", std::nullopt);
  EXPECT_FALSE(intent.valueForKey("instance"));
}

// The intent read back equals the original. Unarchiving checks the intent's class name, so
// OtherIntent fails, and so do three arbitrary bytes. In the description, allinstances prints
// before instance although it was set second, and the nested object appears in its own description
// form.
TEST(INIntentTest, ArchiveRoundTripAndClassCheck) {
  PickIntent intent;
  intent.setObject("instance", std::optional<Pick>(Pick("A1", "Home")));
  intent.setBool("allinstances", false);
  const auto bytes = intent.archivedData();
  const auto back = INIntent::unarchived<PickIntent>(bytes);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, intent);
  EXPECT_FALSE(INIntent::unarchived<OtherIntent>(bytes));
  EXPECT_FALSE(INIntent::unarchived<PickIntent>(plist::Bytes{1, 2, 3}));
  EXPECT_EQ(intent.debugDescription(),
            "<PickIntent allinstances=false instance=<Pick identifier: \"A1\", displayString: "
            "\"Home\", subtitleString: (null), displayImage: (null), pronunciationHint: (null)>>");
}

// A collection built from a flat list has one untitled section, and its description embeds each
// item's own debugDescription. An empty list still produces one empty section. as<INObject>()
// keeps the section titles and the items' archive class names.
TEST(INObjectCollectionTest, SectionsItemsAndDescription) {
  INObjectCollection<Pick> one({Pick("A", "a"), Pick("B", "b")});
  ASSERT_EQ(one.sections().size(), 1u);
  EXPECT_FALSE(one.sections()[0].title);
  EXPECT_EQ(one.debugDescription(),
            "<INObjectCollection sections: [<INObjectSection title: (null), items: [" +
                Pick("A", "a").debugDescription() + ", " + Pick("B", "b").debugDescription() +
                "]>]>");
  INObjectCollection<Pick> two(
      std::vector<INObjectSection<Pick>>{{"Near", {Pick("A", "a")}}, {"Far", {Pick("B", "b")}}});
  EXPECT_EQ(two.allItems().size(), 2u);
  const auto base = two.as<INObject>();
  EXPECT_EQ(base.sections()[1].title, "Far");
  EXPECT_EQ(base.allItems()[0].archiveClassName(), "Pick");
  EXPECT_EQ(INObjectCollection<Pick>(std::vector<Pick>{}).debugDescription(),
            "<INObjectCollection sections: [<INObjectSection title: (null), items: []>]>");
}

TEST(INExtensionTest, OffersNothingByDefault) {
  INExtension extension;
  PickIntent intent;
  // handler returns the extension itself. provideOptionsCollection has already called its
  // completion by the time it returns (called is true right after), passing neither options nor an
  // error.
  EXPECT_EQ(extension.handler(intent), &extension);
  bool called = false;
  extension.provideOptionsCollection(
      intent, "instance",
      [&](std::optional<INObjectCollection<INObject>> options, std::exception_ptr error) {
        called = true;
        EXPECT_FALSE(options);
        EXPECT_FALSE(error);
      });
  EXPECT_TRUE(called);
}

// checkedRawValue accepts a raw number only from zero up to the raw value of the given last
// enumerator. For Appearance, where f is 5, the values -1, 6 and 2^40 fail while 0 and 5 succeed.
// With failureRequiringAppLaunch as the bound, 6 is accepted and 7 is not, and an unsigned 2^63 is
// also rejected.
TEST(ResponseCodeTest, OutOfRangeRawValuesMakeNothing) {
  enum class Appearance : std::int64_t { a, b, c, d, e, f };
  struct Case {
    long long raw;
    bool made;
  };
  for (const auto& c : std::initializer_list<Case>{
           {-1, false}, {0, true}, {5, true}, {6, false}, {1LL << 40, false}}) {
    EXPECT_EQ(checkedRawValue(c.raw, Appearance::f).has_value(), c.made) << c.raw;
  }
  EXPECT_EQ(checkedRawValue(6, INIntentResponseCode::failureRequiringAppLaunch),
            INIntentResponseCode::failureRequiringAppLaunch);
  EXPECT_FALSE(checkedRawValue(7, INIntentResponseCode::failureRequiringAppLaunch));
  EXPECT_FALSE(
      checkedRawValue(std::uint64_t{1} << 63, INIntentResponseCode::failureRequiringAppLaunch));
}

// Each resolution kind carries only its own payload. success holds the value, disambiguation holds
// the choices and leaves value empty, and an enum confirmation holds the raw number.
TEST(ResolutionResultTest, CarriesWhatEachKindNeeds) {
  const auto ok = INObjectResolutionResult<Pick>::success(Pick("A", "a"));
  EXPECT_EQ(ok.kind, ResolutionKind::success);
  EXPECT_EQ(ok.value, Pick("A", "a"));
  const auto choose =
      INObjectResolutionResult<Pick>::disambiguation({Pick("A", "a"), Pick("B", "b")});
  EXPECT_EQ(choose.choices.size(), 2u);
  EXPECT_FALSE(choose.value);
  EXPECT_EQ(INEnumResolutionResult::confirmationRequired(3).value, 3);
}

}  // namespace
}  // namespace quib::platform::intents
