#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib defaults read|write|delete|export|import`: the settings tool's verbs
// over quib's settings suites.
void addDefaultsCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
