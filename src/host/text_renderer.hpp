#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/date.hpp"
#include "platform/view/node.hpp"
#include "platform/view/widget_family.hpp"

// The terminal face: a view tree as lines of text. Symbols become glyphs
// (host/symbols.hpp), colours and weights become ANSI escapes only when asked
// (the CLI asks when standard output is a terminal), redacted content shows as
// blocks, and timer texts read as of `now` (redraw to keep them live).
namespace quib::host {

struct TextRenderOptions {
  bool ansi = false;
  platform::Date now;
  // Columns for the content; 0: the family's own width.
  int width = 0;
};

// Columns a family gets in the terminal.
int familyTextWidth(platform::view::WidgetFamily family);

// The content alone: one string per line, none wider than the width.
std::vector<std::string> renderTextLines(const platform::view::Node& root,
                                         platform::view::WidgetFamily family,
                                         const TextRenderOptions& options);

// A widget as a framed box under a title line, its inside on the widget's
// container background. Ends with a newline.
std::string renderTextBox(const platform::view::Node& root, platform::view::WidgetFamily family,
                          std::string_view title, const TextRenderOptions& options);

// Whether the tree shows a live timer (the face then redraws every second).
bool containsTimer(const platform::view::Node& node);

// platform::terminalText: texts from servers and settings must not reach a
// terminal as escape sequences.
std::string withoutControls(std::string_view text);

// Columns a UTF-8 text takes on a terminal (platform::text::columns: wide
// characters two, marks none; escapes not counted).
int displayWidth(std::string_view text);

}  // namespace quib::host
