#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/json/decoder.hpp"

namespace quib::server {

// The longest pause an until date stands for: a century is "until switched
// back on" for anyone watching, and a pause of up to 2^63 ms would put the date
// past what the clock's conversions (and every date shown) can hold.
inline constexpr double kLongestPauseSeconds = 100 * 365.25 * 24 * 3600;

// The server's status, as its "status" answer gives it.
struct GlobalStatus {
  std::vector<std::string> dnsAddresses;
  std::optional<std::int64_t> dnsPort;
  std::optional<std::int64_t> httpPort;
  bool protectionEnabled = false;
  // Milliseconds of pause left; 0 is decoded as absent, a negative value is kept.
  std::optional<std::int64_t> protectionDisabledDuration;
  std::optional<bool> dhcpAvailable;
  std::optional<bool> querylogEnabled;
  std::optional<bool> running;
  std::optional<std::string> version;
  std::optional<std::string> language;
  // When the running pause ends, computed once from the clock at decode time
  // (at most kLongestPauseSeconds ahead).
  std::optional<platform::Date> protectionDisabledUntilDate;

  bool operator==(const GlobalStatus&) const = default;

  // Reads the snake-case keys (with the decoder's key conversion) and derives
  // the until date from platform::Clock.
  static GlobalStatus decode(const platform::json::Decoder& decoder);
};

}  // namespace quib::server
