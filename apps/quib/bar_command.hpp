#pragma once

#include <CLI/CLI.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib bar`: follows the running host's protection state for a status bar,
// one line per change (and per second while a pause counts down), and
// `quib bar toggle`, the click action.
void addBarCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
