/*
 * Paces and writes the host's frames on an executor. changed() may come from any thread: under
 * planMutex it asks the FramePacer for a draw time, then posts to the executor to arm frameTimer,
 * and when that fires the pacer is marked drawn and draw() snapshots the placements and writes the
 * bytes under the output mutex. On a terminal a one-second tick redraws while a countdown shows,
 * and SIGWINCH feeds changed(). Each asynchronous callback holds only a weak pointer to Impl and
 * checks stopped, so one that fires after stop() or after the painter is gone does nothing.
 */
#include "host/terminal_painter.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <csignal>
#include <ostream>

#include "host/host_runner.hpp"
#include "host/terminal_screen.hpp"

namespace quib::host {

namespace asio = boost::asio;

struct TerminalPainter::Impl : std::enable_shared_from_this<Impl> {
  Impl(const platform::runtime::Executor& executor,
       std::function<std::vector<PlacementSnapshot>()> snapshot, PainterOptions options)
      : executor(executor),
        snapshot(std::move(snapshot)),
        options(std::move(options)),
        pacer(this->options.frameInterval),
        frameTimer(executor),
        tick(executor),
        resize(executor) {}

  // Any thread.
  void changed() {
    std::optional<FramePacer::Clock::time_point> when;
    {
      std::lock_guard lock(planMutex);
      // Nothing while a frame is already planned, so a burst posts one timer. Otherwise now after
      // a quiet interval, else the last draw plus the interval: 100 ms interval, drawn at 0,
      // change at 30 gives a frame at 100.
      when = pacer.changed(FramePacer::Clock::now());
    }
    if (!when) return;
    // The timers belong to the executor, so arming is posted rather than done on the calling
    // thread.
    asio::post(executor, [weak = weak_from_this(), at = *when] {
      auto self = weak.lock();
      if (!self || self->stopped) return;
      self->frameTimer.expires_at(at);
      self->frameTimer.async_wait([weak](boost::system::error_code ec) {
        auto self = weak.lock();
        if (ec || !self || self->stopped) return;
        {
          // Before the snapshot is taken: a change from now on plans a frame
          // of its own.
          std::lock_guard lock(self->planMutex);
          self->pacer.drew(FramePacer::Clock::now());
        }
        self->draw();
      });
    });
  }

  void start() {
    {
      std::lock_guard lock(planMutex);
      // Counts the first frame as drawn, so a change right after start is paced from it instead of
      // drawing again at once.
      pacer.drew(FramePacer::Clock::now());
    }
    draw();
    // Plain output has no countdown tick and no resize signal; frames then come only from
    // changed().
    if (!options.terminal) return;
    armTick();
    followSize();
  }

  void stop() {
    // exchange turns a second stop() into a no-op.
    if (std::exchange(stopped, true)) return;
    frameTimer.cancel();
    tick.cancel();
    boost::system::error_code ec;
    resize.cancel(ec);
    if (options.terminal) {
      // Empty when the screen was never entered, and then nothing is written.
      const auto bytes = screen.leave();
      if (bytes.empty()) return;
      std::lock_guard lock(*options.outMutex);
      *options.out << bytes << std::flush;
    }
  }

  void armTick() {
    tick.expires_after(std::chrono::seconds(1));
    tick.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->stopped) return;
      // Live countdowns: redrawn each second while one shows.
      if (self->timer) self->draw();
      // async_wait fires once, so each tick arms the next.
      self->armTick();
    });
  }

  void followSize() {
    boost::system::error_code ec;
    // If SIGWINCH cannot be added, resizes simply go unnoticed; drawing goes on.
    resize.add(SIGWINCH, ec);
    if (ec) return;
    waitForResize();
  }

  void waitForResize() {
    resize.async_wait([weak = weak_from_this()](boost::system::error_code ec, int) {
      auto self = weak.lock();
      if (ec || !self || self->stopped) return;
      // The next frame reads the new size and, seeing it, draws everything.
      self->changed();
      // Re-armed after each signal, since each wait is one-shot.
      self->waitForResize();
    });
  }

  void draw() {
    if (stopped) return;
    const auto placements = snapshot();
    const auto now = platform::Clock::now();
    std::string bytes;
    if (options.terminal) {
      // A size that cannot be read becomes a default-constructed TerminalSize; composeScreen
      // counts fewer than one row as one.
      const auto size = terminalSize(options.terminalFd).value_or(TerminalSize{});
      const auto frame = composeScreen(
          options.headline, placements,
          options.logLines ? options.logLines() : std::vector<std::string>{}, size, now);
      // Kept for the tick, which redraws only while the last frame showed a countdown.
      timer = frame.timer;
      bytes = screen.update(frame, size);
    } else {
      std::string text = renderFrame(placements, false, now);
      // An identical text frame is not printed again, so reloads that change nothing add no
      // output.
      if (text == lastFrame) return;
      bytes = text + '\n';
      lastFrame = std::move(text);
    }
    // update() returns nothing when no row changed.
    if (bytes.empty()) return;
    std::lock_guard lock(*options.outMutex);
    *options.out << bytes << std::flush;
  }

  platform::runtime::Executor executor;
  std::function<std::vector<PlacementSnapshot>()> snapshot;
  const PainterOptions options;
  std::mutex planMutex;
  FramePacer pacer;  // under planMutex
  // On the executor only.
  asio::steady_timer frameTimer;
  asio::steady_timer tick;
  asio::signal_set resize;
  TerminalScreen screen;
  // Whether the last terminal frame held a countdown.
  bool timer = false;
  // Set once by stop(); every callback and draw() give up once it is set.
  bool stopped = false;
  // The last text frame printed; plain output only.
  std::string lastFrame;
};

// make_shared so that weak_from_this works in Impl's callbacks.
TerminalPainter::TerminalPainter(const platform::runtime::Executor& executor,
                                 std::function<std::vector<PlacementSnapshot>()> snapshot,
                                 PainterOptions options)
    : impl_(std::make_shared<Impl>(executor, std::move(snapshot), std::move(options))) {}

TerminalPainter::~TerminalPainter() = default;

void TerminalPainter::start() {
  impl_->start();
}

void TerminalPainter::changed() {
  impl_->changed();
}

void TerminalPainter::stop() {
  impl_->stop();
}

}  // namespace quib::host
