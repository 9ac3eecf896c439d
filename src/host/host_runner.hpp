#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/widget_host.hpp"
#include "host/widget_set.hpp"

// `quib host`: runs the widget host with its terminal face until interrupted.
// Reloads on schedule and on reloadAllTimelines (from this process or over
// the host's socket), and redraws the placed widgets when anything changes,
// and once a second while a countdown shows on a terminal.
namespace quib::host {

// A further face on the same host (the web face).
class Face {
 public:
  virtual ~Face() = default;
  // Something shown may have changed. On the host's strand: return at once.
  virtual void changed() = 0;
  // A line shown above the widgets (where to find this face).
  virtual std::string headline() const { return {}; }
};

struct RunOptions {
  HostOptions host{};
  std::ostream* out = nullptr;
  // Standard output is a terminal: ANSI colours, the screen redrawn in place,
  // debug lines kept in a strip under the widgets, countdowns live. Otherwise
  // each changed frame is printed once, debug lines as they come.
  bool terminal = false;
  // Draw the widgets at all (false: another face says what they show).
  bool frames = true;
  // Route debug lines into the face (false: leave the log sink as it is, for --log).
  bool captureLog = true;
  // Stop after this long (tests, scripts); nothing: until SIGINT or SIGTERM.
  std::optional<std::chrono::milliseconds> runFor{};
  // Makes a further face for the host before it starts; it is told of every
  // change, and dropped while the main actor still runs.
  std::function<std::unique_ptr<Face>(WidgetHost&)> extraFace{};
};

// Throws HostError when another host already runs for this QUIB_HOME.
void runHost(WidgetSet widgets, const RunOptions& options);

// One frame of the face: every placement as a box, in placement order.
std::string renderFrame(const std::vector<PlacementSnapshot>& placements, bool ansi,
                        platform::Date now);

}  // namespace quib::host
