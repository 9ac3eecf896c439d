#pragma once

#include "platform/error.hpp"

namespace quib::platform::widgetkit {

// A widget declaration or configuration the host cannot use (a repeated kind,
// a configuration of the wrong intent class, ...).
class WidgetKitError : public Error {
 public:
  using Error::Error;
};

}  // namespace quib::platform::widgetkit
