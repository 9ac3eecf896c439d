#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"
#include "platform/appintents/result.hpp"

namespace quib::cli {

// `quib intents list|options|run`: the actions, the pick lists of their
// parameters, and running one as the actions runtime would.
void addIntentsCommands(CLI::App& app, Context& context);

// An action's result as `quib intents run` prints it: the dialog, the snippet
// drawn as text, the URL, or nothing; with asJson the JSON object.
void printIntentResult(std::ostream& out, const platform::appintents::IntentResult& result,
                       bool asJson);

}  // namespace quib::cli
