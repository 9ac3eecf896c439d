#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Plain HTTP messages, so that routing and state stay testable without the server.
namespace quib::sandbox {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method;    // "GET", "POST", ...
  std::string target;    // origin form: "/dns/control/status?x=1"
  HeaderFields headers;  // in the order they arrived, names as sent
  std::string body;

  // The first field of that name, compared without regard to letter case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct HttpResponse {
  int status = 200;
  HeaderFields headers;
  std::string body;
};

}  // namespace quib::sandbox
