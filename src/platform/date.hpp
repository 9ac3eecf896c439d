#pragma once

#include <chrono>
#include <compare>
#include <functional>
#include <optional>
#include <string>

namespace quib::platform {

// A point in time as seconds since 2001-01-01T00:00:00Z, the reference date of
// stored and decoded dates.
struct Date {
  double secondsSinceReferenceDate = 0;

  // Seconds between 1970-01-01 and 2001-01-01.
  static constexpr double kReferenceDateUnixOffset = 978307200.0;

  static Date fromSystemClock(std::chrono::system_clock::time_point t);
  static Date fromUnixSeconds(double seconds) { return {seconds - kReferenceDateUnixOffset}; }
  std::chrono::system_clock::time_point toSystemClock() const;
  double unixSeconds() const { return secondsSinceReferenceDate + kReferenceDateUnixOffset; }

  Date addingSeconds(double seconds) const { return {secondsSinceReferenceDate + seconds}; }
  double secondsSince(Date other) const {
    return secondsSinceReferenceDate - other.secondsSinceReferenceDate;
  }

  // ISO 8601 in UTC with milliseconds: 2026-12-13T10:00:00.000Z
  std::string iso8601() const;
  // YYYY-MM-DDTHH:MM:SS with an optional fraction, then Z or an offset
  // (+HH:MM, +HHMM or +HH). Impossible dates such as February 30 give nothing.
  static std::optional<Date> parseIso8601(const std::string& text);

  auto operator<=>(const Date&) const = default;
};

// The process clock. Tests pin it with ScopedClock; everything that needs "now"
// asks Clock::now().
class Clock {
 public:
  static Date now();
  static void setOverride(std::function<Date()> source);
  static void clearOverride();
  // Installs a source (nullptr for the system clock) and returns the one it
  // replaced.
  static std::function<Date()> exchangeOverride(std::function<Date()> source);
};

// Pins the clock to a fixed date (or a function) for the lifetime of the object;
// the clock that was in place before comes back afterwards, so they nest.
class ScopedClock {
 public:
  explicit ScopedClock(Date fixed);
  explicit ScopedClock(std::function<Date()> source);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<Date()> previous_;
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian; month
// 1 to 12, day 1 to 31).
std::int64_t daysFromCivil(std::int64_t year, unsigned month, unsigned day);

// The second of the minute in local time, without padding ("7", "42"): the
// prefix of the store's log line.
std::string secondsFieldOnly(Date date);

}  // namespace quib::platform
