#pragma once

#include <CLI/App.hpp>
#include <functional>

#include "apps/quib/context.hpp"
#include "apps/quib/widget_command.hpp"
#include "host/widget_set.hpp"

namespace quib::cli {

// `quib host`: runs the widget host with its terminal face until interrupted.
void addHostCommand(CLI::App& app, Context& context,
                    std::function<host::WidgetSet()> widgets = bundledWidgets);

}  // namespace quib::cli
