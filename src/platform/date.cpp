#include "platform/date.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace quib::platform {
namespace {

std::mutex& overrideMutex() {
  static std::mutex m;
  return m;
}
std::function<Date()>& overrideSource() {
  static std::function<Date()> source;
  return source;
}

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

Date Date::fromSystemClock(std::chrono::system_clock::time_point t) {
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  return fromUnixSeconds(static_cast<double>(micros) / 1e6);
}

std::chrono::system_clock::time_point Date::toSystemClock() const {
  const auto micros = static_cast<std::int64_t>(std::llround(unixSeconds() * 1e6));
  return std::chrono::system_clock::time_point(std::chrono::microseconds(micros));
}

std::string Date::iso8601() const {
  const auto millis = static_cast<std::int64_t>(std::floor(unixSeconds() * 1000.0 + 0.5));
  std::int64_t secs = millis / 1000;
  std::int64_t ms = millis % 1000;
  if (ms < 0) {
    ms += 1000;
    secs -= 1;
  }
  const std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
  return buf;
}

std::optional<Date> Date::parseIso8601(const std::string& text) {
  int y, mo, d, h, mi;
  double s;
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%lf%n", &y, &mo, &d, &h, &mi, &s,
                  &consumed) != 6) {
    return std::nullopt;
  }
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s < 0 || s >= 61) {
    return std::nullopt;
  }
  std::string rest = text.substr(static_cast<std::size_t>(consumed));
  double offset = 0;
  if (rest == "Z" || rest == "z") {
    offset = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = 0, om = 0;
    if (std::sscanf(rest.c_str() + 1, "%2d:%2d", &oh, &om) != 2) return std::nullopt;
    offset = (oh * 3600 + om * 60) * (rest[0] == '+' ? 1 : -1);
  } else {
    return std::nullopt;
  }
  const double unix = static_cast<double>(daysFromCivil(y, static_cast<unsigned>(mo),
                                                        static_cast<unsigned>(d))) *
                          86400.0 +
                      h * 3600.0 + mi * 60.0 + s - offset;
  return fromUnixSeconds(unix);
}

Date Clock::now() {
  {
    std::lock_guard lock(overrideMutex());
    if (overrideSource()) return overrideSource()();
  }
  return Date::fromSystemClock(std::chrono::system_clock::now());
}

void Clock::setOverride(std::function<Date()> source) {
  std::lock_guard lock(overrideMutex());
  overrideSource() = std::move(source);
}

void Clock::clearOverride() { setOverride(nullptr); }

ScopedClock::ScopedClock(Date fixed) { Clock::setOverride([fixed] { return fixed; }); }
ScopedClock::ScopedClock(std::function<Date()> source) { Clock::setOverride(std::move(source)); }
ScopedClock::~ScopedClock() { Clock::clearOverride(); }

std::string secondsFieldOnly(Date date) {
  const std::time_t tt = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm tm{};
  localtime_r(&tt, &tm);
  return std::to_string(tm.tm_sec);
}

}  // namespace quib::platform
