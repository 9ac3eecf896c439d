#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the web face listens: an IP address and a port (0: the system picks
// one). Names other than "localhost" are refused, so what the face binds to
// is exactly what was asked for.
namespace quib::host::web {

struct ListenAddress {
  std::string address = "127.0.0.1";  // an IPv4 or IPv6 literal, without brackets
  std::uint16_t port = 8765;

  bool isIPv6() const;
  bool isLoopback() const;
  // 0.0.0.0 or ::, every address of the machine.
  bool isWildcard() const;
  // The address as it stands in a URL or a Host header: [::1] for IPv6.
  std::string urlHost() const;

  bool operator==(const ListenAddress&) const = default;
};

// "ADDR:PORT" with ADDR an IPv4 literal, a bracketed IPv6 literal or
// "localhost" (127.0.0.1). HostError with the reason otherwise.
ListenAddress parseListenAddress(std::string_view text);

// True when `text` is an IPv4 or IPv6 literal (IPv6 without brackets).
bool isIpLiteral(std::string_view text);

}  // namespace quib::host::web
