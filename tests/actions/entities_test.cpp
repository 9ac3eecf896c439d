// The three entity queries over stored instances and a sandbox's catalogue.
#include "actions/entities.hpp"

#include "fixture.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/api_error.hpp"

namespace {

using namespace quib::actions;
using quib::testing::ActionsTest;
namespace runtime = quib::platform::runtime;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Pulls the id of each entity in result order, so one matcher checks both which entities came back
// and their sequence; any type with an id member works.
template <class E>
std::vector<std::string> idsOf(const std::vector<E>& entities) {
  std::vector<std::string> ids;
  for (const auto& e : entities) ids.push_back(e.id);
  return ids;
}

// Builds a fresh query on every call and blocks on its task, so each call reads whatever the
// latest store() wrote rather than state held by an earlier query object.
template <class Q>
auto suggested() {
  Q query;
  return runtime::runBlocking(query.suggestedEntities());
}

// Same as suggested(), but for resolving identifiers; the ids are moved into the query call.
template <class Q>
auto resolve(std::vector<std::string> ids) {
  Q query;
  return runtime::runBlocking(query.entities(std::move(ids)));
}

class EntitiesTest : public ActionsTest {};

// One stored instance gets no "all" entry, neither suggested nor resolved; two or more put "all"
// first; an empty store gives an empty list with no "all" either.
TEST_F(EntitiesTest, InstanceQueriesOfferAllOnlyWithTwoOrMoreInstances) {
  store({first()});
  EXPECT_THAT(idsOf(suggested<InstanceAppIntentQuery>()), ElementsAre(kFirstId));
  EXPECT_THAT(idsOf(suggested<InstanceIntentParameterQuery>()), ElementsAre(kFirstId));
  EXPECT_THAT(resolve<InstanceAppIntentQuery>({"all"}), IsEmpty());
  EXPECT_THAT(resolve<InstanceIntentParameterQuery>({"all"}), IsEmpty());

  store({first(), second()});
  EXPECT_THAT(idsOf(suggested<InstanceAppIntentQuery>()), ElementsAre("all", kFirstId, kSecondId));
  EXPECT_THAT(idsOf(suggested<InstanceIntentParameterQuery>()),
              ElementsAre("all", kFirstId, kSecondId));
  // Only the text-parameter query is checked to resolve "all" back to the "all" entry itself.
  EXPECT_THAT(idsOf(resolve<InstanceIntentParameterQuery>({"all"})), ElementsAre("all"));

  store({});
  EXPECT_THAT(suggested<InstanceAppIntentQuery>(), IsEmpty());
  EXPECT_THAT(suggested<InstanceIntentParameterQuery>(), IsEmpty());
}

// The list is written late-then-early; the record query keeps that written order, while the
// text-parameter query orders by positionOrder, 0 before 5.
TEST_F(EntitiesTest, TheMirrorKeepsStoredOrderWhileTheStoreSortsByPosition) {
  auto early = instanceOf(*first_, kFirstId, "Early", 0);
  auto late = instanceOf(*second_, kSecondId, "Late", 5);
  store({late, early});
  EXPECT_THAT(idsOf(suggested<InstanceAppIntentQuery>()), ElementsAre("all", kSecondId, kFirstId));
  EXPECT_THAT(idsOf(suggested<InstanceIntentParameterQuery>()),
              ElementsAre("all", kFirstId, kSecondId));
}

TEST_F(EntitiesTest, InstanceEntitiesShowWhatTheirPickListsNeed) {
  auto withIcon = instanceOf(*first_, kFirstId, "Home", 0);
  withIcon.host = "dns.example/admin";
  withIcon.port = 3000;
  withIcon.icon = "shield";
  auto plain = instanceOf(*second_, kSecondId, "Office", 1);
  plain.host = "office.example";
  plain.port = 80;
  store({withIcon, plain});

  const auto records = suggested<InstanceAppIntentQuery>();
  ASSERT_EQ(records.size(), 3u);
  using quib::platform::appintents::DisplayRepresentation;
  // The leading "all" record carries no subtitle and no instance.
  EXPECT_EQ(records[0].displayRepresentation(),
            (DisplayRepresentation{"All instances", std::nullopt, "server.rack"}));
  EXPECT_FALSE(records[0].instance);
  // The subtitle puts the port between host and path: "dns.example/admin" with port 3000 becomes
  // "dns.example:3000/admin".
  EXPECT_EQ(records[1].displayRepresentation(),
            (DisplayRepresentation{"Home", "dns.example:3000/admin", "shield"}));
  EXPECT_EQ(records[1].instance, withIcon);
  // With port 80 no port appears, and an instance without an icon falls back to the
  // "externaldrive" symbol.
  EXPECT_EQ(records[2].displayRepresentation(),
            (DisplayRepresentation{"Office", "office.example", "externaldrive"}));
  EXPECT_EQ(InstanceAppIntentParameter::typeDisplayRepresentation().name, "instance");

  const auto texts = suggested<InstanceIntentParameterQuery>();
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], (InstanceIntentParameter{"all", "All", "All instances"}));
  // The stored host, never the port.
  EXPECT_EQ(texts[1], (InstanceIntentParameter{kFirstId, "Home", "dns.example/admin"}));
  // The text entity's representation has no image, unlike the record's.
  EXPECT_EQ(texts[1].displayRepresentation(),
            (DisplayRepresentation{"Home", "dns.example/admin", std::nullopt}));
}

// Matching is exact and case-sensitive; results follow the stored list rather than the asked
// order, and unknown ids are dropped without an error.
TEST_F(EntitiesTest, IdentifiersResolveExactlyInListOrder) {
  store({first(), second()});
  std::string lower = kFirstId;
  // The unsigned char cast keeps std::tolower defined for every byte value.
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::vector<std::string> asked = {kSecondId, lower, "nope", kFirstId};
  EXPECT_THAT(idsOf(resolve<InstanceAppIntentQuery>(asked)), ElementsAre(kFirstId, kSecondId));
  EXPECT_THAT(idsOf(resolve<InstanceIntentParameterQuery>(asked)),
              ElementsAre(kFirstId, kSecondId));
  // Asking only for ids that match nothing gives an empty result, not an error.
  EXPECT_THAT(resolve<InstanceIntentParameterQuery>({lower, "nope"}), IsEmpty());
}

// The catalogue is read from the first stored instance with a single request; the second sandbox
// is never called.
TEST_F(EntitiesTest, ServicesComeFromTheFirstStoredInstanceOnly) {
  store({first(), second()});
  const auto services = suggested<BlockedServiceAppIntentQuery>();
  ASSERT_EQ(services.size(), 123u);
  EXPECT_EQ(services[0], (BlockedServiceAppIntentParameter{"aldermarket", "Aldermarket"}));
  EXPECT_EQ(services[0].displayRepresentation().title, "Aldermarket");
  EXPECT_EQ(first_->requests("blocked_services/all").size(), 1u);
  EXPECT_TRUE(second_->requests().empty());

  // Only exact ids match, so "Aldermarket" is dropped, and the result follows catalogue order, not
  // the asked order.
  EXPECT_THAT(
      idsOf(resolve<BlockedServiceAppIntentQuery>({"alderraid", "Aldermarket", "aldermarket"})),
      ElementsAre("aldermarket", "alderraid"));
}

TEST_F(EntitiesTest, ServicesWithoutInstancesMakeNoCallAndAFailurePassesThrough) {
  store({});
  EXPECT_THAT(suggested<BlockedServiceAppIntentQuery>(), IsEmpty());
  EXPECT_TRUE(first_->requests().empty());

  // With the unreachable instance first, its failure propagates as ApiError from both queries and
  // nothing falls through to the next instance, which stays uncalled.
  store({unreachable(), first()});
  EXPECT_THROW(suggested<BlockedServiceAppIntentQuery>(), quib::server::ApiError);
  EXPECT_THROW(resolve<BlockedServiceAppIntentQuery>({"aldermarket"}), quib::server::ApiError);
  EXPECT_TRUE(first_->requests().empty());
}

}  // namespace
