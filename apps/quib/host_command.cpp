#include "apps/quib/host_command.hpp"

#include <unistd.h>

#include <cmath>
#include <ctime>
#include <iostream>
#include <mutex>
#include <ostream>

#include "actions/registry.hpp"
#include "apps/quib/cli_error.hpp"
#include "apps/quib/log_file.hpp"
#include "apps/quib/terminal_output.hpp"
#include "desktop/notices.hpp"
#include "desktop/notifier.hpp"
#include "desktop/protection_state.hpp"
#include "host/host_error.hpp"
#include "host/host_runner.hpp"
#include "host/terminal_screen.hpp"
#include "host/web/action_calls.hpp"
#include "host/web/host_face.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/suite/suite.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "server/instance_storage.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::cli {

namespace {

// Whether the host raises desktop notifications: `--notify` / `--no-notify`
// write it, so that a host started later (by the service manager) keeps it.
constexpr const char* kNotifyKey = "notify";

bool notifySetting(std::optional<bool> given) {
  auto suite = platform::Suite::open(host::PlacementStore::kSuiteName);
  if (given) {
    suite->set(kNotifyKey, platform::plist::Value(*given));
    return *given;
  }
  const auto stored = suite->object(kNotifyKey);
  const bool* on = stored ? stored->getIf<bool>() : nullptr;
  return on != nullptr && *on;
}

std::string localClock(platform::Date date) {
  const std::time_t t = static_cast<std::time_t>(std::floor(date.unixSeconds()));
  std::tm local{};
  ::localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

// The line printed for each change when no face is drawn.
std::string statusLine(const std::vector<host::PlacementSnapshot>& placements,
                       const desktop::HostState& state, platform::Date now) {
  std::size_t loading = 0;
  for (const auto& p : placements) loading += p.loading ? 1 : 0;
  std::string line = localClock(now) + "  " + std::to_string(placements.size()) +
                     (placements.size() == 1 ? " widget" : " widgets");
  if (loading > 0) line += ", " + std::to_string(loading) + " loading";
  for (const auto& server : state.servers) {
    line += "  \u00B7 " + shown(server.name) + ": " +
            std::string(desktop::protectionName(server.protection));
    if (server.until) line += " until " + localClock(*server.until);
  }
  return line;
}

// The host's desktop side, beside its other faces: keeps each server's
// protection state as the widgets show it, hands it to followers of the
// host's socket (quib bar), raises notifications on its changes, and when no
// face is drawn prints a status line per settled change. A burst of changes
// (a reload of every widget) is looked at once per interval, not once per
// change: each look reads every placement and the server list.
class DesktopFace : public host::Face {
 public:
  DesktopFace(host::WidgetHost& host, std::unique_ptr<host::Face> web, std::ostream* statusOut,
              bool notify, std::string logWhere)
      : web_(std::move(web)),
        logWhere_(std::move(logWhere)),
        side_(std::make_shared<Side>(host, statusOut, notify)),
        look_(
            kLookInterval, [side = side_] { side->update(); },
            [](host::PacedLook::Clock::duration delay, std::function<void()> work) {
              platform::runtime::runAfter(delay, std::move(work));
            }) {}

  ~DesktopFace() override {
    // The last change is looked at (its status line written, its notice
    // sent); a look in progress on the background ends first; none starts
    // after. The notifier goes here, as the host closes, sending what it has
    // queued.
    look_.finish();
    std::unique_ptr<desktop::DesktopNotifier> notifier;
    {
      std::lock_guard lock(side_->mutex);
      side_->closed = true;
      notifier = std::move(side_->notifier);
    }
  }

  void changed() override {
    if (web_) web_->changed();
    look_.changed();
  }

  std::string headline() const override {
    std::string lines = "Log: " + logWhere_;
    if (web_) {
      if (auto web = web_->headline(); !web.empty()) lines += "\n" + web;
    }
    return lines;
  }

 private:
  struct Side {
    Side(host::WidgetHost& host, std::ostream* statusOut, bool notify)
        : host(host), statusOut(statusOut) {
      if (notify) {
        notifier = std::make_unique<desktop::DesktopNotifier>(
            [](const std::string& line) { platform::log::debugPrint("quib host: " + line); });
      }
      platform::widgetkit::HostStateBoard::shared().publish(desktop::encodeHostState(state));
    }

    void update() {
      std::lock_guard lock(mutex);
      if (closed) return;
      const auto placements = host.snapshot();
      const auto now = platform::Clock::now();
      desktop::HostState next;
      try {
        next = desktop::hostStateFrom(placements, *server::InstanceStorage().sharedInstances(),
                                      state, now, &server::OrrinetHomeAPI3::certificateRefusal);
      } catch (const std::exception& e) {
        // An unreadable store leaves the state as it was; the widgets say why.
        platform::log::debugPrint(std::string("quib host: state not updated: ") + e.what());
        next = state;
      }
      if (next != state) {
        platform::widgetkit::HostStateBoard::shared().publish(desktop::encodeHostState(next));
        if (notifier) {
          for (auto& notice : desktop::noticesBetween(state, next)) {
            notifier->notify(std::move(notice));
          }
        }
        state = std::move(next);
      }
      if (statusOut) {
        // Compared without the clock: a line per change, not per redraw.
        const auto line = statusLine(placements, state, now);
        if (line.substr(8) != lastLine) {
          lastLine = line.substr(8);
          *statusOut << line << '\n' << std::flush;
        }
      }
    }

    host::WidgetHost& host;
    std::ostream* statusOut;
    std::unique_ptr<desktop::DesktopNotifier> notifier;
    std::mutex mutex;
    bool closed = false;  // under mutex
    desktop::HostState state;
    std::string lastLine;
  };

  static constexpr std::chrono::milliseconds kLookInterval{100};

  std::unique_ptr<host::Face> web_;
  const std::string logWhere_;
  std::shared_ptr<Side> side_;
  host::PacedLook look_;
};

}  // namespace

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
    std::optional<bool> notify;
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
  cmd->add_flag("--notify,!--no-notify", o->notify,
                "desktop notifications when a pause ends, a server is lost or found again, or "
                "a certificate is refused; remembered for later starts");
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
      // The face is drawn only on a terminal; elsewhere (a pipe, a file, a
      // service's journal) one status line per change says what it would show.
      const bool terminal = context.out == &std::cout && ::isatty(STDOUT_FILENO);
      static std::ostream nowhere(nullptr);
      run.terminal = terminal;
      // Off a terminal the status lines below say it all: no frames are made.
      run.frames = terminal;
      run.out = terminal ? context.out : &nowhere;
      std::ostream* statusOut = terminal ? nullptr : context.out;
      // Log lines never enter the face: main() has sent them to the log file
      // (or wherever --log says).
      run.captureLog = false;
      std::string logWhere;
      if (logOption == nullptr || logOption->count() == 0) {
        logWhere = defaultHostLogPath().string();
      } else {
        const auto given = logOption->as<std::string>();
        logWhere = given == "-" ? std::string("standard error") : given;
      }
      const bool notify = notifySetting(o->notify);
      std::function<std::unique_ptr<host::Face>(host::WidgetHost&)> webFace;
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
        // Into the log, not over the face.
        web.notice = [](const std::string& text) {
          platform::log::debugPrint("quib host: " + text);
        };
        webFace = host::web::webFaceFactory(std::move(web));
      }
      run.extraFace = [webFace, statusOut, notify, logWhere](host::WidgetHost& host) {
        auto face = std::make_unique<DesktopFace>(host, webFace ? webFace(host) : nullptr,
                                                  statusOut, notify, logWhere);
        if (statusOut) *statusOut << face->headline() << '\n' << std::flush;
        return face;
      };
      // Ready while the placements are read: the first reload asks every server.
      const auto serverAccessAhead =
          server::readyServerAccessAhead(server::ReadAhead::serverListToo);
      host::runHost((*makeSet)(), run);
    };
  });
}

}  // namespace quib::cli
