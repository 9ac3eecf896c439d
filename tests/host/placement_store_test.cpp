/*
 * Checks the store of widget placements kept in a settings suite. Adding a placement validates the
 * widget kind, family and intent type against a widget set, and listing returns entries in the
 * order they were added. Removal and configuration replacement go by id. Some tests seed the suite
 * directly with damaged entries: unreadable ones are left out when reading but kept when writing,
 * and a stored value that is not a list is not overwritten.
 */
#include "host/placement_store.hpp"

#include <gtest/gtest.h>

#include "host/host_error.hpp"
#include "host/test_widget.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using platform::view::WidgetFamily;
using testing::OtherIntent;
using testing::Script;
using testing::TestBundle;
using testing::TestChoice;
using testing::TestExtension;
using testing::TestIntent;

class PlacementStoreTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  // The widget set offers TestWidget in the rectangular and inline families, as the refusal
  // message checked below lists.
  WidgetSet set =
      WidgetSet::from(TestBundle(std::make_shared<Script>()), std::make_shared<TestExtension>());
};

TEST_F(PlacementStoreTest, AddsListsAndRemovesInOrder) {
  PlacementStore store;
  TestIntent configured;
  configured.setChoice(TestChoice("11111111-1111-1111-1111-111111111111", "First"));
  // a is added before b, so a comes first in every listing.
  const auto a = store.add(set, "TestWidget", WidgetFamily::accessoryRectangular, configured);
  const auto b = store.add(set, "TestWidget", WidgetFamily::accessoryInline, TestIntent());

  // A second store over the same home (as the CLI and a running host are) sees both.
  const auto listed = PlacementStore().placements();
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0], a);
  EXPECT_EQ(listed[1], b);
  EXPECT_EQ(listed[1].family, WidgetFamily::accessoryInline);
  // The configuration is kept as the archived intent, so unarchiving it as TestIntent brings back
  // the chosen value.
  const auto back = platform::intents::INIntent::unarchived<TestIntent>(listed[0].configuration);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->choice()->displayString(), "First");

  // Ids are matched in either letter case.
  std::string lower = a.id;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Removing by the lowercased id succeeds, and a second removal of the same placement by its
  // original id finds nothing and returns false.
  EXPECT_TRUE(store.remove(lower));
  EXPECT_FALSE(store.remove(a.id));
  ASSERT_EQ(store.placements().size(), 1u);
  EXPECT_EQ(store.placements()[0].id, b.id);
}

TEST_F(PlacementStoreTest, RefusesWhatTheWidgetDoesNotOffer) {
  PlacementStore store;
  try {
    // The circular family is not offered by this widget, so add throws and the message names both
    // the asked family and the offered ones.
    store.add(set, "TestWidget", WidgetFamily::accessoryCircular, TestIntent());
    FAIL() << "an unsupported family was placed";
  } catch (const HostError& e) {
    EXPECT_STREQ(e.what(),
                 "the widget \"TestWidget\" does not support the family accessoryCircular (it "
                 "offers accessoryRectangular, accessoryInline)");
  }
  // An unknown widget kind and an intent of another type are refused the same way.
  EXPECT_THROW(store.add(set, "NoSuchWidget", WidgetFamily::accessoryInline, TestIntent()),
               HostError);
  EXPECT_THROW(store.add(set, "TestWidget", WidgetFamily::accessoryInline, OtherIntent()),
               HostError);
  // None of the refused adds left anything in the store.
  EXPECT_TRUE(store.placements().empty());
}

TEST_F(PlacementStoreTest, KeepsUnreadableEntriesItCannotUse) {
  auto suite = platform::Suite::open(PlacementStore::kSuiteName);
  using platform::plist::Array;
  using platform::plist::Dictionary;
  suite->set(PlacementStore::kPlacementsKey,
             platform::plist::Value(Array{Dictionary{{"id", "X"}, {"family", "nonsense"}}, 42}));
  PlacementStore store(suite);
  EXPECT_TRUE(store.placements().empty());
  store.add(set, "TestWidget", WidgetFamily::accessoryInline, TestIntent());
  const auto stored = suite->storedObject(PlacementStore::kPlacementsKey);
  ASSERT_TRUE(stored);
  // The two entries we could not read are still there, the new one after them.
  EXPECT_EQ(stored->getIf<Array>()->size(), 3u);
  EXPECT_EQ(store.placements().size(), 1u);
}

// Each entry below has one field missing or of the wrong type; only the whole
// one among them is read, and reading does not change what is stored.
TEST_F(PlacementStoreTest, LeavesOutEntriesWithAFieldOfTheWrongType) {
  using platform::plist::Array;
  using platform::plist::Bytes;
  using platform::plist::Dictionary;
  using platform::plist::Value;
  const Bytes archive = TestIntent().archivedData();
  const Dictionary whole{{"id", "11111111-1111-1111-1111-111111111111"},
                         {"kind", "TestWidget"},
                         {"family", "accessoryInline"},
                         {"configuration", archive}};
  const std::vector<std::pair<std::string, std::optional<Value>>> damage = {
      {"id", Value(std::int64_t{7})},
      {"id", std::nullopt},
      {"kind", Value(Bytes{1, 2})},
      {"family", Value(true)},
      {"family", Value("accessoryNowhere")},
      {"configuration", Value("bplist00")},
      {"configuration", Value(Array{Value(archive)})},
      {"configuration", std::nullopt},
  };
  // One non-dictionary element, then one damaged copy of `whole` per row of `damage`, then `whole`
  // itself: ten stored entries, of which only the last reads.
  Array stored{Value("not an entry")};
  for (const auto& [field, value] : damage) {
    Dictionary entry = whole;
    if (value) {
      // A present value replaces the field; an empty optional removes it.
      entry[field] = *value;
    } else {
      entry.erase(field);
    }
    stored.push_back(Value(std::move(entry)));
  }
  stored.push_back(Value(whole));
  auto suite = platform::Suite::open(PlacementStore::kSuiteName);
  suite->set(PlacementStore::kPlacementsKey, Value(stored));
  PlacementStore store(suite);
  // Reading twice shows that the first read neither drops the damaged entries nor changes what the
  // second read returns.
  for (int read = 0; read < 2; ++read) {
    const auto placements = store.placements();
    ASSERT_EQ(placements.size(), 1u);
    EXPECT_EQ(placements[0], (Placement{"11111111-1111-1111-1111-111111111111", "TestWidget",
                                        WidgetFamily::accessoryInline, archive}));
  }
  EXPECT_EQ(store.placement("11111111-1111-1111-1111-111111111111")->configuration, archive);
  // The stored array is still exactly what was written, damaged entries included.
  EXPECT_EQ(*suite->storedObject(PlacementStore::kPlacementsKey), Value(stored));
}

TEST_F(PlacementStoreTest, RefusesToOverwriteSomethingThatIsNotAList) {
  auto suite = platform::Suite::open(PlacementStore::kSuiteName);
  suite->set(PlacementStore::kPlacementsKey, platform::plist::Value("not a list"));
  PlacementStore store(suite);
  // add throws rather than replace the text with a new list.
  EXPECT_THROW(store.add(set, "TestWidget", WidgetFamily::accessoryInline, TestIntent()),
               HostError);
  EXPECT_EQ(*suite->storedObject(PlacementStore::kPlacementsKey),
            platform::plist::Value("not a list"));
}

TEST_F(PlacementStoreTest, ReplacesAConfiguration) {
  PlacementStore store;
  const auto p = store.add(set, "TestWidget", WidgetFamily::accessoryInline, TestIntent());
  TestIntent changed;
  changed.setChoice(TestChoice("22222222-2222-2222-2222-222222222222", "Second"));
  // An existing id returns true; an id with no placement returns false and changes nothing.
  EXPECT_TRUE(store.setConfiguration(p.id, changed));
  EXPECT_FALSE(store.setConfiguration("33333333-3333-3333-3333-333333333333", changed));
  const auto back =
      platform::intents::INIntent::unarchived<TestIntent>(store.placement(p.id)->configuration);
  EXPECT_EQ(back->choice()->identifier(), "22222222-2222-2222-2222-222222222222");
}

}  // namespace
}  // namespace quib::host
