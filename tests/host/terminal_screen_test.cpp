#include "host/terminal_screen.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>

#include "host/text_renderer.hpp"
#include "platform/text/text.hpp"
#include "platform/view/node.hpp"

namespace quib::host {
namespace {

using namespace platform::view;
using Clock = FramePacer::Clock;
using namespace std::chrono_literals;

const platform::Date kNow{800000000};

// A small terminal: a grid of cells that the written bytes are replayed
// into, knowing just the sequences the face may send. Any other sequence is
// a failure, and so is a cell written past the screen.
class TerminalModel {
 public:
  struct Cell {
    std::string text = " ";
    std::string fg;
    std::string bg;
    int intensity = 0;
    bool operator==(const Cell&) const = default;
  };

  TerminalModel(int rows, int columns)
      : rows_(rows), columns_(columns), cells_(static_cast<std::size_t>(rows * columns)) {}

  // The terminal resized: what fits stays, the rest is blank.
  void resize(int rows, int columns) {
    TerminalModel bigger(rows, columns);
    for (int r = 0; r < std::min(rows, rows_); ++r) {
      for (int c = 0; c < std::min(columns, columns_); ++c) bigger.at(r, c) = at(r, c);
    }
    bigger.wrap_ = wrap_;
    *this = std::move(bigger);
  }

  void feed(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
      const char ch = bytes[i];
      if (ch == '\x1b') {
        i = escape(bytes, i);
      } else if (ch == '\r') {
        col_ = 0;
        pending_ = false;
        ++i;
      } else if (ch == '\n') {
        lineFeed();
        ++i;
      } else if (static_cast<unsigned char>(ch) < 0x20) {
        ADD_FAILURE() << "control byte " << int(ch) << " sent to the terminal";
        ++i;
      } else {
        std::size_t len = 1;
        const auto lead = static_cast<unsigned char>(ch);
        if (lead >= 0xF0) {
          len = 4;
        } else if (lead >= 0xE0) {
          len = 3;
        } else if (lead >= 0xC0) {
          len = 2;
        }
        print(std::string(bytes.substr(i, len)));
        i += len;
      }
    }
  }

  bool operator==(const TerminalModel& other) const {
    return rows_ == other.rows_ && columns_ == other.columns_ && cells_ == other.cells_;
  }

  std::string text() const {
    std::string out;
    for (int r = 0; r < rows_; ++r) {
      for (int c = 0; c < columns_; ++c) out += at(r, c).text;
      out += "|\n";
    }
    return out;
  }
  const Cell& at(int r, int c) const { return cells_[static_cast<std::size_t>(r * columns_ + c)]; }

 private:
  Cell& at(int r, int c) { return cells_[static_cast<std::size_t>(r * columns_ + c)]; }

  Cell blank() const {
    Cell cell;
    cell.bg = style_.bg;  // erased cells take the background in use
    return cell;
  }

  void lineFeed() {
    pending_ = false;
    if (row_ + 1 < rows_) {
      ++row_;
      return;
    }
    ADD_FAILURE() << "the face scrolled the terminal";
    cells_.erase(cells_.begin(), cells_.begin() + columns_);
    cells_.resize(static_cast<std::size_t>(rows_ * columns_));
  }

  void print(const std::string& glyph) {
    const int width = static_cast<int>(platform::text::columns(glyph));
    if (width == 0) {
      // A mark joins the cell before it.
      if (col_ > 0) at(row_, col_ - 1).text += glyph;
      return;
    }
    if (pending_ && wrap_) {
      col_ = 0;
      lineFeed();
    }
    pending_ = false;
    if (col_ + width > columns_) col_ = columns_ - width;
    Cell cell = style_;
    cell.text = glyph;
    at(row_, col_) = cell;
    if (width == 2) {
      Cell rest = style_;
      rest.text = "";
      at(row_, col_ + 1) = rest;
    }
    col_ += width;
    if (col_ >= columns_) {
      col_ = columns_ - 1;
      pending_ = true;
    }
  }

  std::size_t escape(std::string_view bytes, std::size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      ADD_FAILURE() << "an escape that is not a control sequence";
      return i + 1;
    }
    std::size_t j = i + 2;
    while (j < bytes.size() && !(bytes[j] >= 0x40 && bytes[j] <= 0x7E)) ++j;
    if (j >= bytes.size()) {
      ADD_FAILURE() << "a control sequence cut short";
      return j;
    }
    const std::string params(bytes.substr(i + 2, j - i - 2));
    const char final = bytes[j];
    std::vector<int> n;
    if (!params.empty() && params[0] != '?') {
      std::stringstream in(params);
      for (std::string part; std::getline(in, part, ';');)
        n.push_back(part.empty() ? 0 : std::stoi(part));
      if (params.back() == ';') n.push_back(0);
    }
    auto param = [&](std::size_t k, int fallback) {
      return k < n.size() && n[k] != 0 ? n[k] : fallback;
    };
    pending_ = false;
    if (final == 'H') {
      row_ = param(0, 1) - 1;
      col_ = param(1, 1) - 1;
      if (row_ >= rows_ || col_ >= columns_) ADD_FAILURE() << "cursor moved off the screen";
      row_ = std::min(row_, rows_ - 1);
      col_ = std::min(col_, columns_ - 1);
    } else if (final == 'K' && param(0, 0) == 0) {
      for (int c = col_; c < columns_; ++c) at(row_, c) = blank();
    } else if (final == 'J' && param(0, 0) == 0) {
      for (int c = col_; c < columns_; ++c) at(row_, c) = blank();
      for (int r = row_ + 1; r < rows_; ++r) {
        for (int c = 0; c < columns_; ++c) at(r, c) = blank();
      }
    } else if (final == 'J' && param(0, 0) == 2) {
      for (auto& cell : cells_) cell = blank();
    } else if ((final == 'l' || final == 'h') && params == "?7") {
      wrap_ = final == 'h';
    } else if (final == 'm') {
      sgr(n);
    } else {
      ADD_FAILURE() << "unexpected sequence ESC [" << params << final;
    }
    return j + 1;
  }

  void sgr(const std::vector<int>& n) {
    if (n.empty()) {
      style_ = {};
      return;
    }
    for (std::size_t k = 0; k < n.size(); ++k) {
      const int code = n[k];
      if (code == 0) {
        style_ = {};
      } else if (code == 1 || code == 2) {
        style_.intensity = code;
      } else if (code == 22) {
        style_.intensity = 0;
      } else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97)) {
        style_.fg = std::to_string(code);
      } else if (code == 39) {
        style_.fg.clear();
      } else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107)) {
        style_.bg = std::to_string(code);
      } else if (code == 49) {
        style_.bg.clear();
      } else if ((code == 38 || code == 48) && k + 4 < n.size() && n[k + 1] == 2) {
        const auto rgb = std::to_string(n[k + 2]) + ";" + std::to_string(n[k + 3]) + ";" +
                         std::to_string(n[k + 4]);
        (code == 38 ? style_.fg : style_.bg) = rgb;
        k += 4;
      } else {
        ADD_FAILURE() << "unexpected style " << code;
      }
    }
  }

  int rows_;
  int columns_;
  std::vector<Cell> cells_;
  int row_ = 0;
  int col_ = 0;
  bool pending_ = false;
  bool wrap_ = true;
  Cell style_;
};

// A placement showing `text` (on a coloured background when `tint`), whose
// views are counted.
struct Shown {
  std::string id;
  std::string text;
  bool loading = false;
  bool tint = false;
  bool timer = false;
  WidgetFamily family = WidgetFamily::accessoryRectangular;
};

std::shared_ptr<std::atomic<int>> viewsMade = std::make_shared<std::atomic<int>>(0);

std::vector<PlacementSnapshot> snapshotOf(const std::vector<Shown>& shown) {
  std::vector<PlacementSnapshot> out;
  for (const auto& s : shown) {
    PlacementSnapshot p;
    p.placement.id = s.id;
    p.placement.kind = "TestWidget";
    p.placement.family = s.family;
    p.loading = s.loading;
    platform::widgetkit::AnyEntry entry;
    entry.date = kNow;
    entry.makeView = [s, counter = viewsMade](const Environment&) {
      ++*counter;
      std::vector<Node> lines{verbatim(s.text).foregroundColor(Color::green())};
      if (s.timer) lines.push_back(label(timerText(kNow.addingSeconds(90)), "timer"));
      Node v = vstack(HorizontalAlignment::leading, std::nullopt, std::move(lines));
      if (s.tint)
        v.containerBackground(shape(ShapeKind::rectangle, Fill::gradientOf(Color::red())));
      return v;
    };
    p.entry = std::move(entry);
    out.push_back(std::move(p));
  }
  return out;
}

struct State {
  std::vector<Shown> placements;
  std::vector<std::string> log;
  std::string headline = "Log: /somewhere/host.log";
  TerminalSize size{40, 100};
};

ScreenFrame frameOf(const State& s) {
  return composeScreen(s.headline, snapshotOf(s.placements), s.log, s.size, kNow);
}

// What a fresh terminal shows after one whole draw of `state`.
TerminalModel drawnWhole(const State& state) {
  TerminalModel model(state.size.rows, state.size.columns);
  TerminalScreen screen;
  model.feed(screen.update(frameOf(state), state.size));
  return model;
}

std::vector<Shown> some(int n, std::string text = "calm") {
  std::vector<Shown> out;
  for (int i = 0; i < n; ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", i);
    out.push_back({id, text + " " + std::to_string(i)});
  }
  return out;
}

// After every step of each story, the terminal fed the screen's partial
// updates shows exactly what a whole draw of that step would.
TEST(TerminalScreenTest, PartialUpdatesLeaveTheScreenAWholeDrawWouldShow) {
  struct Step {
    const char* what;
    std::function<void(State&)> change;
  };
  const std::vector<Step> steps{
      {"one text changes", [](State& s) { s.placements[1].text = "changed"; }},
      {"one starts loading", [](State& s) { s.placements[0].loading = true; }},
      {"a background appears", [](State& s) { s.placements[2].tint = true; }},
      {"a text gets shorter", [](State& s) { s.placements[1].text = "x"; }},
      {"the log strip grows", [](State& s) { s.log = {"first line"}; }},
      {"the log strip scrolls",
       [](State& s) {
         s.log = {"first line", "second \x1b[31mline", "third"};
       }},
      {"loading ends", [](State& s) { s.placements[0].loading = false; }},
      {"the log strip shrinks", [](State& s) { s.log = {"x"}; }},
      {"the log empties", [](State& s) { s.log.clear(); }},
      {"the log strip comes back", [](State& s) { s.log = {"back"}; }},
      {"a placement is added",
       [](State& s) {
         s.placements.push_back({"ADDED000", "new one"});
       }},
      {"placements trade places", [](State& s) { std::swap(s.placements[0], s.placements[1]); }},
      {"a taller box", [](State& s) { s.placements[0].family = WidgetFamily::systemSmall; }},
      {"a countdown", [](State& s) { s.placements[2].timer = true; }},
      {"the headline grows", [](State& s) { s.headline += "\nWeb face: http://127.0.0.1:1/"; }},
      {"a wide text past the edge",
       [](State& s) { s.placements[3].text = std::string(60, 'w') + "\u5BB6\u5BB6\u5BB6"; }},
      {"the terminal narrows",
       [](State& s) {
         s.size = {40, 31};
       }},
      {"the terminal shrinks below the boxes",
       [](State& s) {
         s.size = {12, 60};
       }},
      {"a hidden placement changes", [](State& s) { s.placements[5].text = "unseen"; }},
      {"one is removed", [](State& s) { s.placements.erase(s.placements.begin()); }},
      {"the log empties again", [](State& s) { s.log.clear(); }},
      {"the terminal grows",
       [](State& s) {
         s.size = {60, 120};
       }},
      {"all are removed", [](State& s) { s.placements.clear(); }},
  };
  State state;
  state.placements = some(6);
  TerminalModel terminal(state.size.rows, state.size.columns);
  TerminalScreen screen;
  terminal.feed(screen.update(frameOf(state), state.size));
  ASSERT_EQ(terminal, drawnWhole(state)) << terminal.text();
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    const auto before = state.size;
    step.change(state);
    if (state.size != before) terminal.resize(state.size.rows, state.size.columns);
    terminal.feed(screen.update(frameOf(state), state.size));
    const auto whole = drawnWhole(state);
    EXPECT_EQ(terminal, whole) << "shown:\n" << terminal.text() << "whole:\n" << whole.text();
  }
}

// A change to one box rewrites its lines and nothing else; nothing changed
// writes nothing.
TEST(TerminalScreenTest, AChangedBoxAloneIsWritten) {
  State state;
  state.placements = some(4, "steady");
  TerminalScreen screen;
  const auto first = screen.update(frameOf(state), state.size);
  EXPECT_EQ(screen.update(frameOf(state), state.size), "");

  state.placements[2].text = "different";
  const auto bytes = screen.update(frameOf(state), state.size);
  EXPECT_NE(bytes.find("different"), std::string::npos);
  for (const char* untouched : {"steady 0", "steady 1", "steady 3", "00000002", "\x1b[J"}) {
    EXPECT_EQ(bytes.find(untouched), std::string::npos) << untouched;
  }
  EXPECT_LT(bytes.size() * 10, first.size());

  // Moved boxes are drawn whole.
  state.placements.erase(state.placements.begin());
  EXPECT_NE(screen.update(frameOf(state), state.size).find("\x1b[J"), std::string::npos);
  // And so is everything after invalidate().
  screen.invalidate();
  EXPECT_NE(screen.update(frameOf(state), state.size).find("\x1b[J"), std::string::npos);
}

// Only what fits is drawn: a thousand placements on a small terminal make
// the views of those shown, one line says how many are left, the log strip
// stays at the bottom, and no line is wider than the terminal.
TEST(TerminalScreenTest, OnlyWhatFitsIsDrawn) {
  State state;
  state.placements = some(1000);
  state.placements[0].text = std::string(300, 'x');
  state.log = {"a log line", std::string(500, 'y')};
  state.size = {24, 50};
  *viewsMade = 0;
  const auto frame = frameOf(state);
  EXPECT_LE(*viewsMade, 4);
  ASSERT_EQ(frame.lines.size(), 24u);
  EXPECT_NE(frame.lines[20].find("997 more widgets below"), std::string::npos) << frame.lines[20];
  EXPECT_NE(frame.lines[22].find("a log line"), std::string::npos);
  for (const auto& line : frame.lines) EXPECT_LE(displayWidth(line), 50) << line;
  // Boxes shown: the headline's pseudo-entry and three placements.
  EXPECT_EQ(frame.layout.size(), 4u);

  // A terminal too small for anything but the headline still gets a frame
  // within its rows.
  state.size = {2, 50};
  EXPECT_EQ(frameOf(state).lines.size(), 2u);
  state.size = {1, 1};
  EXPECT_EQ(frameOf(state).lines.size(), 1u);
}

TEST(TerminalScreenTest, TimersOnlyOfBoxesShown) {
  State state;
  state.placements = some(20);
  state.size = {24, 80};
  EXPECT_FALSE(frameOf(state).timer);
  state.placements[19].timer = true;  // far below the bottom
  EXPECT_FALSE(frameOf(state).timer);
  state.placements[0].timer = true;
  EXPECT_TRUE(frameOf(state).timer);
}

TEST(TerminalScreenTest, ClipColumnsKeepsEscapesAndWholeCharacters) {
  struct Case {
    std::string line;
    int columns;
    std::string clipped;
  };
  const std::vector<Case> cases{
      {"abcdef", 4, "abcd"},
      {"abcd", 4, "abcd"},
      {"", 4, ""},
      {"abc", 0, ""},
      {"\x1b[31mabcdef\x1b[39m", 3, "\x1b[31mabc\x1b[39m"},
      {"ab\x1b[1mcd\x1b[22mef", 3, "ab\x1b[1mc\x1b[22m"},
      {"a\u5BB6\u5BB6", 4, "a\u5BB6"},           // a wide character is not cut in half
      {"e\u0301e\u0301e", 2, "e\u0301e\u0301"},  // marks stay with their letter
      {"ab\x1b", 5, "ab\x1b"},                   // a lone escape at the end
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clipColumns(c.line, c.columns), c.clipped) << c.line << " @" << c.columns;
  }
}

TEST(FramePacerTest, OneFramePerIntervalWhileChangesKeepComing) {
  const auto t0 = Clock::time_point{} + 1h;
  FramePacer pacer(100ms);
  // The first change after a quiet spell: at once.
  EXPECT_EQ(pacer.changed(t0), t0);
  // More before it is drawn: already planned.
  EXPECT_EQ(pacer.changed(t0 + 1ms), std::nullopt);
  pacer.drew(t0 + 2ms);
  // A change soon after a frame waits for the interval to end.
  EXPECT_EQ(pacer.changed(t0 + 10ms), t0 + 102ms);
  EXPECT_EQ(pacer.changed(t0 + 50ms), std::nullopt);
  pacer.drew(t0 + 102ms);
  // A change after the interval: at once again.
  EXPECT_EQ(pacer.changed(t0 + 300ms), t0 + 300ms);

  // A burst of a thousand changes over half a second: six frames at most.
  FramePacer burst(100ms);
  int frames = 0;
  bool planned = false;
  Clock::time_point due{};
  for (int i = 0; i < 1000; ++i) {
    const auto now = t0 + std::chrono::microseconds(i * 500);
    if (planned && due <= now) {
      burst.drew(due);
      ++frames;
      planned = false;
    }
    if (auto at = burst.changed(now)) {
      planned = true;
      due = *at;
    }
  }
  EXPECT_LE(frames, 6);
  EXPECT_GE(frames, 4);
}

// The looks a PacedLook takes for a run of changes, with the clock and the
// delayed work in the test's hands.
class PacedLookTest : public ::testing::Test {
 protected:
  struct Planned {
    Clock::time_point due;
    std::function<void()> work;
  };

  PacedLook paced{100ms, [this] { ++looks; },
                  [this](Clock::duration delay, std::function<void()> work) {
                    planned.push_back({now + delay, std::move(work)});
                  },
                  [this] { return now; }};

  // Time passes to `to`, the delayed work due meanwhile runs.
  void advance(Clock::time_point to) {
    now = to;
    for (std::size_t i = 0; i < planned.size();) {
      if (planned[i].due <= now) {
        auto work = std::move(planned[i].work);
        planned.erase(planned.begin() + static_cast<std::ptrdiff_t>(i));
        work();
      } else {
        ++i;
      }
    }
  }

  Clock::time_point now = Clock::time_point{} + 1h;
  std::vector<Planned> planned;
  int looks = 0;
};

TEST_F(PacedLookTest, ABurstIsLookedAtOnceAtItsStartAndOnceSettled) {
  const auto t0 = now;
  paced.changed();
  EXPECT_EQ(looks, 1);  // at once, as it comes: a quick "loading" is seen
  for (int i = 1; i <= 1000; ++i) {
    advance(t0 + std::chrono::microseconds(i * 50));  // 50 ms of changes
    paced.changed();
  }
  EXPECT_EQ(looks, 1);
  ASSERT_EQ(planned.size(), 1u);
  advance(t0 + 100ms);
  EXPECT_EQ(looks, 2);  // the settled state, once
  EXPECT_TRUE(planned.empty());
  // Quiet again: the next change is looked at as it comes.
  advance(t0 + 1s);
  paced.changed();
  EXPECT_EQ(looks, 3);
  EXPECT_TRUE(planned.empty());
}

TEST_F(PacedLookTest, AtTheEndALookStillOwedIsTakenAndNoneAfter) {
  paced.changed();
  advance(now + 10ms);
  paced.changed();  // planned for later
  ASSERT_EQ(looks, 1);
  paced.finish();
  EXPECT_EQ(looks, 2);  // the last state, not lost
  advance(now + 1s);    // the planned work comes too late: nothing more
  paced.changed();
  paced.finish();
  EXPECT_EQ(looks, 2);
}

TEST_F(PacedLookTest, AtTheEndNothingIsLookedAtTwice) {
  paced.changed();
  advance(now + 1s);
  paced.finish();  // the last change was looked at already
  EXPECT_EQ(looks, 1);
}

}  // namespace
}  // namespace quib::host
