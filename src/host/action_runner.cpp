/*
 * Supplies the action runner that refuses every action, and collects the button actions of a view
 * tree.
 */
#include "host/action_runner.hpp"

namespace quib::host {

void UnavailableActionRunner::perform(const platform::view::ActionInvocation& invocation) {
  throw ActionUnavailableError("the action \"" + invocation.actionName +
                               "\" is not yet available in this host; nothing was changed");
}

namespace {
// Depth first, each node before its children, so actions come in the tree's order; only buttons
// that carry an action count.
void collect(const platform::view::Node& node, std::vector<platform::view::ActionInvocation>& out) {
  if (node.kind == platform::view::NodeKind::button && node.action) out.push_back(*node.action);
  for (const auto& child : node.children) collect(child, out);
}
}  // namespace

std::vector<platform::view::ActionInvocation> buttonActions(const platform::view::Node& node) {
  std::vector<platform::view::ActionInvocation> out;
  collect(node, out);
  return out;
}

}  // namespace quib::host
