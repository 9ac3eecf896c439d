#pragma once

#include <CLI/App.hpp>
#include <functional>

#include "apps/quib/context.hpp"
#include "host/widget_set.hpp"

namespace quib::cli {

// The widgets this quib serves: the bundled ones and their intents handler.
host::WidgetSet bundledWidgets();

// `quib widget gallery|add|list|remove|options|timeline|show|tap`: placing
// widgets for the host and asking their providers directly. `widgets` makes
// the set to serve (tests pass their own).
void addWidgetCommands(CLI::App& app, Context& context,
                       std::function<host::WidgetSet()> widgets = bundledWidgets);

}  // namespace quib::cli
