#pragma once

#include <CLI/App.hpp>

#include "apps/quib/context.hpp"

namespace quib::cli {

// `quib instances list|add|edit|test|remove|forget-certificate`: the configured
// servers, in the containing application's own storage format, tested before
// they are stored.
void addInstancesCommands(CLI::App& app, Context& context);

}  // namespace quib::cli
