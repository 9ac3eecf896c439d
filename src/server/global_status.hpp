#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/json/decoder.hpp"

namespace quib::server {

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
  // When the running pause ends, computed once from the clock at decode time.
  std::optional<platform::Date> protectionDisabledUntilDate;

  bool operator==(const GlobalStatus&) const = default;

  // Reads the snake-case keys (with the decoder's key conversion) and derives
  // the until date from platform::Clock.
  static GlobalStatus decode(const platform::json::Decoder& decoder);
};

}  // namespace quib::server
