/*
 * Converts Date values to and from system-clock time points and UTC ISO 8601 text, and supplies
 * the process clock, which can be overridden. daysFromCivil turns a proleptic Gregorian date into
 * days since 1970; parseIso8601 combines that with the time fields and the zone offset. iso8601
 * goes the other way through <chrono>'s calendar, after clamping to four-digit years. Clock::now
 * reads an optional override source guarded by one mutex, and each ScopedClock swaps a source in
 * and puts the previous one back when destroyed.
 */
#include "platform/date.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quib::platform {
namespace {

// Function-local statics are built on first use, so the clock works even when asked during other
// static initialization.
std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::function<Date()>& overrideSource() {
  static std::function<Date()> source;
  return source;
}

}  // namespace

// The year is counted from March so the leap day falls last; era is the 400-year cycle of 146097
// days, floored for negative years. Example 1970-01-01: y=1969, era=4, yoe=369, doy=306,
// doe=135080, and 4*146097+135080-719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

Date Date::fromSystemClock(std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  // The time point is cut to whole microseconds before the division, so anything finer is dropped.
  return fromUnixSeconds(static_cast<double>(micros) / 1e6);
}

namespace {

// Dates come from servers and settings files, so any double may turn up here;
// converting one past the integer range is undefined. These saturate instead.
// The system clock counts nanoseconds in 64 bits: about 292 years either side of 1970.
constexpr double kLargestMicroseconds =
    0.999 * static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::duration::max())
                                    .count());
constexpr double kFirstIsoSecond = -62135596800.0;   // 0001-01-01T00:00:00Z
constexpr double kLastIsoSecond = 253402300799.999;  // 9999-12-31T23:59:59.999Z

double saturated(double value, double low, double high) {
  return std::isnan(value) ? 0.0 : std::clamp(value, low, high);
}

}  // namespace

std::chrono::system_clock::time_point Date::toSystemClock() const {
  // A NaN date becomes the Unix epoch, and infinities become the ends of the clock's range.
  const double micros = saturated(unixSeconds() * 1e6, -kLargestMicroseconds, kLargestMicroseconds);
  return std::chrono::system_clock::time_point(
      std::chrono::microseconds(static_cast<std::int64_t>(std::llround(micros))));
}

std::string Date::iso8601() const {
  // Four-digit years only: a date outside them is written as the nearest end.
  const double seconds = saturated(unixSeconds(), kFirstIsoSecond, kLastIsoSecond);
  // Rounds to the nearest millisecond: 0.9996 s gives 1000 ms, so the seconds carry rather than
  // printing 1000 as the fraction.
  const auto millis = static_cast<std::int64_t>(std::floor(seconds * 1000.0 + 0.5));
  std::int64_t secs = millis / 1000;
  std::int64_t ms = millis % 1000;
  // Integer division truncates toward zero. For example, millis -1 gives secs 0 and ms -1, which
  // becomes secs -1 and ms 999, that is 1969-12-31T23:59:59.999Z.
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  // The calendar of <chrono>, not gmtime_r: that reads the machine's time
  // zone on first use, which a date in UTC never needs.
  using namespace std::chrono;
  const sys_seconds instant{std::chrono::seconds{secs}};
  const auto day = floor<days>(instant);
  const year_month_day date{day};
  const hh_mm_ss time{instant - day};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()),
                static_cast<int>(ms));
  return buf;
}

namespace {

bool isLeapYear(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && isLeapYear(y) ? 29 : kDays[m - 1];
}

// Reads exactly `digits` decimal digits at `pos`.
bool readDigits(const std::string& text, std::size_t& pos, int digits, int& value) {
  // Checked up front so a short string fails without reading past its end.
  if (pos + static_cast<std::size_t>(digits) > text.size()) return false;
  value = 0;
  for (int i = 0; i < digits; ++i) {
    const char c = text[pos++];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

bool expect(const std::string& text, std::size_t& pos, char c) {
  if (pos >= text.size() || text[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<Date> Date::parseIso8601(const std::string& text) {
  std::size_t pos = 0;
  int y, mo, d, h, mi, sec;
  if (!readDigits(text, pos, 4, y) || !expect(text, pos, '-') || !readDigits(text, pos, 2, mo) ||
      !expect(text, pos, '-') || !readDigits(text, pos, 2, d)) {
    return std::nullopt;
  }
  // A lowercase separator is accepted, as are a lowercase z and a comma before the fraction below.
  if (pos >= text.size() || (text[pos] != 'T' && text[pos] != 't')) return std::nullopt;
  ++pos;
  if (!readDigits(text, pos, 2, h) || !expect(text, pos, ':') || !readDigits(text, pos, 2, mi) ||
      !expect(text, pos, ':') || !readDigits(text, pos, 2, sec)) {
    return std::nullopt;
  }
  // A leap second (60) is taken as the first second of the next minute.
  if (mo < 1 || mo > 12 || d < 1 || d > daysInMonth(y, mo) || h > 23 || mi > 59 || sec > 60) {
    return std::nullopt;
  }
  double fraction = 0;
  // Any number of fraction digits is read, each scaled one place further: ".25" adds 0.2 and 0.05.
  if (pos < text.size() && (text[pos] == '.' || text[pos] == ',')) {
    ++pos;
    double scale = 0.1;
    const std::size_t first = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fraction += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == first) return std::nullopt;
  }
  int offset = 0;
  if (pos < text.size() && (text[pos] == 'Z' || text[pos] == 'z')) {
    ++pos;
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '+' ? 1 : -1;
    ++pos;
    int oh = 0, om = 0;
    if (!readDigits(text, pos, 2, oh)) return std::nullopt;
    // Minutes are optional only at the very end. If anything follows the hours, an optional colon
    // and then two digits must come next: "+05", "+0530" and "+05:30" all parse, but "+05x" does
    // not.
    if (pos < text.size()) {
      expect(text, pos, ':');
      if (!readDigits(text, pos, 2, om)) return std::nullopt;
    }
    if (oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  // Trailing text after the zone makes the whole string invalid.
  if (pos != text.size()) return std::nullopt;
  // The offset is subtracted: 12:00:00+02:00 is 10:00:00Z. A second of 60 simply adds into the
  // next minute.
  const double unix =
      static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d))) *
          86400.0 +
      h * 3600.0 + mi * 60.0 + sec + fraction - offset;
  return fromUnixSeconds(unix);
}

Date Clock::now() {
  std::function<Date()> source;
  {
    std::lock_guard lock(overrideMutex());
    // The source is copied under the lock so another thread can replace it while this call runs
    // it.
    source = overrideSource();
  }
  // Called outside the lock: a source may itself ask the clock (or set it).
  if (source) return source();
  return Date::fromSystemClock(std::chrono::system_clock::now());
}

void Clock::setOverride(std::function<Date()> source) {
  exchangeOverride(std::move(source));
}

void Clock::clearOverride() {
  setOverride(nullptr);
}

std::function<Date()> Clock::exchangeOverride(std::function<Date()> source) {
  std::lock_guard lock(overrideMutex());
  // After the swap, `source` holds the old value, which is handed back to the caller.
  std::swap(overrideSource(), source);
  return source;
}

// The lambda captures `fixed` by value, so every call returns the same date.
ScopedClock::ScopedClock(Date fixed)
    : previous_(Clock::exchangeOverride([fixed] { return fixed; })) {}
ScopedClock::ScopedClock(std::function<Date()> source)
    : previous_(Clock::exchangeOverride(std::move(source))) {}
// Puts back the source saved at construction, replacing whatever was installed since.
ScopedClock::~ScopedClock() {
  Clock::exchangeOverride(std::move(previous_));
}

std::string secondsFieldOnly(Date date) {
  const double seconds = saturated(date.unixSeconds(), kFirstIsoSecond, kLastIsoSecond);
  // Floor rather than truncation, so -0.5 s falls in the second before the epoch; localtime_r then
  // applies the machine's time zone.
  const std::time_t tt = static_cast<std::time_t>(std::floor(seconds));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return std::to_string(tm.tm_sec);
}

}  // namespace quib::platform
