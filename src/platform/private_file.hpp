#pragma once

#include <filesystem>
#include <string_view>

namespace quib::platform {

// Writes `content` to `path` as a private file (mode 0600 whatever the umask or
// the mode of a file already there) that readers see either whole or not at
// all: the bytes go to a new temporary file in the same folder, which is
// flushed and then renamed over the target. A symbolic link at `path` is
// replaced, not followed. Throws Error naming the path; the target is then
// left as it was.
void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view content);

}  // namespace quib::platform
