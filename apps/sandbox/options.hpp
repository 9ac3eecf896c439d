#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quib::sandbox {

struct ListenAddress {
  std::string host;  // numeric: "127.0.0.1", "::1"
  std::uint16_t port = 0;
  bool isIPv6() const { return host.find(':') != std::string::npos; }
  // "127.0.0.1:8080", "[::1]:8080"
  std::string hostAndPort(std::uint16_t boundPort) const;
};

// "127.0.0.1:0", "[::1]:8080", "localhost:0". Only loopback addresses: the
// sandbox is a test double with a known password and must not be reachable
// from elsewhere. Throws quib::Error with the reason.
ListenAddress parseListenAddress(std::string_view text);

// The first line of the file, without its line ending. Throws quib::Error.
std::string readPasswordFile(const std::string& path);

}  // namespace quib::sandbox
