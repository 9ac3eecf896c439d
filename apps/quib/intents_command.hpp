#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib intents list|options|run`: the actions, the pick lists of their
// parameters, and running one as the actions runtime would.
void addIntentsCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
