/*
 * Tests Date, which holds seconds since a reference date of 2001-01-01T00:00:00Z, through its ISO
 * 8601 writer and parser, its Unix and system-clock conversions, and the Clock that ScopedClock
 * pins. The writer must emit UTC with rounded milliseconds, and the parser must accept zones and
 * fractions and refuse malformed or impossible dates, with the two round-tripping. Values no
 * calendar holds must saturate at the calendar's ends. ScopedClock pins Clock::now to a fixed date
 * or a source function, and pins nest like a stack.
 */
#include "platform/date.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quib::platform {
namespace {

TEST(Date, Iso8601WritesUtcWithMilliseconds) {
  const struct {
    double seconds;
    const char* expected;
  } cases[] = {
      {0, "2001-01-01T00:00:00.000Z"},
      {-978307200, "1970-01-01T00:00:00.000Z"},
      {0.25, "2001-01-01T00:00:00.250Z"},
      {-0.25, "2000-12-31T23:59:59.750Z"},
      {0.9996, "2001-01-01T00:00:01.000Z"},  // rounding carries into the seconds
      {-100.5, "2000-12-31T23:58:19.500Z"},
      {823248000, "2027-02-02T08:00:00.000Z"},
      {-1009843200, "1969-01-01T00:00:00.000Z"},
      {730900800, "2024-02-29T12:00:00.000Z"},
      {-31622400.001, "1999-12-31T23:59:59.999Z"},
  };
  // 0.9996 rounds to 1.000, so the carry must reach the seconds field; negative fractions count
  // back from the earlier second, so -0.25 is 23:59:59.750.
  for (const auto& c : cases) EXPECT_EQ(Date{c.seconds}.iso8601(), c.expected) << c.seconds;
}

TEST(Date, ParseIso8601AcceptsZonesAndFractions) {
  const struct {
    const char* text;
    double seconds;
  } cases[] = {
      {"2001-01-01T00:00:00Z", 0},
      {"2001-01-01t00:00:00z", 0},
      {"2001-01-01T00:00:00.250Z", 0.25},
      {"2001-01-01T00:00:00,5Z", 0.5},
      {"2001-01-01T00:00:00.123456Z", 0.123456},
      {"2001-01-01T01:00:00+01:00", 0},
      {"2001-01-01T01:30:00+0130", 0},
      {"2001-01-01T02:00:00+02", 0},
      {"2000-12-31T19:00:00-05:00", 0},
      {"2000-02-29T00:00:00Z", -26524800},
      {"1970-01-01T00:00:00.000Z", -978307200},
      {"2000-12-31T23:59:60Z", 0},  // a leap second runs into the next minute
  };
  // An offset is subtracted to reach UTC, so 01:00 at +01:00 is 00:00Z; offsets may be +hh:mm,
  // +hhmm or +hh, and a comma may stand for the decimal point.
  for (const auto& c : cases) {
    const auto date = Date::parseIso8601(c.text);
    ASSERT_TRUE(date) << c.text;
    EXPECT_NEAR(date->secondsSinceReferenceDate, c.seconds, 1e-6) << c.text;
  }
}

TEST(Date, ParseIso8601RefusesWhatIsNoDate) {
  for (const char* text : {
           "",
           "2001-01-01",
           "2001-01-01T00:00:00",  // no zone
           "2001-01-01 00:00:00Z",
           "2001-1-01T00:00:00Z",
           " 2001-01-01T00:00:00Z",
           "2001-01-01T00:00:00Z ",
           "2001-01-01T00:00:00Zjunk",
           "2001-02-29T00:00:00Z",  // not a leap year
           "2001-04-31T00:00:00Z",
           "2001-13-01T00:00:00Z",
           "2001-00-01T00:00:00Z",
           "2001-01-00T00:00:00Z",
           "2001-01-01T24:00:00Z",
           "2001-01-01T00:60:00Z",
           "2001-01-01T00:00:61Z",
           "2001-01-01T00:00:00.Z",
           "2001-01-01T00:00:00+1:00",
           "2001-01-01T00:00:00+01:",
           "2001-01-01T00:00:00+25:00",
           "2001-01-01T00:00:-1Z",
           "+001-01-01T00:00:00Z",
       }) {
    // Each text breaks one rule: no time or no zone, a space separator, an unpadded field,
    // surrounding text, a day or month that does not exist, hour 24, minute 60, second 61, an
    // empty fraction, a malformed or too large offset, or a signed year.
    EXPECT_FALSE(Date::parseIso8601(text)) << text;
  }
}

TEST(Date, Iso8601RoundTripsToTheMillisecond) {
  for (const double seconds : {0.0, -100.5, 123456789.123, -978307200.001, 3.0e9}) {
    // The writer keeps milliseconds only, so the round trip is checked to within half a
    // millisecond.
    const auto back = Date::parseIso8601(Date{seconds}.iso8601());
    ASSERT_TRUE(back);
    EXPECT_NEAR(back->secondsSinceReferenceDate, seconds, 0.0005) << seconds;
  }
}

TEST(Date, SecondsFieldOnlyHasNoPadding) {
  const struct {
    double unix;
    const char* expected;
  } cases[] = {
      {1699999987.9, "7"}, {1700000022, "42"}, {1700000020, "40"}, {1699999980, "0"}, {-0.5, "59"},
  };
  for (const auto& c : cases) {
    // The seconds of the minute are truncated, not rounded: 1699999987.9 gives "7". -0.5 is
    // 23:59:59.5 on the last day of 1969, which gives "59".
    EXPECT_EQ(secondsFieldOnly(Date::fromUnixSeconds(c.unix)), c.expected) << c.unix;
  }
}

TEST(Date, SystemClockConversionKeepsMicroseconds) {
  const auto t = std::chrono::system_clock::time_point(std::chrono::microseconds(1700000000123456));
  const Date d = Date::fromSystemClock(t);
  EXPECT_NEAR(d.unixSeconds(), 1700000000.123456, 1e-6);
  // Equality after converting back shows that no microseconds are lost.
  EXPECT_EQ(d.toSystemClock(), t);
  // 10 plus 5 is 15, and 15 minus 12 gives the expected 3.
  EXPECT_DOUBLE_EQ(Date{10}.addingSeconds(5).secondsSince(Date{12}), 3);
}

TEST(Date, ConversionsSaturateForDatesNoCalendarHolds) {
  // A server may send any number of seconds; these must not overflow.
  struct Case {
    double unix;
    const char* iso;
  };
  // Huge or infinite values clamp to the last millisecond of year 9999, huge negative ones to year
  // 1, and NaN is read as the Unix epoch; the system-clock time keeps the sign, later than now for
  // positive values and before the clock's epoch for negative ones.
  const Case cases[] = {
      {1e300, "9999-12-31T23:59:59.999Z"},
      {9.3e18, "9999-12-31T23:59:59.999Z"},
      {-1e300, "0001-01-01T00:00:00.000Z"},
      {-9.3e18, "0001-01-01T00:00:00.000Z"},
      {std::numeric_limits<double>::infinity(), "9999-12-31T23:59:59.999Z"},
      {std::numeric_limits<double>::quiet_NaN(), "1970-01-01T00:00:00.000Z"},
  };
  for (const auto& c : cases) {
    const Date d = Date::fromUnixSeconds(c.unix);
    EXPECT_EQ(d.iso8601(), c.iso) << c.unix;
    EXPECT_FALSE(secondsFieldOnly(d).empty()) << c.unix;
    const auto t = d.toSystemClock();
    if (c.unix > 0) {
      EXPECT_GT(t, std::chrono::system_clock::now()) << c.unix;
    } else if (c.unix < 0) {
      EXPECT_LT(t, std::chrono::system_clock::time_point{}) << c.unix;
    }
  }
}

TEST(Clock, ScopedClocksPinAndNest) {
  const Date outer{1000};
  const Date inner{2000};
  {
    ScopedClock pinOuter(outer);
    EXPECT_EQ(Clock::now(), outer);
    {
      double t = 5000;
      // The source runs on every Clock::now, so each read advances t by one: 5001, then 5002.
      ScopedClock pinInner([&t] { return Date{t += 1}; });
      EXPECT_EQ(Clock::now(), Date{5001});
      EXPECT_EQ(Clock::now(), Date{5002});
      ScopedClock pinInnermost(inner);
      EXPECT_EQ(Clock::now(), inner);
    }
    EXPECT_EQ(Clock::now(), outer);
  }
  const double real =
      Date::fromSystemClock(std::chrono::system_clock::now()).secondsSinceReferenceDate;
  EXPECT_NEAR(Clock::now().secondsSinceReferenceDate, real, 5.0);
}

TEST(Clock, SourceMayPinTheClockItself) {
  // A source that pins the clock while it runs must not deadlock.
  ScopedClock pinned([] {
    ScopedClock nested(Date{7});
    return Clock::now().addingSeconds(100);
  });
  // The nested pin holds only while the source runs, so its Clock::now reads 7 and the source
  // returns 107; each later read calls the source again and gets 107 again.
  EXPECT_EQ(Clock::now(), Date{107});
  EXPECT_EQ(Clock::now(), Date{107});  // the nested pin undid itself
}

}  // namespace
}  // namespace quib::platform
