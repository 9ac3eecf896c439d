/*
 * Decodes the server's status answer into GlobalStatus: dnsAddresses and protectionEnabled are
 * read with decode, every other field with decodeIfPresent so an absent key stays empty, and the
 * remaining pause in milliseconds is then turned into an end date counted from the current clock.
 */
#include "server/global_status.hpp"

#include <algorithm>

namespace quib::server {

GlobalStatus GlobalStatus::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  GlobalStatus status;
  status.dnsAddresses = keyed.decode<std::vector<std::string>>("dnsAddresses");
  status.dnsPort = keyed.decodeIfPresent<std::int64_t>("dnsPort");
  status.httpPort = keyed.decodeIfPresent<std::int64_t>("httpPort");
  status.protectionEnabled = keyed.decode<bool>("protectionEnabled");
  status.protectionDisabledDuration =
      keyed.decodeIfPresent<std::int64_t>("protectionDisabledDuration");
  status.dhcpAvailable = keyed.decodeIfPresent<bool>("dhcpAvailable");
  status.querylogEnabled = keyed.decodeIfPresent<bool>("querylogEnabled");
  status.running = keyed.decodeIfPresent<bool>("running");
  status.version = keyed.decodeIfPresent<std::string>("version");
  status.language = keyed.decodeIfPresent<std::string>("language");

  // A server that is not paused may still send 0; that is no pause at all.
  if (status.protectionDisabledDuration == 0) status.protectionDisabledDuration.reset();
  // Only a positive duration gets a date; a negative one is kept in the field without one. For
  // example, 90000 ms gives a date 90 seconds from now, while a huge value is capped at
  // kLongestPauseSeconds.
  if (status.protectionDisabledDuration && *status.protectionDisabledDuration >= 1) {
    const double seconds = static_cast<double>(*status.protectionDisabledDuration) / 1000.0;
    status.protectionDisabledUntilDate =
        platform::Clock::now().addingSeconds(std::min(seconds, kLongestPauseSeconds));
  }
  return status;
}

}  // namespace quib::server
