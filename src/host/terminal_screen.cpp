/*
 * Turns snapshots of placements into terminal lines and the escape sequences that put them on
 * screen. composeScreen renders each placement's box, fits as many whole boxes as the rows allow
 * between the headline and the log strip, and cuts each line to the columns.
 * TerminalScreen::update compares the new frame with the one it last sent, repainting everything
 * when the size or layout changed and otherwise only the rows that differ. FramePacer plans at
 * most one draw per interval; PacedLook uses it to run a callback from any thread on the same
 * pace, and finish() runs a look still owed.
 */
#include "host/terminal_screen.hpp"

#include <sys/ioctl.h>

#include <algorithm>
#include <mutex>

#include "host/text_renderer.hpp"
#include "platform/text/text.hpp"

namespace quib::host {

namespace {

// A trailing newline adds no empty last line: "a\nb\n" gives {"a","b"}, "a\n\nb" keeps its empty
// middle line, and empty text gives no lines.
std::vector<std::string> splitLines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Rows count from zero here and from one in the escape, so row 0 becomes ESC[1H, the first column
// of the top line.
std::string cursorTo(std::size_t row) {
  return "\x1b[" + std::to_string(row + 1) + "H";
}

}  // namespace

// Nothing when the descriptor is not a terminal or reports a zero dimension.
std::optional<TerminalSize> terminalSize(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) {
    return std::nullopt;
  }
  return TerminalSize{size.ws_row, size.ws_col};
}

// The first eight characters of the id, the kind and the family, then at most one status, in the
// order problem, loading, placeholder; the whole title, problem text included, goes through
// withoutControls.
std::string placementTitle(const PlacementSnapshot& p) {
  std::string t = p.placement.id.substr(0, 8) + "  " + p.placement.kind + " \u00B7 " +
                  std::string(platform::view::familyName(p.placement.family));
  if (p.problem) {
    t += "  (" + *p.problem + ")";
  } else if (p.loading) {
    t += "  (loading\u2026)";
  } else if (p.isPlaceholder) {
    t += "  (placeholder)";
  }
  return withoutControls(t);
}

// With no entry a default-constructed view is rendered, and the timer flag stays false.
PlacementBox placementBox(const PlacementSnapshot& p, bool ansi, platform::Date now) {
  PlacementBox box;
  platform::view::Node view;
  if (p.entry) {
    try {
      view = p.entry->view(p.environment);
      box.timer = containsTimer(view);
    } catch (const std::exception& e) {
      // A view that fails disables only its own placement.
      view = platform::view::verbatim(std::string("cannot draw: ") + e.what());
    }
  }
  box.lines =
      splitLines(renderTextBox(view, p.placement.family, placementTitle(p), {ansi, now, 0}));
  return box;
}

ScreenFrame composeScreen(std::string_view headline,
                          const std::vector<PlacementSnapshot>& placements,
                          const std::vector<std::string>& log, TerminalSize size,
                          platform::Date now) {
  // Rows below one count as one, so even a failed size query yields a frame.
  const std::size_t rows = static_cast<std::size_t>(std::max(size.rows, 1));
  ScreenFrame frame;
  if (!headline.empty()) {
    frame.lines = splitLines(headline);
    frame.lines.emplace_back();
  }
  // The header's height under an empty id heads the layout, so a headline that grows or shrinks
  // also forces a full repaint in update().
  frame.layout.emplace_back(std::string(), frame.lines.size());

  // The log strip, a blank line then each log line dimmed, is reserved at the bottom before any
  // box is placed.
  std::vector<std::string> strip;
  if (!log.empty()) {
    strip.emplace_back();
    for (const auto& line : log) strip.push_back("\x1b[2m" + withoutControls(line) + "\x1b[22m");
  }

  if (placements.empty()) {
    frame.lines.emplace_back(
        "No widgets placed. Place one with: quib widget add KIND --family FAMILY");
    frame.lines.emplace_back("(quib widget gallery lists the kinds and their families.)");
  }
  std::size_t shown = 0;
  std::vector<bool> timers;
  for (const auto& p : placements) {
    // A placement past the bottom is not drawn at all: the screen cannot show it.
    const bool last = shown + 1 == placements.size();
    // Every box but the last leaves a row for the line that counts the rest. Rows 24, a 3-line
    // header, a 4-line strip: a 10-line first box of three needs 3+10+5=18 and fits; the second
    // needs 13+10+5=28 and stops the loop.
    const std::size_t reserved = strip.size() + (last ? 0 : 1);
    // Checked before rendering, so no box is rendered when not even one of its lines has room.
    if (frame.lines.size() + reserved >= rows) break;
    auto box = placementBox(p, true, now);
    if (frame.lines.size() + box.lines.size() + reserved > rows) break;
    frame.layout.emplace_back(p.placement.id, box.lines.size());
    timers.push_back(box.timer);
    for (auto& line : box.lines) frame.lines.push_back(std::move(line));
    ++shown;
  }
  if (shown < placements.size()) {
    // The last box gives way when the line saying what is left has no room.
    while (shown > 0 && frame.lines.size() + 1 + strip.size() > rows) {
      // Drops exactly the last box's lines, counted in its layout entry, keeping lines, layout and
      // timers in step.
      frame.lines.resize(frame.lines.size() - frame.layout.back().second);
      frame.layout.pop_back();
      timers.pop_back();
      --shown;
    }
    const auto more = placements.size() - shown;
    frame.lines.push_back("\x1b[2m\u2026 " + std::to_string(more) +
                          (more == 1 ? " more widget" : " more widgets") + " below\x1b[22m");
  }
  // Asks for the per-second tick only when a box actually shown holds a timer.
  frame.timer = std::find(timers.begin(), timers.end(), true) != timers.end();
  for (auto& line : strip) frame.lines.push_back(std::move(line));
  // A terminal too small even for the headline and the strip shows their start.
  if (frame.lines.size() > rows) frame.lines.resize(rows);
  // Each line, the header, strip and count lines included, is cut to the terminal's width.
  for (auto& line : frame.lines) line = clipColumns(line, size.columns);
  return frame;
}

// Keeps every escape sequence, even past the cut, so a style opened before it still gets closed;
// only visible text counts against `columns`, each run of it through fitColumns.
std::string clipColumns(std::string_view line, int columns) {
  std::string out;
  out.reserve(line.size());
  // Negative widths count as zero, which keeps the escapes and drops all text.
  std::size_t left = static_cast<std::size_t>(std::max(columns, 0));
  bool full = false;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '\x1b') {
      // ESC [ parameters final-letter, or ESC and one character.
      std::size_t j = i + 1;
      if (j < line.size() && line[j] == '[') {
        ++j;
        while (j < line.size() && !(line[j] >= 0x40 && line[j] <= 0x7E)) ++j;
      }
      // Steps past the final byte; clamped so a sequence cut off at the end of the line ends the
      // scan.
      j = std::min(j + 1, line.size());
      out.append(line.substr(i, j - i));
      i = j;
      continue;
    }
    const auto next = std::min(line.find('\x1b', i), line.size());
    if (!full) {
      const auto run = line.substr(i, next - i);
      const auto fit = platform::text::fitColumns(run, left);
      out.append(fit);
      left -= std::min(left, platform::text::columns(fit));
      // Once a run was cut, the text after it is skipped, though its escapes still pass.
      full = fit.size() < run.size();
    }
    i = next;
  }
  return out;
}

std::string TerminalScreen::update(const ScreenFrame& frame, TerminalSize size) {
  std::string out;
  if (!entered_) {
    // Without wrapping a line too long for the terminal cannot push the
    // lines under it down (the lines are cut already; this is for a
    // terminal that changed its width before we heard of it).
    out += "\x1b[?7l";
    entered_ = true;
  }
  // Full repaint: reset styles, go home, write each line and erase to its end, then erase below,
  // which clears rows left by a taller frame.
  if (!shown_ || size != size_ || frame.layout != layout_) {
    out += "\x1b[m\x1b[H";
    for (std::size_t row = 0; row < frame.lines.size(); ++row) {
      if (row > 0) out += "\r\n";
      out += frame.lines[row];
      out += "\x1b[K";
    }
    out += "\x1b[J";
  } else {
    // Over the longer of the two frames: a row that is gone compares its old text with empty and
    // is cleared by the move and ESC[K.
    const auto rows = std::max(lines_.size(), frame.lines.size());
    static const std::string kNone;
    for (std::size_t row = 0; row < rows; ++row) {
      const auto& before = row < lines_.size() ? lines_[row] : kNone;
      const auto& now = row < frame.lines.size() ? frame.lines[row] : kNone;
      if (before == now) continue;
      out += cursorTo(row) + now + "\x1b[K";
    }
  }
  shown_ = true;
  size_ = size;
  // The frame kept here is what the next call compares against.
  lines_ = frame.lines;
  layout_ = frame.layout;
  return out;
}

// Puts the cursor on the last row drawn and turns wrapping back on; nothing when update() never
// ran.
std::string TerminalScreen::leave() const {
  if (!entered_) return {};
  return cursorTo(lines_.empty() ? 0 : lines_.size() - 1) + "\x1b[?7h";
}

// With a 100 ms interval: last draw at 0, change at 30 gives 100; another at 50 gives nothing, one
// being planned; after drew(100), a change at 250 gives 250.
std::optional<FramePacer::Clock::time_point> FramePacer::changed(Clock::time_point now) {
  if (planned_) return std::nullopt;
  planned_ = true;
  if (!last_ || now - *last_ >= interval_) return now;
  return *last_ + interval_;
}

// Clears the plan, so the next change plans a frame of its own.
void FramePacer::drew(Clock::time_point now) {
  planned_ = false;
  last_ = now;
}

struct PacedLook::State {
  State(Clock::duration interval, std::function<void()> look,
        std::function<Clock::time_point()> now)
      : look(std::move(look)), now(std::move(now)), pacer(interval) {}

  // Takes the look; `claimed` under the same lock as the decision to look,
  // so that finish() either sees it owed or sees it begun.
  void lookClaimed() {
    // The look runs without the lock, so changed() on other threads can plan the next one
    // meanwhile.
    look();
    std::lock_guard lock(mutex);
    --looking;
  }
  // Under mutex: a look begins now.
  void claim() {
    pacer.drew(now());
    ++looking;
  }

  const std::function<void()> look;
  const std::function<Clock::time_point()> now;
  std::mutex mutex;
  FramePacer pacer;       // under mutex
  // A delayed look handed to later_ is waiting; cleared when that look begins.
  bool planned = false;   // under mutex
  // Looks that have begun and not yet returned.
  int looking = 0;        // under mutex
  bool finished = false;  // under mutex
};

PacedLook::PacedLook(Clock::duration interval, std::function<void()> look, Later later,
                     std::function<Clock::time_point()> now)
    : state_(std::make_shared<State>(interval, std::move(look), std::move(now))),
      later_(std::move(later)) {}

// Marks finished so a later_ callback that locked the state before this owner let go does nothing.
PacedLook::~PacedLook() {
  std::lock_guard lock(state_->mutex);
  state_->finished = true;
}

// A look due now runs on the calling thread before this returns; one due later goes to later_ with
// the wait.
void PacedLook::changed() {
  Clock::duration wait{};
  {
    std::lock_guard lock(state_->mutex);
    if (state_->finished) return;
    const auto now = state_->now();
    const auto when = state_->pacer.changed(now);
    if (!when) return;
    if (*when > now) {
      state_->planned = true;
      wait = *when - now;
    } else {
      state_->claim();
    }
  }
  if (wait == Clock::duration::zero()) {
    state_->lookClaimed();
    return;
  }
  later_(wait, [weak = std::weak_ptr<State>(state_)] {
    auto state = weak.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      // After finish() or destruction the planned look is dropped; finish() has already run it if
      // it was owed.
      if (state->finished || !state->planned) return;
      state->planned = false;
      state->claim();
    }
    state->lookClaimed();
  });
}

// Runs an owed look synchronously on the caller's thread, after which no look starts; a second
// finish() does nothing.
void PacedLook::finish() {
  bool owed = false;
  {
    std::lock_guard lock(state_->mutex);
    if (std::exchange(state_->finished, true)) return;
    // A planned look, or one begun that may have read the state before the
    // last change: one more, here.
    owed = state_->planned || state_->looking > 0;
  }
  if (owed) state_->look();
}

}  // namespace quib::host
