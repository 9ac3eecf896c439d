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
#include "host/text_renderer.hpp"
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

// The terminal face on the main actor: it draws when the host announces a
// change (coalesced: one frame for a burst), once a second while a countdown
// shows on a terminal, and ends on SIGINT, SIGTERM or when its time is up.
class TerminalFace : public std::enable_shared_from_this<TerminalFace> {
 public:
  TerminalFace(const platform::runtime::Executor& executor, WidgetHost& host,
               const RunOptions& options, std::string headline, LogStrip& strip,
               std::mutex& outMutex)
      : host_(host),
        options_(options),
        out_(*options.out),
        headline_(std::move(headline)),
        strip_(strip),
        outMutex_(outMutex),
        signals_(executor, SIGINT, SIGTERM),
        tick_(executor),
        stopAt_(executor) {}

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
    draw();
    armTick();
  }

  // Any thread.
  void redrawSoon() {
    if (redrawQueued_.exchange(true)) return;
    asio::post(tick_.get_executor(), [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      self->redrawQueued_ = false;
      if (!self->finishing_) self->draw();
    });
  }

 private:
  void armTick() {
    if (!options_.terminal) return;
    tick_.expires_after(std::chrono::seconds(1));
    tick_.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->finishing_) return;
      // Live countdowns: redraw each second while one shows.
      if (anyTimer(self->host_.snapshot())) self->draw();
      self->armTick();
    });
  }

  void draw() {
    const auto placements = host_.snapshot();
    std::string frame = renderFrame(placements, options_.terminal, Clock::now());
    if (options_.terminal) {
      std::string screen = "\x1b[H\x1b[2J";
      if (!headline_.empty()) screen += headline_ + "\n\n";
      screen += frame;
      const auto lines = strip_.lines();
      if (!lines.empty()) {
        screen += "\n";
        for (const auto& l : lines) screen += "\x1b[2m" + l + "\x1b[22m\n";
      }
      std::lock_guard lock(outMutex_);
      out_ << screen << std::flush;
    } else if (frame != lastFrame_) {
      std::lock_guard lock(outMutex_);
      out_ << frame << '\n' << std::flush;
      lastFrame_ = std::move(frame);
    }
  }

  void finish() {
    if (std::exchange(finishing_, true)) return;
    signals_.cancel();
    tick_.cancel();
    stopAt_.cancel();
    if (onFinish) onFinish();
  }

  WidgetHost& host_;
  const RunOptions& options_;
  std::ostream& out_;
  const std::string headline_;
  LogStrip& strip_;
  std::mutex& outMutex_;
  asio::signal_set signals_;
  asio::steady_timer tick_;
  asio::steady_timer stopAt_;
  std::atomic<bool> redrawQueued_{false};
  // Main actor only.
  bool finishing_ = false;
  std::string lastFrame_;
};

void runHost(WidgetSet widgets, const RunOptions& options) {
  std::ostream& out = *options.out;
  // The placements and the server list are followed by observation; reading
  // the placements on a timer stays as the fallback when that cannot start.
  SettingsFollower follower;
  HostOptions hostOptions = options.host;
  if (follower.start()) hostOptions.placementPollInterval = std::chrono::milliseconds::zero();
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
