/*
 * Parses the Redis URL a user gives into a RedisAddress and turns the address back into text for
 * people to read. parseRedisUrl checks the scheme, server, port, path and query. It refuses plain
 * TCP to any host that isLoopbackHost does not accept. description is built from the address
 * fields alone.
 */
#include "platform/cloud/redis_address.hpp"

#include <arpa/inet.h>

#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace quib::platform::cloud {

std::string RedisAddress::description() const {
  std::string text;
  if (transport == Transport::unixSocket) {
    text = "unix://" + socketPath;
  } else {
    const bool v6 = host.find(':') != std::string::npos;
    text = std::string(tls ? "rediss://" : "redis://") + (v6 ? "[" + host + "]" : host) + ":" +
           std::to_string(port);
  }
  return text + " (prefix " + prefix + ")";
}

bool isLoopbackHost(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

RedisAddress parseRedisUrl(const std::string& url) {
  const auto parsed = boost::urls::parse_uri(url);
  if (!parsed) throw CloudStoreError("not a Redis URL: " + url);
  const boost::urls::url_view u = *parsed;
  RedisAddress address;
  const std::string scheme = u.scheme();
  if (u.has_password() || u.has_userinfo()) {
    throw CloudStoreError(
        "the Redis URL must not carry a user or password: give the password in a file "
        "(--password-file) or the environment variable QUIB_REDIS_PASSWORD");
  }
  if (scheme == "unix") {
    address.transport = RedisAddress::Transport::unixSocket;
    address.socketPath = u.path();
    if (address.socketPath.empty() || address.socketPath.front() != '/' ||
        (u.has_authority() && !u.host().empty())) {
      throw CloudStoreError("a Redis socket URL is unix:///absolute/path");
    }
  } else if (scheme == "redis" || scheme == "rediss") {
    address.tls = scheme == "rediss";
    address.host = u.host_address();
    if (address.host.empty()) throw CloudStoreError("the Redis URL names no server");
    if (u.has_port()) {
      const auto port = u.port_number();
      if (port == 0) throw CloudStoreError("the Redis URL's port is not valid");
      address.port = port;
    }
    if (!u.path().empty() && u.path() != "/") {
      throw CloudStoreError("the Redis URL has a path; use ?prefix= for the key prefix");
    }
    // This check runs last, after the host is known.
    if (!address.tls && !isLoopbackHost(address.host)) {
      throw CloudStoreError("refusing " + address.host +
                            " without TLS: the settings hold passwords; use rediss:// or a "
                            "server on this machine");
    }
  } else {
    throw CloudStoreError("not a Redis URL (redis://, rediss:// or unix://): " + url);
  }
  // Only "prefix" with a value is accepted, and if it appears twice the later value wins.
  // "?prefix" with no "=" and any other parameter are refused.
  for (const auto& param : u.params()) {
    if (param.key == "prefix" && param.has_value) {
      if (param.value.empty() || param.value.size() > 200) {
        throw CloudStoreError("the Redis key prefix must be 1 to 200 bytes");
      }
      address.prefix = param.value;
    } else {
      throw CloudStoreError("unknown Redis URL parameter: " + std::string(param.key));
    }
  }
  return address;
}

}  // namespace quib::platform::cloud
