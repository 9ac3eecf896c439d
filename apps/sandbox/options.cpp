/*
 * Turns the --listen text into a numeric loopback address and port, and reads a password from the
 * first line of a file; both report problems as quib::Error with the option name in the message.
 */
#include "sandbox/options.hpp"

#include <arpa/inet.h>

#include <charconv>
#include <fstream>

#include "platform/error.hpp"

namespace quib::sandbox {

std::string ListenAddress::hostAndPort(std::uint16_t boundPort) const {
  std::string host_ = isIPv6() ? "[" + host + "]" : host;
  return host_ + ":" + std::to_string(boundPort);
}

ListenAddress parseListenAddress(std::string_view text) {
  auto bad = [&](const std::string& why) {
    return Error("--listen \"" + std::string(text) + "\": " + why);
  };
  // The last colon separates the port, so "[::1]:8080" splits into "[::1]" and "8080"; an
  // unbracketed "::1:8080" leaves "::1" as the host, which then fails the IPv4 check.
  std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) throw bad("expected HOST:PORT");
  std::string_view host = text.substr(0, colon);
  std::string_view portText = text.substr(colon + 1);

  unsigned port = 0;
  auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  // Rejects an empty port, a sign, trailing characters and values above 65535: "80x" and "70000"
  // both fail, while "0" passes.
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535)
    throw bad("port must be a number from 0 to 65535");

  ListenAddress out;
  out.port = static_cast<std::uint16_t>(port);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    out.host = std::string(host.substr(1, host.size() - 2));
    in6_addr v6{};
    if (inet_pton(AF_INET6, out.host.c_str(), &v6) != 1) throw bad("not an IPv6 address");
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) throw bad("only loopback addresses are allowed");
    return out;
  }
  out.host = host == "localhost" ? "127.0.0.1" : std::string(host);
  in_addr v4{};
  if (inet_pton(AF_INET, out.host.c_str(), &v4) != 1)
    throw bad("host must be a numeric address, [IPv6] or localhost");
  if ((ntohl(v4.s_addr) >> 24) != 127) throw bad("only loopback addresses are allowed");
  return out;
}

std::string readPasswordFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Error("--password-file: cannot read \"" + path + "\"");
  std::string line;
  std::getline(in, line);
  // Only a read error fails; an empty file yields an empty password.
  if (in.bad()) throw Error("--password-file: cannot read \"" + path + "\"");
  // Strips the carriage return of a CRLF line ending.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace quib::sandbox
