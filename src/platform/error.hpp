#pragma once

#include <stdexcept>
#include <string>

namespace quib {

// Base of every failure the system reports. `localizedDescription()` is the
// text a person sees; `what()` carries the same text for logs and tests.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual std::string localizedDescription() const { return what(); }
};

}  // namespace quib
