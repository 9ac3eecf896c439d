/*
 * Runs app intents for the web host. The action type is looked up by name in the registry and a
 * fresh instance is made. Its parameters are filled on a new strand of the background executor,
 * and it is then performed either on the main actor or on that same strand, as the type requires.
 * An unknown action or parameter name raises IntentInputError. Pick lists are fetched on a strand
 * of their own.
 */
#include "host/web/action_calls.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "platform/appintents/errors.hpp"

namespace quib::host::web {

namespace asio = boost::asio;
namespace appintents = platform::appintents;
namespace runtime = platform::runtime;

namespace {

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

const appintents::IntentTypeInfo& findAction(const appintents::IntentRegistry& registry,
                                             std::string_view name) {
  const auto* info = registry.find(name);
  if (!info) throw appintents::IntentInputError("no action named " + inQuotes(name));
  return *info;
}

// The task context: a strand of its own on the background executor.
runtime::Executor taskContext() {
  return asio::make_strand(runtime::backgroundExecutor());
}

// co_spawn hands its result over default-constructed first; a result has no
// such state, so it travels in an optional.
runtime::Awaitable<std::optional<appintents::IntentResult>> optionalOf(
    runtime::Awaitable<appintents::IntentResult> task) {
  co_return co_await std::move(task);
}

}  // namespace

runtime::Awaitable<appintents::IntentResult> runIntentAsync(
    const appintents::IntentRegistry& registry, appintents::IntentRequest request) {
  const auto& type = findAction(registry, request.actionName);
  // The intent lives in the coroutine frame and is used across both awaits: once for filling its
  // parameters and once for `perform`.
  std::shared_ptr<appintents::AppIntent> intent = type.make();
  const auto tasks = taskContext();
  co_await asio::co_spawn(tasks, appintents::fillParameters(*intent, std::move(request.parameters)),
                          asio::use_awaitable);
  // Intents that do not run on the main actor are performed on the same strand that filled their
  // parameters.
  const auto where = type.runsOnMainActor ? runtime::mainActor() : tasks;
  // Named, not a temporary: GCC 12 destroys a temporary passed by value into
  // a coroutine twice.
  auto perform = intent->perform();
  // The result is unwrapped from the optional that `optionalOf` wrapped it in.
  auto result = co_await asio::co_spawn(where, optionalOf(std::move(perform)), asio::use_awaitable);
  co_return std::move(*result);
}

runtime::Awaitable<appintents::IntentResult> runInvocationAsync(
    const appintents::IntentRegistry& registry, platform::view::ActionInvocation invocation) {
  // The parameters are copied into the request, with each value wrapped as a ParameterInput.
  appintents::IntentRequest request{invocation.actionName, {}};
  for (const auto& [name, value] : invocation.parameters) {
    request.parameters.emplace_back(std::string(name), appintents::ParameterInput(value));
  }
  co_return co_await runIntentAsync(registry, std::move(request));
}

runtime::Awaitable<std::vector<appintents::PickListItem>> pickListAsync(
    const appintents::IntentRegistry& registry, std::string actionName, std::string parameterName) {
  const auto& type = findAction(registry, actionName);
  // A fresh instance is made only to read the named parameter's spec, which is what the pick list
  // is built from.
  std::shared_ptr<appintents::AppIntent> intent = type.make();
  const auto* parameter = intent->parameter(parameterName);
  if (!parameter) {
    throw appintents::IntentInputError("the action " + inQuotes(actionName) +
                                       " has no parameter named " + inQuotes(parameterName));
  }
  co_return co_await asio::co_spawn(taskContext(), appintents::pickList(parameter->spec()),
                                    asio::use_awaitable);
}

}  // namespace quib::host::web
