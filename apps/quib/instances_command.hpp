#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib instances list|add|remove`: the configured servers, in the containing
// application's own storage format.
void addInstancesCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
