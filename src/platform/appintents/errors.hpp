#pragma once

#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quib::platform::appintents {

// What the runtime was asked to do cannot be done as asked: an unknown action
// or parameter, a missing or malformed value, an entity id that resolves to
// nothing. Nothing has run when it is thrown.
class IntentInputError : public Error {
 public:
  using Error::Error;
};

// A registry that would name an action twice, or a summary slot that names no
// parameter.
class IntentRegistryError : public Error {
 public:
  using Error::Error;
};

// The text the platform shows for an error that brings no text of its own:
// "The operation couldn't be completed. (InstanceError error 0.)".
std::string undescribedErrorText(std::string_view typeName, int code);

}  // namespace quib::platform::appintents
