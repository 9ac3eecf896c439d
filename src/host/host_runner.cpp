#include "host/host_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/host_error.hpp"
#include "host/text_renderer.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "platform/widgetkit/widgetkit_error.hpp"

namespace quib::host {

using platform::Clock;
using platform::Date;

namespace {

constexpr std::size_t kLogStripLines = 8;

// The write end of the pipe the signal handler wakes the face through.
volatile std::sig_atomic_t gSignalFd = -1;

extern "C" void onSignal(int) {
  const int fd = gSignalFd;
  if (fd >= 0) {
    const char byte = 's';
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
  }
}

class Pipe {
 public:
  Pipe() {
    if (::pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0) {
      throw HostError(std::string("pipe: ") + std::strerror(errno));
    }
  }
  ~Pipe() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  int readEnd() const { return fds_[0]; }
  int writeEnd() const { return fds_[1]; }
  void poke() const {
    const char byte = 'x';
    [[maybe_unused]] const auto n = ::write(fds_[1], &byte, 1);
  }
  void drain() const {
    char buffer[64];
    while (::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

// Installs the handlers for the life of the object and puts the old ones back.
class SignalScope {
 public:
  explicit SignalScope(int fd) {
    gSignalFd = fd;
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &oldInt_);
    ::sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~SignalScope() {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    gSignalFd = -1;
  }
  SignalScope(const SignalScope&) = delete;
  SignalScope& operator=(const SignalScope&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

// Debug lines of the widgets while the face runs: on a terminal they would
// tear the redrawn screen, so they go to a strip under the widgets.
class LogStrip {
 public:
  void add(std::string_view line) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(line);
    while (lines_.size() > kLogStripLines) lines_.pop_front();
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
  }

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> lines_;
};

std::string title(const PlacementSnapshot& p) {
  std::string t = p.placement.id.substr(0, 8) + "  " + p.placement.kind + " \u00B7 " +
                  std::string(platform::view::familyName(p.placement.family));
  if (p.problem) {
    t += "  (" + *p.problem + ")";
  } else if (p.loading) {
    t += "  (loading\u2026)";
  } else if (p.isPlaceholder) {
    t += "  (placeholder)";
  }
  return t;
}

bool anyTimer(const std::vector<PlacementSnapshot>& placements) {
  for (const auto& p : placements) {
    if (!p.entry) continue;
    try {
      if (containsTimer(p.entry->view(p.environment))) return true;
    } catch (const std::exception&) {
    }
  }
  return false;
}

}  // namespace

std::string renderFrame(const std::vector<PlacementSnapshot>& placements, bool ansi, Date now) {
  if (placements.empty()) {
    return "No widgets placed. Place one with: quib widget add KIND --family FAMILY\n"
           "(quib widget gallery lists the kinds and their families.)\n";
  }
  std::string out;
  for (const auto& p : placements) {
    platform::view::Node view;
    if (p.entry) {
      try {
        view = p.entry->view(p.environment);
      } catch (const std::exception& e) {
        // A view that fails disables only its own placement.
        view = platform::view::verbatim(std::string("cannot draw: ") + e.what());
      }
    }
    out += renderTextBox(view, p.placement.family, withoutControls(title(p)), {ansi, now, 0});
  }
  return out;
}

void runHost(WidgetSet widgets, const RunOptions& options) {
  std::ostream& out = *options.out;
  WidgetHost host(std::move(widgets), PlacementStore(), options.host);

  auto reload = [&host](std::optional<Date> at) {
    if (at) {
      host.reloadAllTimelines(*at);
    } else {
      host.reloadAllTimelines();
    }
  };
  std::unique_ptr<platform::widgetkit::ReloadChannelListener> listener;
  try {
    listener = std::make_unique<platform::widgetkit::ReloadChannelListener>(reload);
  } catch (const platform::widgetkit::WidgetKitError& e) {
    throw HostError(e.what());
  }
  platform::widgetkit::WidgetCenter::shared().setLocalHandler(reload);

  std::unique_ptr<Face> extra = options.extraFace ? options.extraFace(host) : nullptr;
  const std::string headline = extra ? extra->headline() : std::string();
  // The extra face is told of changes only while it lives.
  std::mutex extraMutex;
  bool extraLive = extra != nullptr;

  Pipe signals;
  Pipe changes;
  SignalScope signalScope(signals.writeEnd());
  host.onChange([&changes, &extra, &extraMutex, &extraLive] {
    changes.poke();
    std::lock_guard lock(extraMutex);
    if (extraLive) extra->changed();
  });

  LogStrip strip;
  std::mutex outMutex;
  if (options.captureLog) {
    if (options.terminal) {
      platform::log::setSink([&strip, &changes](std::string_view line) {
        strip.add(line);
        changes.poke();
      });
    } else {
      platform::log::setSink([&out, &outMutex](std::string_view line) {
        std::lock_guard lock(outMutex);
        out << line << '\n' << std::flush;
      });
    }
  }

  if (!headline.empty() && !options.terminal) out << headline << '\n' << std::flush;
  host.start();
  const auto started = std::chrono::steady_clock::now();
  std::thread face([&] {
    std::string lastFrame;
    bool dirty = true;
    for (;;) {
      if (dirty) {
        const auto placements = host.snapshot();
        std::string frame = renderFrame(placements, options.terminal, Clock::now());
        if (options.terminal) {
          std::string screen = "\x1b[H\x1b[2J";
          if (!headline.empty()) screen += headline + "\n\n";
          screen += frame;
          const auto lines = strip.lines();
          if (!lines.empty()) {
            screen += "\n";
            for (const auto& l : lines) screen += "\x1b[2m" + l + "\x1b[22m\n";
          }
          std::lock_guard lock(outMutex);
          out << screen << std::flush;
        } else if (frame != lastFrame) {
          std::lock_guard lock(outMutex);
          out << frame << '\n' << std::flush;
          lastFrame = std::move(frame);
        }
        dirty = false;
      }

      int timeout = 1000;
      if (options.runFor) {
        const auto left = *options.runFor - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - started);
        if (left.count() <= 0) break;
        timeout = static_cast<int>(std::min<long long>(timeout, left.count()));
      }
      pollfd fds[2] = {{signals.readEnd(), POLLIN, 0}, {changes.readEnd(), POLLIN, 0}};
      const int rc = ::poll(fds, 2, timeout);
      if (rc < 0 && errno != EINTR) break;
      if (fds[0].revents & POLLIN) break;
      if (fds[1].revents & POLLIN) {
        changes.drain();
        dirty = true;
      } else if (rc == 0 && options.terminal) {
        // Live countdowns: redraw each second while one shows.
        dirty = anyTimer(host.snapshot());
      }
    }
    // Its requests in progress may still need the main actor.
    {
      std::lock_guard lock(extraMutex);
      extraLive = false;
    }
    extra.reset();
    platform::runtime::stopMain();
  });

  // The providers' fetches run on the main actor, which this thread drives.
  platform::runtime::runMain();
  face.join();
  host.stop();
  platform::widgetkit::WidgetCenter::shared().setLocalHandler(nullptr);
  listener.reset();
  if (options.captureLog) platform::log::setSink(nullptr);
  if (options.terminal) out << "\n" << std::flush;
}

}  // namespace quib::host
