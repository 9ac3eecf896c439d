#pragma once

#include <sys/types.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/http/request.hpp"
#include "server/instance.hpp"

namespace quib::platform::http {
class Session;
}

namespace quib::testing {

// One quib-sandbox process on loopback, started with its own credentials and
// stopped when the object goes. Its control endpoints are reached through a
// session of its own, which trusts the sandbox's certificate by its file.
class Sandbox {
 public:
  static constexpr const char* kUsername = "tester";
  static constexpr const char* kPassword = "it-secret:42";
  // "Basic " + Base64 of "tester:it-secret:42", written out so the control
  // channel does not depend on the code under test.
  static constexpr const char* kAuthorization = "Basic dGVzdGVyOml0LXNlY3JldDo0Mg==";

  struct Options {
    bool tls = false;
    int port = 0;  // 0: any free port
    std::string prefix = "/dns";
  };

  explicit Sandbox(Options options);
  Sandbox() : Sandbox(Options{}) {}
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Empty when the process did not come up.
  const std::string& baseUrl() const { return baseUrl_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool tls() const { return options_.tls; }

  // An instance reaching the API behind the prefix, as a reverse proxy would
  // serve it: host "127.0.0.1/dns".
  server::QUIB_Instance instance() const;

  // Control endpoints; each throws when the sandbox does not answer 200.
  void reset();
  void addFault(boost::json::object fault);
  boost::json::array requests(const std::optional<std::string>& path = std::nullopt);
  // A plain GET of an API path with the right credentials.
  platform::http::Response get(const std::string& apiPath);

  // Sends SIGTERM and waits; returns the exit status.
  int stop();

 private:
  platform::http::Response control(const std::string& method, const std::string& url,
                                   std::string body = {});
  std::string origin() const;

  Options options_;
  std::filesystem::path certificateFile_;
  pid_t pid_ = -1;
  int stdout_ = -1;
  std::string baseUrl_;
  int port_ = 0;
  std::unique_ptr<platform::http::Session> session_;
};

}  // namespace quib::testing
