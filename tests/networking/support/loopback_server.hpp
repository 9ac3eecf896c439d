#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/request.hpp"

// A plain-HTTP loopback server for the networking layer's tests and benchmark:
// 127.0.0.1 on a port of the system's choosing, its own thread, requests of any
// size recorded whole, stopped by its destructor.
namespace quib::testing {

struct RecordedRequest {
  std::string method;
  std::string target;
  platform::http::HeaderFields headerFields;
  std::string body;
};

struct Answer {
  int status = 200;
  platform::http::HeaderFields headerFields;
  std::string body;
  // Answers nothing and waits for the client to go away (a time-out or a
  // cancellation on its side), which clientsGone() then counts.
  bool holdUntilClientLeaves = false;
};

class LoopbackServer {
 public:
  using Handler = std::function<Answer(const RecordedRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // "http://127.0.0.1:PORT" followed by `path`.
  std::string url(std::string_view path = "") const;
  std::vector<RecordedRequest> requests() const;
  // Waits until `count` held requests have seen their client leave; false
  // when that does not happen within `limit`.
  bool waitForClientsGone(int count, std::chrono::milliseconds limit) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::testing
