#pragma once

#include <string>
#include <string_view>

#include "platform/terminal_text.hpp"

namespace quib::testing {

// Whether output may go to a terminal as it is: nothing but line breaks among
// the controls, and UTF-8 throughout. The text then passes the terminal
// filter unchanged.
inline bool isTerminalSafe(std::string_view output) {
  std::string_view rest = output;
  for (;;) {
    const auto end = rest.find('\n');
    const auto line = rest.substr(0, end);
    if (platform::terminalText(line) != line) return false;
    if (end == std::string_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

}  // namespace quib::testing
