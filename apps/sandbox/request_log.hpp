#pragma once

#include <boost/json/array.hpp>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "sandbox/http_types.hpp"

namespace quib::sandbox {

// The API requests as they arrived, so tests can check exactly what a client
// sent: method, header fields in order, body.
struct RecordedRequest {
  std::string path;  // API path, as faults name it
  HttpRequest request;
};

class RequestLog {
 public:
  // Oldest entries go first once the log is full, so a long demo cannot grow it without bound.
  explicit RequestLog(std::size_t capacity = 1000) : capacity_(capacity) {}

  void record(std::string path, HttpRequest request);
  void clear() { entries_.clear(); }
  const std::deque<RecordedRequest>& entries() const { return entries_; }

  // [{"path","method","target","headers":[[name,value],...],"body"}], optionally one path only.
  boost::json::array toJson(std::optional<std::string_view> path = std::nullopt) const;

 private:
  std::size_t capacity_;
  std::deque<RecordedRequest> entries_;
};

// The text with each ill-formed UTF-8 subpart replaced by one U+FFFD
// (platform::text::validUtf8), so it can sit in a JSON string.
std::string validUtf8(std::string_view bytes);

}  // namespace quib::sandbox
