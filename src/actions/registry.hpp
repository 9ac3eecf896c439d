#pragma once

#include <exception>
#include <string>

#include "platform/appintents/registry.hpp"
#include "platform/appintents/result.hpp"
#include "platform/view/node.hpp"

// Every action of the extension, by name, and the one way to run one.
namespace quib::actions {

// Each action once, in a fixed order.
const platform::appintents::IntentRegistry& intentRegistry();

// Runs the action a widget's button carries (its name and its parameters as
// JSON) through the runtime and returns its result. Blocks until perform()
// is done; call it neither on the main actor nor on the runtime's background
// executor. Throws IntentInputError for an unknown action or unusable
// parameters, else whatever perform() fails with.
platform::appintents::IntentResult runInvocation(
    const platform::view::ActionInvocation& invocation);

// An error as people and scripts see it: its type, its case and its localized
// description ("ApiError", "Other", "Can't reach Orrinet Home.").
struct ErrorDescription {
  std::string type;
  std::string caseName;
  std::string description;
  bool operator==(const ErrorDescription&) const = default;
};
ErrorDescription describeError(const std::exception_ptr& error);

}  // namespace quib::actions
