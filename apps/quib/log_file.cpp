#include "apps/quib/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "apps/quib/cli_error.hpp"

namespace quib::cli {
namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why) {
  throw UsageError("cannot use log file " + path + ": " + why);
}

// Non-blocking while we look at it: opening a pipe nobody reads would hang.
constexpr int kOpenFlags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;

int openLog(const std::string& path) {
  int fd = ::open(path.c_str(), kOpenFlags | O_NOFOLLOW, 0600);
  if (fd < 0 && errno == ELOOP) {
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode) && link.st_uid != ::geteuid()) {
      refuse(path, "it is a symbolic link of another user");
    }
    fd = ::open(path.c_str(), kOpenFlags, 0600);
  }
  if (fd < 0) refuse(path, std::strerror(errno));
  return fd;
}

// The descriptor of the log at `path`, checked; UsageError otherwise.
int openChecked(const std::string& path) {
  const int fd = openLog(path);
  struct stat st {};
  std::string problem;
  if (::fstat(fd, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISCHR(st.st_mode) && st.st_uid != ::geteuid()) {
    problem = "it belongs to another user";
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
    problem = std::string("cannot make it private: ") + std::strerror(errno);
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      problem = std::strerror(errno);
    }
  }
  if (!problem.empty()) {
    ::close(fd);
    refuse(path, problem);
  }
  return fd;
}

}  // namespace

LogFile::LogFile(const std::string& path, std::optional<std::uintmax_t> rotateAt)
    : path_(path), rotateAt_(rotateAt), fd_(openChecked(path)) {}

LogFile::~LogFile() {
  ::close(fd_);
}

void LogFile::writeLine(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (rotateAt_) rotateIfFull();
  std::string text(line);
  text += '\n';
  // One write for the whole line, so that two processes appending to one
  // file do not interleave within a line.
  std::size_t done = 0;
  while (done < text.size()) {
    const auto n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void LogFile::rotateIfFull() {
  struct stat open {};
  if (::fstat(fd_, &open) != 0 || !S_ISREG(open.st_mode)) return;
  if (static_cast<std::uintmax_t>(open.st_size) < *rotateAt_) return;
  // Only the file itself is moved, never a link to it, and only while it is
  // still the one we write.
  struct stat named {};
  if (::lstat(path_.c_str(), &named) != 0 || !S_ISREG(named.st_mode) ||
      named.st_ino != open.st_ino || named.st_dev != open.st_dev) {
    return;
  }
  const std::string previous = path_ + ".1";
  if (::rename(path_.c_str(), previous.c_str()) != 0) return;
  try {
    const int fresh = openChecked(path_);
    ::close(fd_);
    fd_ = fresh;
  } catch (const std::exception&) {
    // Keeps writing to the moved file rather than lose the lines.
  }
}

std::filesystem::path defaultHostLogPath() {
  std::filesystem::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    state = std::filesystem::path(home) / ".local" / "state";
  } else {
    // Never a shared folder such as /tmp, where another user could plant it.
    throw UsageError("no home folder for the host's log: set HOME or XDG_STATE_HOME, or use --log");
  }
  return state / "quib" / "host.log";
}

}  // namespace quib::cli
