#include <CLI/CLI.hpp>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string_view>

#include "apps/quib/bar_command.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/cloud_command.hpp"
#include "apps/quib/context.hpp"
#include "apps/quib/defaults_command.hpp"
#include "apps/quib/host_command.hpp"
#include "apps/quib/instances_command.hpp"
#include "apps/quib/intents_command.hpp"
#include "apps/quib/log_file.hpp"
#include "apps/quib/subcommand_rule.hpp"
#include "apps/quib/terminal_output.hpp"
#include "apps/quib/widget_command.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/suite/closing.hpp"
#include "platform/suite/suite.hpp"

namespace {

struct Command {
  std::string_view name;
  void (*add)(CLI::App&, quib::cli::Context&);
};

// Every command, in the order the help lists them.
constexpr std::array kCommands{
    Command{"defaults",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addDefaultsCommands(app, c); }},
    Command{"instances",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addInstancesCommands(app, c); }},
    Command{"intents",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addIntentsCommands(app, c); }},
    Command{"widget",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addWidgetCommands(app, c); }},
    Command{"host",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addHostCommand(app, c); }},
    Command{"cloud",
            [](CLI::App& app, quib::cli::Context& c) { quib::cli::addCloudCommands(app, c); }},
    Command{"bar", [](CLI::App& app, quib::cli::Context& c) { quib::cli::addBarCommands(app, c); }},
};

// The command the line names, read ahead of the parser so that a run builds
// only that command's options (building all of them is a good part of a short
// command's start). Nothing when the line names no command plainly: then every
// command is built and the parser answers as ever (the general help, errors).
std::optional<Command> namedCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--home" || arg == "--log") {
      ++i;  // their value, whatever it looks like
      continue;
    }
    if (arg == "-" || arg == "--") return std::nullopt;
    if (arg.starts_with("-")) continue;
    for (const auto& command : kCommands) {
      if (command.name == arg) return command;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

// Whether the calling thread is the process's only one (false when that
// cannot be told): the thread count of /proc/self/stat, the field 20th of the
// line, counted after the parenthesised command name, which may hold anything.
bool onlyThreadLeft() {
  std::FILE* file = std::fopen("/proc/self/stat", "re");
  if (!file) return false;
  char line[1024];
  const std::size_t length = std::fread(line, 1, sizeof line - 1, file);
  std::fclose(file);
  line[length] = '\0';
  const char* field = std::strrchr(line, ')');
  // After the name: state (3rd field) ... thread count (20th field).
  for (int n = 2; field && n < 20; ++n) field = std::strchr(field + 1, ' ');
  return field && std::strtol(field + 1, nullptr, 10) == 1;
}

// Ends a one-shot command that has done its work. What the program's
// destructors would still do is give back memory the process is about to lose
// and tear its libraries down (a good part of a short command's time); what
// others can see of it is done here: background work ended, output flushed,
// every settings suite closed as ever. Only when no other thread is left: one
// still working (a pin being written on a thread of its own) is let finish by
// the destructors, as on any exit.
void endOneShot() {
  quib::platform::runtime::stopBackground();
  if (!onlyThreadLeft()) return;
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  quib::platform::closeEverySuite();
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  quib::platform::LaunchArguments::set(std::vector<std::string>(argv, argv + argc));

  CLI::App app{"quib: watch and control Orrinet Home servers from widgets and actions", "quib"};
  quib::cli::requireOneSubcommand(&app);
  app.set_version_flag("--version", std::string("quib ") + QUIB_VERSION);
  std::string home;
  std::string logFile;
  app.add_option("--home", home, "data folder (overrides QUIB_HOME)");
  app.add_option("--log", logFile,
                 "write debug lines to this file (- for standard error, the default but for "
                 "quib host, which writes to $XDG_STATE_HOME/quib/host.log)");

  quib::cli::Context context{&std::cout, &std::cin, nullptr};
  if (const auto command = namedCommand(argc, argv)) {
    command->add(app, context);
  } else {
    for (const auto& command : kCommands) command.add(app, context);
  }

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
  // (Asked of the commands the line chose: the others may not have been built.)
  const auto chosen = app.get_subcommands();
  const bool hosting = !chosen.empty() && chosen.front()->get_name() == "host";
  const bool oneShot = !chosen.empty() && (chosen.front()->get_name() == "widget" ||
                                           chosen.front()->get_name() == "intents");
  std::unique_ptr<quib::cli::LogFile> log;
  // Background work ends before the log and the program's statics go.
  struct BackgroundEnd {
    ~BackgroundEnd() { quib::platform::runtime::stopBackground(); }
  } backgroundEnd;
  const bool toStandardError = logFile == "-" || (logFile.empty() && !hosting);
  const std::string logTarget = toStandardError ? "/proc/self/fd/2" : logFile;
  if (!logTarget.empty() && quib::cli::isNullDevice(logTarget)) {
    // Lines sent nowhere are not built at all (some quote a server's whole
    // answer; the host makes thousands per reload).
    quib::platform::log::discardAll();
  } else if (toStandardError) {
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
  // A one-shot command reads its suites from copies of their files while no
  // other process has them open (a host running beside it, say): its run is
  // then spared making and removing each suite's log files.
  if (oneShot) quib::platform::Suite::setSnapshotReads(true);

  // Error texts quote servers and settings: never a control character.
  const auto shown = &quib::cli::shownLines;
  try {
    if (context.action) context.action();
    if (oneShot) endOneShot();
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
