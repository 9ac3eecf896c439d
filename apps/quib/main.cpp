#include <CLI/CLI.hpp>
#include <iostream>

#include "apps/quib/bar_command.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/cloud_command.hpp"
#include "apps/quib/context.hpp"
#include "apps/quib/defaults_command.hpp"
#include "apps/quib/host_command.hpp"
#include "apps/quib/instances_command.hpp"
#include "apps/quib/intents_command.hpp"
#include "apps/quib/log_file.hpp"
#include "apps/quib/terminal_output.hpp"
#include "apps/quib/widget_command.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"

int main(int argc, char** argv) {
  quib::platform::LaunchArguments::set(std::vector<std::string>(argv, argv + argc));

  CLI::App app{"quib: watch and control Orrinet Home servers from widgets and actions", "quib"};
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("quib ") + QUIB_VERSION);
  std::string home;
  std::string logFile;
  app.add_option("--home", home, "data folder (overrides QUIB_HOME)");
  app.add_option("--log", logFile,
                 "write debug lines to this file (- for standard error, the default but for "
                 "quib host, which writes to $XDG_STATE_HOME/quib/host.log)");

  quib::cli::Context context{&std::cout, &std::cin, nullptr};
  quib::cli::addDefaultsCommands(app, context);
  quib::cli::addInstancesCommands(app, context);
  quib::cli::addIntentsCommands(app, context);
  quib::cli::addWidgetCommands(app, context);
  quib::cli::addHostCommand(app, context);
  quib::cli::addCloudCommands(app, context);
  quib::cli::addBarCommands(app, context);

  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    app.exit(e);
    return 2;
  }

  // `quib host` runs for long and draws a face: its lines go to a private
  // file, rotated, unless --log says otherwise; "-" is standard error.
  const bool hosting = app.got_subcommand("host");
  std::unique_ptr<quib::cli::LogFile> log;
  if (logFile == "-" || (logFile.empty() && !hosting)) {
    // Standard output carries only the command's result.
    quib::platform::log::useStandardError();
  } else {
    try {
      std::string path = logFile;
      if (path.empty()) {
        const auto where = quib::cli::defaultHostLogPath();
        quib::platform::ensurePrivateDirectory(where.parent_path());
        path = where.string();
      }
      log = std::make_unique<quib::cli::LogFile>(
          path, hosting ? std::optional(quib::cli::kHostLogRotateAt) : std::nullopt);
    } catch (const quib::Error& e) {
      std::cerr << "quib: " << quib::cli::shown(e.localizedDescription()) << "\n";
      return 2;
    } catch (const std::exception& e) {
      std::cerr << "quib: cannot use the log: " << quib::cli::shown(e.what()) << "\n";
      return 2;
    }
    quib::platform::log::setSink([&log](std::string_view line) { log->writeLine(line); });
  }
  if (!home.empty()) quib::platform::setHomeOverride(home);

  // Error texts quote servers and settings: never a control character.
  const auto shown = &quib::cli::shownLines;
  try {
    if (context.action) context.action();
    return 0;
  } catch (const quib::cli::UsageError& e) {
    std::cerr << "quib: " << shown(e.what()) << "\nRun with --help for usage.\n";
    return 2;
  } catch (const quib::Error& e) {
    std::cerr << "quib: " << shown(e.localizedDescription()) << "\n";
    return 1;
  } catch (const std::exception& e) {
    std::cerr << "quib: " << shown(e.what()) << "\n";
    return 1;
  }
}
