#include "host/web/private_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "host/host_error.hpp"
#include "platform/paths.hpp"

namespace quib::host::web {
namespace {

std::string why(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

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
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  try {
    platform::ensurePrivateDirectory(dir);
  } catch (const Error& e) {
    throw HostError(e.what());
  }
  std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
  // mkstemp makes the file 0600 and fails if the name exists.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) throw HostError(why("cannot write " + path.string(), errno));
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw HostError(why("cannot write " + path.string(), error));
  };
  if (::fchmod(fd, 0600) != 0) fail(errno);
  std::size_t done = 0;
  while (done < content.size()) {
    const auto n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) fail(n < 0 ? errno : EIO);
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) fail(errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw HostError(why("cannot write " + path.string(), error));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw HostError(why("cannot write " + path.string(), error));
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
