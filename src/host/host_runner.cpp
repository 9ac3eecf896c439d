#include "host/host_runner.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <deque>
#include <mutex>
#include <ostream>
#include <thread>

#include "host/cloud_sync.hpp"
#include "host/host_error.hpp"
#include "host/settings_follower.hpp"
#include "host/terminal_painter.hpp"
#include "host/terminal_screen.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "platform/widgetkit/widgetkit_error.hpp"

namespace quib::host {

namespace asio = boost::asio;
using platform::Clock;
using platform::Date;

namespace {

constexpr std::size_t kLogStripLines = 8;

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

}  // namespace

std::string renderFrame(const std::vector<PlacementSnapshot>& placements, bool ansi, Date now) {
  if (placements.empty()) {
    return "No widgets placed. Place one with: quib widget add KIND --family FAMILY\n"
           "(quib widget gallery lists the kinds and their families.)\n";
  }
  std::string out;
  for (const auto& p : placements) {
    for (const auto& line : placementBox(p, ansi, now).lines) out += line + "\n";
  }
  return out;
}

// The terminal face on the main actor: its frames drawn by the painter
// (only when asked for), and the end on SIGINT, SIGTERM or when its time is up.
class TerminalFace : public std::enable_shared_from_this<TerminalFace> {
 public:
  TerminalFace(const platform::runtime::Executor& executor, WidgetHost& host,
               const RunOptions& options, std::string headline, LogStrip& strip,
               std::mutex& outMutex)
      : options_(options), signals_(executor, SIGINT, SIGTERM), stopAt_(executor) {
    if (options.frames) {
      painter_.emplace(
          executor, [&host] { return host.snapshot(); },
          PainterOptions{.terminal = options.terminal,
                         .out = options.out,
                         .outMutex = &outMutex,
                         .headline = std::move(headline),
                         .logLines = [&strip] { return strip.lines(); }});
    }
  }

  // Called on the main actor once the face has stopped listening and drawing.
  std::function<void()> onFinish;

  // Before the main actor runs, or on it.
  void start() {
    const auto weak = weak_from_this();
    signals_.async_wait([weak](boost::system::error_code ec, int) {
      if (auto self = weak.lock(); self && !ec) self->finish();
    });
    if (options_.runFor) {
      stopAt_.expires_after(*options_.runFor);
      stopAt_.async_wait([weak](boost::system::error_code ec) {
        if (auto self = weak.lock(); self && !ec) self->finish();
      });
    }
    if (painter_) painter_->start();
  }

  // Any thread.
  void redrawSoon() {
    if (painter_) painter_->changed();
  }

 private:
  void finish() {
    if (std::exchange(finishing_, true)) return;
    signals_.cancel();
    stopAt_.cancel();
    if (painter_) painter_->stop();
    if (onFinish) onFinish();
  }

  const RunOptions& options_;
  asio::signal_set signals_;
  asio::steady_timer stopAt_;
  std::optional<TerminalPainter> painter_;
  // Main actor only.
  bool finishing_ = false;
};

void runHost(WidgetSet widgets, const RunOptions& options) {
  std::ostream& out = *options.out;
  // The placements and the server list are followed by observation; reading
  // the placements on a timer stays as the fallback when that cannot start.
  SettingsFollower follower;
  HostOptions hostOptions = options.host;
  if (follower.start()) hostOptions.placementPollInterval = std::chrono::milliseconds::zero();
  // This thread runs the main actor, where the widgets fetch: the host runs
  // there too, so a timeline is asked for and taken in without a thread hop.
  hostOptions.onMainActor = true;
  WidgetHost host(std::move(widgets), PlacementStore(), hostOptions);
  const auto mainActor = platform::runtime::mainActor();

  auto reload = [&host](std::optional<Date> at) {
    if (at) {
      host.reloadAllTimelines(*at);
    } else {
      host.reloadAllTimelines();
    }
  };
  std::unique_ptr<platform::widgetkit::ReloadChannelListener> listener;
  try {
    listener = std::make_unique<platform::widgetkit::ReloadChannelListener>(mainActor, reload);
  } catch (const platform::widgetkit::WidgetKitError& e) {
    throw HostError(e.what());
  }
  platform::widgetkit::WidgetCenter::shared().setLocalHandler(reload);

  std::unique_ptr<Face> extra = options.extraFace ? options.extraFace(host) : nullptr;
  const std::string headline = extra ? extra->headline() : std::string();
  // The extra face is told of changes only while it lives.
  std::mutex extraMutex;
  bool extraLive = extra != nullptr;

  LogStrip strip;
  std::mutex outMutex;
  auto face = std::make_shared<TerminalFace>(mainActor, host, options, headline, strip, outMutex);
  const std::weak_ptr<TerminalFace> weakFace = face;
  host.onChange([weakFace, &extra, &extraMutex, &extraLive] {
    if (auto f = weakFace.lock()) f->redrawSoon();
    std::lock_guard lock(extraMutex);
    if (extraLive) extra->changed();
  });

  // A server added elsewhere (another process, the cloud store) is announced
  // as one added through the web face is: the widgets reload, and the faces
  // hear of it even when no widget shows that server.
  follower.connect({.placementsChanged = [&host] { host.placementsChanged(); },
                    .serversChanged =
                        [&host, &extra, &extraMutex, &extraLive] {
                          host.reloadAllTimelines();
                          std::lock_guard lock(extraMutex);
                          if (extraLive) extra->changed();
                        }});
  struct StopFollowing {
    SettingsFollower& follower;
    ~StopFollowing() { follower.stop(); }
  } stopFollowing{follower};
  // With a store chosen (`quib cloud use`), the host keeps the server list in
  // step by itself; a list pulled from another machine reaches the widgets
  // through the follower.
  HostCloudSync cloudSync;
  cloudSync.start();

  if (options.captureLog) {
    if (options.terminal) {
      platform::log::setSink([&strip, weakFace](std::string_view line) {
        strip.add(line);
        if (auto f = weakFace.lock()) f->redrawSoon();
      });
    } else {
      platform::log::setSink([&out, &outMutex](std::string_view line) {
        std::lock_guard lock(outMutex);
        out << line << '\n' << std::flush;
      });
    }
  }

  // The extra face ends its requests in progress as it goes, and those may
  // need the main actor: it is let go beside the main actor, which is stopped
  // once it has gone.
  std::thread closing;
  auto closeExtra = [&] {
    {
      std::lock_guard lock(extraMutex);
      extraLive = false;
    }
    extra.reset();
  };
  face->onFinish = [&] {
    closing = std::thread([&] {
      closeExtra();
      platform::runtime::stopMain();
    });
  };

  if (!headline.empty() && !options.terminal) out << headline << '\n' << std::flush;
  host.start();
  face->start();
  // Everything of the face and the channel, and the providers' fetches, run
  // on the main actor, which this thread drives.
  platform::runtime::runMain();
  if (closing.joinable()) {
    closing.join();
  } else {
    closeExtra();  // the main actor was stopped by someone else
  }
  host.onChange(nullptr);
  host.stop();
  platform::widgetkit::WidgetCenter::shared().setLocalHandler(nullptr);
  listener.reset();
  if (options.captureLog) platform::log::setSink(nullptr);
  face.reset();
  if (options.terminal) out << "\n" << std::flush;
}

}  // namespace quib::host
