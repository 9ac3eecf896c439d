#include "host/web/private_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "host/host_error.hpp"
#include "platform/paths.hpp"
#include "platform/private_file.hpp"

namespace quib::host::web {
namespace {

// What the file holds now, up to `limit` bytes; nothing when it cannot be read.
std::optional<std::string> readSmall(const std::filesystem::path& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (;;) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    if (out.size() > limit) break;
  }
  ::close(fd);
  return out;
}

}  // namespace

void writePrivateFile(const std::filesystem::path& path, std::string_view content) {
  try {
    platform::ensurePrivateDirectory(path.has_parent_path() ? path.parent_path() : ".");
    platform::writePrivateFileAtomically(path, content);
  } catch (const Error& e) {
    throw HostError(e.what());
  }
}

PrivateFile::PrivateFile(std::filesystem::path path, std::string content)
    : path_(std::move(path)), content_(std::move(content)) {
  writePrivateFile(path_, content_);
}

PrivateFile::~PrivateFile() {
  // Another host for this data folder may have written its own since.
  if (readSmall(path_, content_.size()) == content_) ::unlink(path_.c_str());
}

}  // namespace quib::host::web
