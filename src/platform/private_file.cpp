/*
 * Replaces a file privately and atomically. The bytes go to a temporary file made by mkostemp
 * beside the target, are flushed to disk, and the temporary file is then renamed over the target.
 * Each failure after the temporary file exists deletes it before throwing Error.
 */
#include "platform/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace quib::platform {

void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view content) {
  const auto fail = [&](const std::string& what, int error) {
    throw Error("cannot write " + path.string() + ": " + what + ": " + std::strerror(error));
  };
  // A bare file name has no parent, so "config" gives the temporary name "./.config.XXXXXX".
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  // Same folder, so that the rename stays on one file system and is atomic.
  std::string temporary = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkostemp creates the file 0600 and never opens one that exists.
  const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) fail("cannot create a temporary file", errno);
  const auto abandon = [&](const std::string& what) {
    // errno is saved first because close and unlink may overwrite it.
    const int error = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    fail(what, error);
  };
  if (::fchmod(fd, 0600) != 0) abandon("cannot restrict permissions");
  std::size_t written = 0;
  while (written < content.size()) {
    const auto n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    // A zero-byte write counts as failure, so the loop cannot spin forever.
    if (n <= 0) abandon("cannot write the temporary file");
    written += static_cast<std::size_t>(n);
  }
  // The data reaches the disk before the target name points at it.
  if (::fsync(fd) != 0) abandon("cannot flush the temporary file");
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot close the temporary file", error);
  }
  // rename replaces a symbolic link at the target rather than following it.
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    fail("cannot replace the file", error);
  }
}

}  // namespace quib::platform
