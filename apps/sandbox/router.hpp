#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "sandbox/basic_auth.hpp"
#include "sandbox/chaos.hpp"
#include "sandbox/fault_queue.hpp"
#include "sandbox/http_types.hpp"
#include "sandbox/request_log.hpp"
#include "sandbox/server_state.hpp"

namespace quib::sandbox {

// What the server does with a request before answering it.
struct Plan {
  std::chrono::milliseconds delay{0};
  bool drop = false;                     // close the connection, no answer
  std::optional<HttpResponse> response;  // a fault's answer; otherwise ask Router::answer
};

// The emulated server without the transport: the API under `apiBase`, the
// control endpoints under "/_sandbox/", both behind the same Basic credentials.
// Used from one thread.
class Router {
 public:
  static constexpr std::string_view kControlBase = "/_sandbox/";

  struct Config {
    std::string apiBase = "/dns/control/";  // prefix + API path + "/"
    BasicAuth auth;
  };

  Router(Config config, Seeds seeds);

  // Called when a request arrives: records API requests and takes the first
  // matching fault. Control requests get an empty plan.
  Plan accept(const HttpRequest& request);

  // The answer, computed at the moment it is asked for (after any fault delay).
  HttpResponse answer(const HttpRequest& request);

  // Called for each new TLS connection: whether random faults want it served
  // with the other certificate.
  bool swapCertificate() { return chaos_ && chaos_->drawCertificateSwap(); }

  ServerState& state() { return state_; }
  FaultQueue& faults() { return faults_; }
  const RequestLog& requests() const { return log_; }

 private:
  HttpResponse answerApi(const HttpRequest& request, std::string_view path);
  HttpResponse answerControl(const HttpRequest& request, std::string_view path,
                             std::optional<std::string> pathFilter);
  HttpResponse stateJson() const;
  void patchState(const std::string& body);

  Config config_;
  ServerState state_;
  FaultQueue faults_;
  RequestLog log_;
  std::optional<Chaos> chaos_;  // random faults, after the queued ones
};

// Normalises a configured path piece: "" stays "", otherwise one leading "/",
// no trailing "/". Throws BadRequest for characters that do not belong in a path segment.
std::string normalisePathPiece(std::string_view piece);

}  // namespace quib::sandbox
