#include "server/global_status.hpp"

#include <gtest/gtest.h>

#include "decoding.hpp"
#include "platform/date.hpp"

namespace {

using quib::platform::Date;
using quib::platform::ScopedClock;
using quib::server::GlobalStatus;
using namespace quib::server::testing;

constexpr Date kNow{800000000.0};

// A status with every required key, to which a case adds one key.
std::string statusWith(const std::string& extra) {
  return R"({"dns_addresses":["127.0.0.1:53"],"protection_enabled":false)" +
         (extra.empty() ? "" : "," + extra) + "}";
}

TEST(GlobalStatusTest, DecodesEveryField) {
  ScopedClock clock(kNow);
  const auto status = decodeAnswer<GlobalStatus>(R"({
    "dns_addresses": ["127.0.0.1:53", "[::1]:53"], "dns_port": 53, "http_port": 3000,
    "protection_enabled": false, "protection_disabled_duration": 4000,
    "dhcp_available": false, "querylog_enabled": true, "running": true,
    "version": "v0.107.65", "language": "de", "start_time": 1735718400000})");
  GlobalStatus expected;
  expected.dnsAddresses = {"127.0.0.1:53", "[::1]:53"};
  expected.dnsPort = 53;
  expected.httpPort = 3000;
  expected.protectionEnabled = false;
  expected.protectionDisabledDuration = 4000;
  expected.dhcpAvailable = false;
  expected.querylogEnabled = true;
  expected.running = true;
  expected.version = "v0.107.65";
  expected.language = "de";
  expected.protectionDisabledUntilDate = kNow.addingSeconds(4);
  EXPECT_EQ(status, expected);
}

TEST(GlobalStatusTest, OnlyTheRequiredKeysLeaveTheRestAbsent) {
  const auto status = decodeAnswer<GlobalStatus>(statusWith(""));
  GlobalStatus expected;
  expected.dnsAddresses = {"127.0.0.1:53"};
  EXPECT_EQ(status, expected);
}

struct DurationCase {
  std::string name;
  std::string json;  // the duration key, or "" for none
  std::optional<std::int64_t> duration;
  std::optional<double> secondsUntil;
};

// Names the case in failure messages instead of dumping its bytes.
void PrintTo(const DurationCase& c, std::ostream* os) {
  *os << c.name;
}

class GlobalStatusDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(GlobalStatusDurationTest, DerivesTheUntilDateFromTheClock) {
  const auto& c = GetParam();
  ScopedClock clock(kNow);
  const auto status = decodeAnswer<GlobalStatus>(statusWith(c.json));
  EXPECT_EQ(status.protectionDisabledDuration, c.duration);
  if (c.secondsUntil) {
    ASSERT_TRUE(status.protectionDisabledUntilDate);
    // The reference-date seconds are large, so the difference is exact only to about 1e-7 s.
    EXPECT_NEAR(status.protectionDisabledUntilDate->secondsSince(kNow), *c.secondsUntil, 1e-6);
  } else {
    EXPECT_FALSE(status.protectionDisabledUntilDate);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Durations, GlobalStatusDurationTest,
    ::testing::Values(
        DurationCase{"NinetySeconds", R"("protection_disabled_duration":90000)", 90000, 90.0},
        DurationCase{"OneMillisecond", R"("protection_disabled_duration":1)", 1, 0.001},
        DurationCase{"FractionOfASecond", R"("protection_disabled_duration":1500)", 1500, 1.5},
        DurationCase{"ZeroIsNoPause", R"("protection_disabled_duration":0)", std::nullopt,
                     std::nullopt},
        DurationCase{"NullIsNoPause", R"("protection_disabled_duration":null)", std::nullopt,
                     std::nullopt},
        DurationCase{"Missing", "", std::nullopt, std::nullopt},
        DurationCase{"NegativeStaysWithoutDate", R"("protection_disabled_duration":-5)", -5,
                     std::nullopt}),
    [](const auto& info) { return info.param.name; });

TEST(GlobalStatusTest, UntilDateIsFixedAtDecodeTime) {
  std::optional<GlobalStatus> status;
  {
    ScopedClock clock(kNow);
    status = decodeAnswer<GlobalStatus>(statusWith(R"("protection_disabled_duration":60000)"));
  }
  ScopedClock later(kNow.addingSeconds(30));
  EXPECT_EQ(status->protectionDisabledUntilDate, kNow.addingSeconds(60));
}

// A pause as long as the field can say ends within the dates the clock can
// show: after now, and shown after now rather than wrapped into the past.
TEST(GlobalStatusTest, AbsurdPauseEndsInTheFutureTheClockCanShow) {
  ScopedClock clock(kNow);
  for (const std::string duration :
       {"9223372036854775807", "9223372036854720000", "9223372036000000000", "4000000000000000"}) {
    SCOPED_TRACE(duration);
    const auto status =
        decodeAnswer<GlobalStatus>(statusWith(R"("protection_disabled_duration":)" + duration));
    ASSERT_TRUE(status.protectionDisabledUntilDate);
    const auto until = *status.protectionDisabledUntilDate;
    EXPECT_GT(until.secondsSince(kNow), 3e9);  // about a century
    EXPECT_LE(until.secondsSince(kNow), quib::server::kLongestPauseSeconds);
    EXPECT_GT(until.iso8601(), kNow.iso8601());
    EXPECT_GT(until.toSystemClock(), kNow.toSystemClock());
  }
}

class GlobalStatusFailureTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(GlobalStatusFailureTest, Decodes) {
  expectOutcome<GlobalStatus>(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GlobalStatusFailureTest,
    ::testing::Values(
        FailureCase{"MissingAddresses", R"({"protection_enabled":true})", Kind::keyNotFound,
                    "dnsAddresses"},
        FailureCase{"MissingProtection", R"({"dns_addresses":[]})", Kind::keyNotFound,
                    "protectionEnabled"},
        FailureCase{"NullProtection", R"({"dns_addresses":[],"protection_enabled":null})",
                    Kind::valueNotFound, "protectionEnabled"},
        FailureCase{"ProtectionAsNumber", R"({"dns_addresses":[],"protection_enabled":1})",
                    Kind::typeMismatch, "protectionEnabled"},
        FailureCase{"AddressNotText", R"({"dns_addresses":[53],"protection_enabled":true})",
                    Kind::typeMismatch, "dnsAddresses[0]"},
        FailureCase{"OptionalOfWrongType", statusWith(R"("dns_port":"53")"), Kind::typeMismatch,
                    "dnsPort"},
        FailureCase{"FractionalPort", statusWith(R"("http_port":80.5)"), Kind::dataCorrupted,
                    "httpPort"},
        FailureCase{"FractionalDuration", statusWith(R"("protection_disabled_duration":1.5)"),
                    Kind::dataCorrupted, "protectionDisabledDuration"},
        FailureCase{"OptionalFlagAsText", statusWith(R"("running":"yes")"), Kind::typeMismatch,
                    "running"},
        FailureCase{"NotAnObject", "[]", Kind::typeMismatch, ""},
        FailureCase{"NotJson", "<html>busy</html>", Kind::dataCorrupted, ""},
        FailureCase{"NullOptionals",
                    statusWith(R"("dns_port":null,"version":null,"dhcp_available":null)"),
                    std::nullopt},
        FailureCase{"UnknownKeysIgnored", statusWith(R"("start_time":1,"new_thing":{"a":[1]})"),
                    std::nullopt},
        FailureCase{"IntegralFloatPort", statusWith(R"("dns_port":53.0)"), std::nullopt}),
    caseName);

}  // namespace
