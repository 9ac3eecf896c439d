#pragma once

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/appintents/registry.hpp"

// The runtime's part: fill an action's parameters from what a person (or a
// widget's button) gave, resolve entity ids through their queries, run
// perform() where the action asks to run, and offer pick lists.
//
//   IntentRequest request{"PauseAppIntent", {{"minutes", std::string("5")}}};
//   IntentResult result = runIntent(registry, request);   // blocks
namespace quib::platform::appintents {

// One given value: text from a command line, or JSON from a button's invocation.
//   text: flags "true"/"false"; integers in decimal; dates in ISO 8601; an
//         entity by id; a list as ids separated by commas; an enumeration
//         case by raw value or case name; empty text leaves an optional
//         parameter absent (and makes an empty list).
//   JSON: the same as JSON values; a date may also be a number of seconds
//         since 2001-01-01; null leaves an optional parameter absent.
using ParameterInput = std::variant<std::string, boost::json::value>;

struct IntentRequest {
  std::string actionName;
  std::vector<std::pair<std::string, ParameterInput>> parameters;
};

// Fills `intent` from `inputs`, resolving entity ids through entities(for:).
// Throws IntentInputError (an unknown or repeated parameter, a value that does
// not parse, an id that resolves to nothing, a required parameter left out);
// a failing query's own error passes through.
Awaitable<void> fillParameters(AppIntent& intent,
                               std::vector<std::pair<std::string, ParameterInput>> inputs);

// An entry of a pick list.
struct PickListItem {
  std::string id;
  std::string title;
  std::optional<std::string> subtitle;
  std::optional<std::string> image;
  bool operator==(const PickListItem&) const = default;
};

// The pick list of an entity parameter (its query's suggested entities) or an
// enumeration parameter (its cases, titles localized), in order. Throws
// IntentInputError for a parameter of another kind.
Awaitable<std::vector<PickListItem>> pickList(ParameterSpec parameter);

// ---- blocking forms, for the CLI and the widget host ----
// Never call them on the main actor or from the runtime's background executor:
// they wait for work that runs there.

// Creates the action, fills its parameters in the task context, runs
// perform() on the main actor or in the task context as the action declares,
// and returns its result. Throws IntentInputError before anything runs when
// the request is wrong; perform()'s failure passes through.
IntentResult runIntent(const IntentRegistry& registry, const IntentRequest& request);

// The pick list of one parameter of one action.
std::vector<PickListItem> pickList(const IntentRegistry& registry, std::string_view actionName,
                                   std::string_view parameterName);

}  // namespace quib::platform::appintents
