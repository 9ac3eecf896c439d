#include "server/blocked_services.hpp"

#include <gtest/gtest.h>

#include "decoding.hpp"

namespace {

using namespace quib::server;
using namespace quib::server::testing;

constexpr const char* kService =
    R"({"id":"vellum","name":"Vellum","icon_svg":"PHN2Zz4=","rules":["||vellum.example^"],)"
    R"("group_id":"social_network"})";

std::string catalogueWith(const std::string& services, const std::string& groups = "") {
  return R"({"blocked_services":[)" + services + "]" +
         (groups.empty() ? "" : R"(,"groups":)" + groups) + "}";
}

TEST(BlockedServicesTest, DecodesTheCatalogue) {
  const auto catalogue = decodeAnswer<BlockedServiceResponse>(
      catalogueWith(std::string(kService) + R"(,{"id":"a","name":"A","icon_svg":"","rules":[]})",
                    R"([{"id":"social_network"},{"id":"ai","extra":1}])"));
  const BlockedServiceResponse expected{
      {{"vellum", "Vellum", "PHN2Zz4=", {"||vellum.example^"}, "social_network"},
       {"a", "A", "", {}, std::nullopt}},
      std::vector<OrrinetHomeBlockedServiceGroup>{{"social_network"}, {"ai"}}};
  EXPECT_EQ(catalogue, expected);
}

TEST(BlockedServicesTest, CatalogueWithoutGroups) {
  EXPECT_FALSE(decodeAnswer<BlockedServiceResponse>(catalogueWith(kService)).groups);
}

TEST(BlockedServicesTest, DecodesTheBlockedSet) {
  const auto object = decodeAnswer<BlockedServicesObject>(
      R"({"schedule":{"time_zone":"Europe/Berlin","mon":{"start":0,"end":3600000},)"
      R"("sat":{"start":-1,"end":99999999999}},"ids":["b","a"]})");
  BlockedServicesObject expected;
  expected.schedule.timeZone = "Europe/Berlin";
  expected.schedule.mon = ScheduleDayRange{0, 3600000};
  expected.schedule.sat = ScheduleDayRange{-1, 99999999999};
  expected.ids = {"b", "a"};  // the server's order
  EXPECT_EQ(object, expected);
}

TEST(BlockedServicesTest, EmptyBlockedSetHasNoDays) {
  const auto object =
      decodeAnswer<BlockedServicesObject>(R"({"schedule":{"time_zone":"Local"},"ids":[]})");
  BlockedServicesObject expected;
  expected.schedule.timeZone = "Local";
  EXPECT_EQ(object, expected);
}

class CatalogueFailureTest : public ::testing::TestWithParam<FailureCase> {};
TEST_P(CatalogueFailureTest, Decodes) {
  expectOutcome<BlockedServiceResponse>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CatalogueFailureTest,
    ::testing::Values(
        FailureCase{
            "ServiceWithoutIcon",
            catalogueWith(std::string(kService) + R"(,{"id":"x","name":"X","rules":["||x^"]})"),
            Kind::keyNotFound, "blockedServices[1].iconSvg"},
        FailureCase{"ServiceWithoutGroup",
                    catalogueWith(R"({"id":"x","name":"X","icon_svg":"","rules":[]})"),
                    std::nullopt},
        FailureCase{"NullGroupId",
                    catalogueWith(R"({"id":"x","name":"X","icon_svg":"","rules":[],)"
                                  R"("group_id":null})"),
                    std::nullopt},
        FailureCase{"GroupIdAsNumber",
                    catalogueWith(R"({"id":"x","name":"X","icon_svg":"","rules":[],)"
                                  R"("group_id":3})"),
                    Kind::typeMismatch, "blockedServices[0].groupId"},
        FailureCase{"NullRules",
                    catalogueWith(R"({"id":"x","name":"X","icon_svg":"","rules":null})"),
                    Kind::valueNotFound, "blockedServices[0].rules"},
        FailureCase{"GroupWithoutId", catalogueWith(kService, R"([{"name":"ai"}])"),
                    Kind::keyNotFound, "groups[0].id"},
        FailureCase{"GroupsNotAList", catalogueWith(kService, R"({"ai":{}})"), Kind::typeMismatch,
                    "groups"},
        FailureCase{"MissingServices", R"({"groups":[]})", Kind::keyNotFound, "blockedServices"}),
    caseName);

class BlockedSetFailureTest : public ::testing::TestWithParam<FailureCase> {};
TEST_P(BlockedSetFailureTest, Decodes) {
  expectOutcome<BlockedServicesObject>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockedSetFailureTest,
    ::testing::Values(
        FailureCase{"MissingTimeZone", R"({"schedule":{},"ids":[]})", Kind::keyNotFound,
                    "schedule.timeZone"},
        FailureCase{"MissingSchedule", R"({"ids":[]})", Kind::keyNotFound, "schedule"},
        FailureCase{"NullIds", R"({"schedule":{"time_zone":"Local"},"ids":null})",
                    Kind::valueNotFound, "ids"},
        FailureCase{"RangeWithoutEnd",
                    R"({"schedule":{"time_zone":"Local","tue":{"start":1}},"ids":[]})",
                    Kind::keyNotFound, "schedule.tue.end"},
        FailureCase{"RangeAsText", R"({"schedule":{"time_zone":"Local","wed":"9-17"},"ids":[]})",
                    Kind::typeMismatch, "schedule.wed"},
        FailureCase{"NullDay", R"({"schedule":{"time_zone":"Local","thu":null},"ids":[]})",
                    std::nullopt},
        FailureCase{"IdNotText", R"({"schedule":{"time_zone":"Local"},"ids":["a",1]})",
                    Kind::typeMismatch, "ids[1]"}),
    caseName);

}  // namespace
