#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"
#include "platform/http/support/certificates.hpp"

// A loopback HTTP(S) server for the session's tests: 127.0.0.1, a port of the
// system's choosing, its own thread, stopped by its destructor.
namespace quib::testing {

struct ReceivedRequest {
  std::string method;
  std::string target;
  platform::http::HeaderFields headerFields;  // in arrival order
  std::string body;
};

struct Reply {
  enum class Ending {
    normal,
    dropBeforeAnswer,
    dropMidBody,
    // The head announces `declaredLength` bytes; none follow until the client leaves.
    announceOnly,
    // A chunked body of `body` repeated until the client leaves.
    streamForever,
  };

  Reply() = default;
  Reply(int status, platform::http::HeaderFields headerFields = {}, std::string body = {})
      : status(status), headerFields(std::move(headerFields)), body(std::move(body)) {}

  int status = 200;
  platform::http::HeaderFields headerFields;
  std::string body;
  std::chrono::milliseconds delay{0};
  Ending ending = Ending::normal;
  std::uint64_t declaredLength = 0;
  // Holds the answer until this many held requests are waiting at once; gives
  // up after ten seconds and answers 503 instead.
  int holdUntilWaiting = 0;
};

class TestServer {
 public:
  using Handler = std::function<Reply(const ReceivedRequest&)>;

  explicit TestServer(Handler handler, std::optional<TlsIdentity> tls = std::nullopt);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const;
  // "http://127.0.0.1:PORT" (or https) followed by `path`.
  std::string url(std::string_view path = "/") const;

  std::vector<ReceivedRequest> requests() const;
  int connectionsAccepted() const;

  // Later handshakes show `tls`; open connections are closed so clients
  // cannot keep using the old one.
  void setIdentity(const TlsIdentity& tls);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A loopback port with nothing listening on it.
int unusedPort();

}  // namespace quib::testing
