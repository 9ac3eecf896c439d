#pragma once

#include <string>
#include <vector>

#include "platform/appintents/registry.hpp"
#include "platform/appintents/result.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/view/node.hpp"

// The runtime's blocking calls for actions, as awaitables that hold no thread:
// parameters are filled and queries run in the task context (a strand of the
// background executor), perform() on the main actor or there as the action
// declares, and the caller resumes on its own executor. The errors are the
// blocking forms' own (IntentInputError before anything runs).
namespace quib::host::web {

platform::runtime::Awaitable<platform::appintents::IntentResult> runIntentAsync(
    const platform::appintents::IntentRegistry& registry,
    platform::appintents::IntentRequest request);

// The action a widget's button carries (its name and parameters as JSON).
platform::runtime::Awaitable<platform::appintents::IntentResult> runInvocationAsync(
    const platform::appintents::IntentRegistry& registry,
    platform::view::ActionInvocation invocation);

platform::runtime::Awaitable<std::vector<platform::appintents::PickListItem>> pickListAsync(
    const platform::appintents::IntentRegistry& registry, std::string actionName,
    std::string parameterName);

}  // namespace quib::host::web
