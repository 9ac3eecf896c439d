#include "apps/quib/host_command.hpp"

#include <unistd.h>

#include <cmath>
#include <iostream>
#include <mutex>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "host/host_error.hpp"
#include "host/host_runner.hpp"
#include "host/web/action_calls.hpp"
#include "host/web/host_face.hpp"

namespace quib::cli {

void addHostCommand(CLI::App& app, Context& context, std::function<host::WidgetSet()> widgets) {
  struct Options {
    double minReload = 60;
    double providerTimeout = 75;
    std::string osVersion = "11.0";
    std::string colorScheme = "dark";
    double runFor = 0;
    std::string listen = "127.0.0.1:8765";
    bool noWeb = false;
    bool open = false;
  };
  auto o = std::make_shared<Options>();
  auto makeSet = std::make_shared<std::function<host::WidgetSet()>>(std::move(widgets));

  auto* cmd = app.add_subcommand(
      "host", "Run the widget host: keep the placed widgets' timelines and draw them");
  cmd->add_option("--min-reload", o->minReload,
                  "seconds between two scheduled reloads of one widget (60)");
  cmd->add_option("--provider-timeout", o->providerTimeout,
                  "seconds a provider may take before the widget keeps what it showed (75)");
  cmd->add_option("--os-version", o->osVersion,
                  "operating-system version the views are told (11.0)");
  cmd->add_option("--color-scheme", o->colorScheme, "light or dark (dark)")
      ->check(CLI::IsMember({"light", "dark"}));
  cmd->add_option("--run-for", o->runFor,
                  "stop after this many seconds (default: until interrupted)");
  cmd->add_option("--listen", o->listen,
                  "address and port of the web face (127.0.0.1:8765; port 0 picks one)");
  auto* noWeb = cmd->add_flag("--no-web", o->noWeb, "no web face: the terminal face only");
  cmd->add_flag("--open", o->open, "open the web face's sign-in link in your browser (xdg-open)")
      ->excludes(noWeb);
  auto* logOption = app.get_option_no_throw("--log");

  cmd->callback([&context, o, makeSet, logOption] {
    context.action = [&context, o, makeSet, logOption] {
      auto seconds = [](double value, const char* name) {
        if (!std::isfinite(value) || value < 0 || value > 86400 * 365) {
          throw UsageError(std::string(name) + " wants a number of seconds, 0 or more");
        }
        return std::chrono::milliseconds(static_cast<long long>(std::llround(value * 1000)));
      };
      host::RunOptions run;
      run.host.minReloadInterval =
          static_cast<double>(seconds(o->minReload, "--min-reload").count()) / 1000;
      run.host.providerTimeout = seconds(o->providerTimeout, "--provider-timeout");
      if (run.host.providerTimeout.count() == 0) {
        throw UsageError("--provider-timeout must be more than 0");
      }
      const auto version = platform::view::OperatingSystemVersion::parse(o->osVersion);
      if (!version) throw UsageError("--os-version wants a version such as 11.0");
      run.host.environment.osVersion = *version;
      run.host.environment.colorScheme = o->colorScheme == "light"
                                             ? platform::view::ColorScheme::light
                                             : platform::view::ColorScheme::dark;
      if (o->runFor > 0) run.runFor = seconds(o->runFor, "--run-for");
      run.out = context.out;
      run.terminal = context.out == &std::cout && ::isatty(STDOUT_FILENO);
      // The widgets' debug lines are the host's to show, unless --log sends them to a file.
      run.captureLog = logOption == nullptr || logOption->count() == 0;
      if (!o->noWeb) {
        host::web::HostFaceOptions web;
        try {
          web.listen = host::web::parseListenAddress(o->listen);
        } catch (const host::HostError& e) {
          throw UsageError(e.what());
        }
        web.widgets = (*makeSet)();
        web.intents = &actions::intentRegistry();
        web.runButton = [](platform::view::ActionInvocation invocation) {
          return host::web::runInvocationAsync(actions::intentRegistry(), std::move(invocation));
        };
        web.describeError = [](std::exception_ptr e) {
          return actions::describeError(e).description;
        };
        web.open = o->open;
        web.notice = [](const std::string& text) {
          static std::mutex mutex;
          std::lock_guard lock(mutex);
          std::cerr << "quib host: " << text << std::endl;
        };
        run.extraFace = host::web::webFaceFactory(std::move(web));
      }
      host::runHost((*makeSet)(), run);
    };
  });
}

}  // namespace quib::cli
