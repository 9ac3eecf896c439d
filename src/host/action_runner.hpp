#pragma once

#include <vector>

#include "host/host_error.hpp"
#include "platform/view/node.hpp"

// What happens when someone taps a widget's button. Running actions comes
// with the actions runtime; until it is plugged in, the host says so plainly
// instead of pretending the tap did something.
namespace quib::host {

class ActionUnavailableError : public HostError {
 public:
  using HostError::HostError;
};

class ActionRunner {
 public:
  virtual ~ActionRunner() = default;
  // Runs the action; throws what it fails with.
  virtual void perform(const platform::view::ActionInvocation& invocation) = 0;
};

// Refuses every action with ActionUnavailableError.
class UnavailableActionRunner : public ActionRunner {
 public:
  void perform(const platform::view::ActionInvocation& invocation) override;
};

// The buttons' actions of a view tree, in drawing order.
std::vector<platform::view::ActionInvocation> buttonActions(const platform::view::Node& node);

}  // namespace quib::host
