#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/host_core.hpp"
#include "platform/date.hpp"

// What `quib host` shows on a terminal, and the bytes that bring the terminal
// from what it showed last to what it shows now. The screen is drawn from its
// top, at most as many lines as the terminal has rows and each line cut to its
// width (line wrapping is turned off while the face runs), so that every line
// keeps its row and a later frame can rewrite just the lines that differ.
//
//   TerminalScreen screen;
//   auto frame = composeScreen(headline, host.snapshot(), strip, size, now);
//   out << screen.update(frame, size);      // everything the first time, then the differences
//   ...
//   out << screen.leave();                  // at the end: the cursor under the face
namespace quib::host {

struct TerminalSize {
  int rows = 24;
  int columns = 80;
  bool operator==(const TerminalSize&) const = default;
};

// The size of the terminal on `fd`; nothing when it is not one or does not say.
std::optional<TerminalSize> terminalSize(int fd);

// A placement's title line: its id, kind and family, and why it shows
// nothing or is loading. Control characters are taken out.
std::string placementTitle(const PlacementSnapshot& p);

// A placement drawn as its title and framed box, one string per line.
struct PlacementBox {
  std::vector<std::string> lines;
  // It shows a live countdown: redraw it each second.
  bool timer = false;
};
PlacementBox placementBox(const PlacementSnapshot& p, bool ansi, platform::Date now);

// What the screen shows: its lines from the top, and where the boxes sit.
struct ScreenFrame {
  std::vector<std::string> lines;
  // The lines above the boxes, then each box shown (its placement's id and
  // height). A frame that moves a box is drawn whole.
  std::vector<std::pair<std::string, std::size_t>> layout;
  // A box on the screen shows a live countdown.
  bool timer = false;
};

// The headline, a blank line, the placements in order, and the log strip
// under them. Only the placements that fit are drawn at all: past the
// terminal's rows one line says how many more there are (the log strip keeps
// its place at the bottom).
ScreenFrame composeScreen(std::string_view headline,
                          const std::vector<PlacementSnapshot>& placements,
                          const std::vector<std::string>& log, TerminalSize size,
                          platform::Date now);

// `line` cut to `columns` terminal columns. Escape sequences are kept whole
// (a colour switched on before the cut is still switched off after it).
std::string clipColumns(std::string_view line, int columns);

class TerminalScreen {
 public:
  // The bytes that make the terminal show `frame`: the whole screen the first
  // time, after invalidate(), on a new size or when the layout moved;
  // otherwise only the lines that differ, each at its row. Empty when nothing
  // changed.
  std::string update(const ScreenFrame& frame, TerminalSize size);
  // The next update draws the whole screen (the terminal was resized, or
  // something else wrote to it).
  void invalidate() { shown_ = false; }
  // The cursor on the last line of the face and line wrapping back on. Empty
  // when nothing was drawn.
  std::string leave() const;

 private:
  bool shown_ = false;
  bool entered_ = false;
  TerminalSize size_;
  std::vector<std::string> lines_;
  std::vector<std::pair<std::string, std::size_t>> layout_;
};

// When the next frame is drawn: at once for a change after a quiet spell, and
// at most one frame per interval while changes keep coming, so that a burst
// (a reload of every widget) makes a few frames, not one per change.
class FramePacer {
 public:
  using Clock = std::chrono::steady_clock;
  explicit FramePacer(Clock::duration interval) : interval_(interval) {}

  // Something changed at `now`: when to draw; nothing when a frame is already
  // planned (it will show this change too).
  std::optional<Clock::time_point> changed(Clock::time_point now);
  // A frame was drawn at `now` (the planned one, or another).
  void drew(Clock::time_point now);

 private:
  Clock::duration interval_;
  std::optional<Clock::time_point> last_;
  bool planned_ = false;
};

// A look at the host's state (its placements and servers: costly at a
// thousand widgets) taken for changes at the pace of a FramePacer: the first
// change after a quiet spell is looked at once, on the thread that reports it;
// the rest of a burst once, when its interval ends, through `later`. Thus a
// quick reload's "loading" is seen, and a settled burst is looked at once
// more after its last change. finish() takes a look still owed at once, so
// the last state is never lost at the end; none is taken after it.
// Thread-safe; `look` may run on any thread, one at a time is up to it.
class PacedLook {
 public:
  using Clock = FramePacer::Clock;
  // Runs the work after the delay (on any thread); it may outlive this object.
  using Later = std::function<void(Clock::duration, std::function<void()>)>;

  PacedLook(Clock::duration interval, std::function<void()> look, Later later,
            std::function<Clock::time_point()> now = &Clock::now);
  ~PacedLook();
  PacedLook(const PacedLook&) = delete;
  PacedLook& operator=(const PacedLook&) = delete;

  void changed();
  void finish();

 private:
  struct State;
  std::shared_ptr<State> state_;
  Later later_;
};

}  // namespace quib::host
