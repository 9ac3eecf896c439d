#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/host_core.hpp"
#include "platform/runtime/tasks.hpp"

// Draws the placed widgets for `quib host` on the main actor. On a terminal
// it rewrites only the lines that changed (host/terminal_screen.hpp), the
// whole screen when the terminal is resized or the boxes move, and the
// countdowns each second; elsewhere it prints each frame that differs from
// the last once. Changes are paced: a burst of them (a reload of every
// widget) makes one frame per interval, not one per change.
namespace quib::host {

struct PainterOptions {
  // A terminal: ANSI styles, drawn in place. Otherwise whole frames as text.
  bool terminal = false;
  std::ostream* out = nullptr;
  // Held while writing to `out` (others write their lines there too).
  std::mutex* outMutex = nullptr;
  // The lines above the widgets.
  std::string headline;
  // The lines under the widgets (a terminal only): the latest log lines.
  std::function<std::vector<std::string>()> logLines;
  // At most one frame per interval while changes keep coming.
  std::chrono::milliseconds frameInterval{100};
  // The terminal whose size decides what fits.
  int terminalFd = 1;
};

class TerminalPainter {
 public:
  TerminalPainter(const platform::runtime::Executor& executor,
                  std::function<std::vector<PlacementSnapshot>()> snapshot, PainterOptions options);
  ~TerminalPainter();
  TerminalPainter(const TerminalPainter&) = delete;
  TerminalPainter& operator=(const TerminalPainter&) = delete;

  // The first frame, and from then on the countdowns and the terminal's
  // size are followed. Before the main actor runs, or on it.
  void start();
  // Something shown may have changed. Any thread; returns at once.
  void changed();
  // No frame after this; on a terminal the cursor goes under the face and
  // line wrapping is back on. On the main actor.
  void stop();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::host
