#pragma once

#include <optional>
#include <string>

// Hands the desktop something to open (quib host --open).
namespace quib::host::web {

// Runs `program TARGET` (the desktop's opener, xdg-open) with TARGET as one
// argument and no shell, its output discarded, and waits for it. Nothing when
// it ran and succeeded; else why not.
std::optional<std::string> runOpener(const std::string& program, const std::string& target);

}  // namespace quib::host::web
