/*
 * Parses and inspects the --listen address with the system's inet_pton, accepting only IP literals
 * and localhost. Every refusal throws HostError naming the given text and the expected form.
 */
#include "host/web/listen_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

#include "host/host_error.hpp"

namespace quib::host::web {
namespace {

// inet_pton returns 1 only for valid text of that family; 0 and -1 both count as failure here.
bool parses(int family, const std::string& text, void* out) {
  return ::inet_pton(family, text.c_str(), out) == 1;
}

[[noreturn]] void refuse(std::string_view text, const std::string& why) {
  throw HostError("--listen \"" + std::string(text) + "\": " + why +
                  " (expected ADDRESS:PORT, for example 127.0.0.1:8765 or [::1]:0)");
}

}  // namespace

bool isIpLiteral(std::string_view text) {
  const std::string s(text);
  // An in6_addr is large enough to hold either family's result.
  in6_addr buffer{};
  return parses(AF_INET, s, &buffer) || parses(AF_INET6, s, &buffer);
}

bool ListenAddress::isIPv6() const {
  // Decided by a colon alone: IPv4 text has none, and every IPv6 literal has at least one.
  return address.find(':') != std::string::npos;
}

bool ListenAddress::isLoopback() const {
  if (isIPv6()) {
    in6_addr a{};
    return parses(AF_INET6, address, &a) && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  // The whole of 127.0.0.0/8 is loopback.
  return parses(AF_INET, address, &a) && (ntohl(a.s_addr) >> 24) == 127;
}

bool ListenAddress::isWildcard() const {
  if (isIPv6()) {
    in6_addr a{};
    return parses(AF_INET6, address, &a) && IN6_IS_ADDR_UNSPECIFIED(&a);
  }
  in_addr a{};
  return parses(AF_INET, address, &a) && a.s_addr == INADDR_ANY;
}

std::string ListenAddress::urlHost() const {
  return isIPv6() ? "[" + address + "]" : address;
}

ListenAddress parseListenAddress(std::string_view text) {
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) refuse(text, "unbalanced bracket");
    // For [::1]:8080, close is 4, host is ::1 and rest is :8080.
    host = text.substr(1, close - 1);
    const auto rest = text.substr(close + 1);
    if (rest.empty() || rest.front() != ':') refuse(text, "no port after the address");
    port = rest.substr(1);
    if (host.find(':') == std::string_view::npos) refuse(text, "brackets are for IPv6 addresses");
  } else {
    // Splits at the last colon, so an unbracketed IPv6 address such as ::1:80 leaves colons in
    // host and is refused.
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) refuse(text, "no port");
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) refuse(text, "write an IPv6 address in brackets");
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // from_chars must consume the whole port, so 80x, +80 and an empty port fail, and 65536 is past
  // the range.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || value > 65535) {
    refuse(text, "the port is a number from 0 to 65535");
  }
  ListenAddress out;
  out.port = static_cast<std::uint16_t>(value);
  // localhost is the only name accepted and always becomes the IPv4 loopback; any other name fails
  // the literal test.
  if (host == "localhost") {
    out.address = "127.0.0.1";
  } else if (isIpLiteral(host)) {
    out.address = std::string(host);
  } else {
    refuse(text, "the address must be an IP address or localhost");
  }
  return out;
}

}  // namespace quib::host::web
