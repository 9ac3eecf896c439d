#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sandbox/certificate.hpp"

namespace quib::sandbox {

class Router;

struct ServerOptions {
  std::string host = "127.0.0.1";            // numeric address
  std::uint16_t port = 0;                    // 0: any free port
  std::optional<SelfSignedCertificate> tls;  // HTTPS only when given
};

// The HTTP(S) front of a Router: one thread, asynchronous, keep-alive,
// fault delays and dropped connections carried out here.
class SandboxServer {
 public:
  // Binds at once, so port() is known before run(). Throws quib::Error.
  SandboxServer(ServerOptions options, Router& router);
  ~SandboxServer();
  SandboxServer(const SandboxServer&) = delete;
  SandboxServer& operator=(const SandboxServer&) = delete;

  std::uint16_t port() const;

  // Serves until SIGINT or SIGTERM arrives or stop() is called.
  void run();
  void stop();  // from any thread

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quib::sandbox
