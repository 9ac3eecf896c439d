#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quib::sandbox {

// The one user the sandbox accepts, checked against HTTP Basic credentials.
class BasicAuth {
 public:
  BasicAuth(std::string username, std::string password)
      : username_(std::move(username)), password_(std::move(password)) {}

  // True when the "Authorization" value is "Basic " + Base64("user:password")
  // for this very user. The comparison takes the same time wherever the texts differ.
  bool accepts(std::optional<std::string_view> authorization) const;

 private:
  std::string username_;
  std::string password_;
};

}  // namespace quib::sandbox
