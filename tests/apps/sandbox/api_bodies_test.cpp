/*
 * Checks how the sandbox reads two JSON request bodies: a protection change, and blocked services
 * with a weekly schedule. Accepted bodies are compared field by field, and refused ones must throw
 * BadRequest. The blocked-services value is also written back to JSON to pin down its field order.
 */
#include "sandbox/api_bodies.hpp"

#include <gtest/gtest.h>

#include "platform/json/encoder.hpp"

namespace quib::sandbox {
namespace {

TEST(SandboxProtectionBodyTest, ReadsWhatClientsSend) {
  struct Case {
    const char* body;
    ProtectionChange expected;
  };
  // duration is optional: absent or null gives nullopt, and a number with no fractional part, such
  // as 60000.0, reads as 60000.
  const Case cases[] = {
      {R"({"enabled":true})", {true, std::nullopt}},
      {R"({"enabled":false})", {false, std::nullopt}},
      {R"({"enabled":false,"duration":300000})", {false, 300'000}},
      {R"({"duration":0,"enabled":false})", {false, 0}},
      {R"({"enabled":false,"duration":null})", {false, std::nullopt}},
      {R"({"enabled":false,"duration":60000.0})", {false, 60'000}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseProtectionChange(c.body), c.expected) << c.body;
}

TEST(SandboxProtectionBodyTest, RefusesMalformedBodies) {
  // Refused bodies include a missing or non-boolean enabled, and a duration that is negative,
  // fractional, a string, or 18446744073709551615, the largest unsigned 64-bit value.
  for (const char* body :
       {"", "not json", "[]", "{}", R"({"enabled":"false"})", R"({"enabled":1})",
        R"({"enabled":false,"duration":-1})", R"({"enabled":false,"duration":1.5})",
        R"({"enabled":false,"duration":"300000"})",
        R"({"enabled":false,"duration":18446744073709551615})"}) {
    EXPECT_THROW(parseProtectionChange(body), BadRequest) << body;
  }
}

TEST(SandboxBlockedServicesBodyTest, ReadsScheduleAndIdsInOrder) {
  // The unknown key "extra" is ignored, and ids keep the order they were sent in instead of being
  // sorted.
  BlockedServices blocked = parseBlockedServices(parseJson(
      R"({"ids":["b","a","c"],"schedule":{"fri":{"start":5,"end":6},"time_zone":"UTC",
          "mon":{"start":0,"end":86400000},"extra":1}})"));
  EXPECT_EQ(blocked.timeZone, "UTC");
  EXPECT_EQ(blocked.ids, (std::vector<std::string>{"b", "a", "c"}));
  // mon lands at index 1 and fri at index 5 of days.
  EXPECT_EQ(blocked.days[1], (DayRange{0, 86'400'000}));
  EXPECT_EQ(blocked.days[5], (DayRange{5, 6}));
  // Days that the schedule leaves out hold no range.
  for (int day : {0, 2, 3, 4, 6}) EXPECT_FALSE(blocked.days[day]) << day;

  // Written back in day order, with only the days that have a range.
  EXPECT_EQ(platform::json::write(toJson(blocked)),
            R"({"schedule":{"time_zone":"UTC","mon":{"start":0,"end":86400000},)"
            R"("fri":{"start":5,"end":6}},"ids":["b","a","c"]})");
}

TEST(SandboxBlockedServicesBodyTest, RefusesMalformedBodies) {
  for (const char* body : {
           R"([])",
           R"({"ids":[]})",
           R"({"schedule":{},"ids":[]})",
           R"({"schedule":{"time_zone":1},"ids":[]})",
           R"({"schedule":{"time_zone":"Local"}})",
           R"({"schedule":{"time_zone":"Local"},"ids":"a"})",
           R"({"schedule":{"time_zone":"Local"},"ids":[1]})",
           R"({"schedule":{"time_zone":"Local","sun":[]},"ids":[]})",
           R"({"schedule":{"time_zone":"Local","sun":{"start":1}},"ids":[]})",
           R"({"schedule":{"time_zone":"Local","sun":{"start":"1","end":2}},"ids":[]})",
       }) {
    EXPECT_THROW(parseBlockedServices(parseJson(body)), BadRequest) << body;
  }
}

}  // namespace
}  // namespace quib::sandbox
