#pragma once

#include "platform/error.hpp"

namespace quib::host {

// Something the host was asked that it cannot do: an unknown kind or
// placement, a family the widget does not support, an unusable stored entry.
class HostError : public Error {
 public:
  using Error::Error;
};

}  // namespace quib::host
