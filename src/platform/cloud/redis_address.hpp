#pragma once

#include <string>

#include "platform/cloud/folder_store.hpp"

namespace quib::platform::cloud {

// Where a Redis server is, from a URL:
//   redis://HOST[:PORT][/?prefix=P]     TCP (6379 when no port is given)
//   rediss://HOST[:PORT][/?prefix=P]    TCP with TLS
//   unix:///PATH/TO/SOCKET[?prefix=P]   a Unix socket
// Entries live under the key prefix (default "quib:cloud:"); every write is
// announced on the channel prefix + "changes".
struct RedisAddress {
  enum class Transport { tcp, unixSocket };
  Transport transport = Transport::tcp;
  bool tls = false;
  std::string host;
  unsigned short port = 6379;
  std::string socketPath;
  std::string prefix = "quib:cloud:";

  std::string channel() const { return prefix + "changes"; }
  // The URL without anything secret, for people.
  std::string description() const;
};

// Throws CloudStoreError for a URL that is not one of the forms above, that
// carries a password (passwords come from a file or the environment, never a
// command line), or that names a server neither on loopback nor reached
// through TLS (the password and the settings would cross the network in the
// clear).
RedisAddress parseRedisUrl(const std::string& url);

// Whether a host name or address stays on this machine.
bool isLoopbackHost(const std::string& host);

}  // namespace quib::platform::cloud
