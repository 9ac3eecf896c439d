#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quib::sandbox {

// What to do to the next matching API requests instead of (or before) the
// normal answer.
struct Fault {
  std::string path;                   // API path ("status", "blocked_services/get"), "*" for any
  std::optional<std::string> method;  // only requests with this method, when given
  int count = 1;                      // how many requests it still applies to
  std::optional<int> status;          // answer with this status ...
  std::optional<std::string> body;    // ... and this body (status 200 when only a body is given)
  std::string contentType = "application/json";
  std::chrono::milliseconds delay{0};  // wait first
  bool drop = false;                   // then close the connection without an answer

  // Neither status nor body nor drop: after the delay the request is served normally.
  bool replacesAnswer() const { return status || body; }

  // {"path":..., "method"?, "count"?, "status"?, "body"?, "contentType"?, "delayMs"?, "drop"?}
  // Throws BadRequest.
  static Fault fromJson(const boost::json::value& value);
  boost::json::object toJson() const;
  bool operator==(const Fault&) const = default;
};

// Faults in the order they were added. The first one that matches a request
// is applied and counts down; at zero it is gone.
class FaultQueue {
 public:
  void add(Fault fault) { faults_.push_back(std::move(fault)); }
  std::optional<Fault> take(std::string_view method, std::string_view path);
  void clear() { faults_.clear(); }
  const std::deque<Fault>& pending() const { return faults_; }

 private:
  std::deque<Fault> faults_;
};

}  // namespace quib::sandbox
