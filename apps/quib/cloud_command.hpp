#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib cloud status|use|off|sync`: which store settings are kept in step
// through, and a synchronisation run by hand.
void addCloudCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
