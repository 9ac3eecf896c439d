#pragma once

#include <filesystem>

namespace quib::platform {

// Where quib keeps its data: QUIB_HOME, else $XDG_DATA_HOME/quib, else
// ~/.local/share/quib. `setHomeOverride` is the CLI's --home.
std::filesystem::path quibHome();
void setHomeOverride(std::filesystem::path home);

// Creates the directory (and parents) with mode 0700 when missing and
// tightens an existing one to 0700; returns it.
std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace quib::platform
