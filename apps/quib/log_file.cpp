#include "apps/quib/log_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

LogFile::LogFile(const std::string& path) : fd_(openLog(path)) {
  struct stat st {};
  std::string problem;
  if (::fstat(fd_, &st) != 0) {
    problem = std::strerror(errno);
  } else if (!S_ISCHR(st.st_mode) && st.st_uid != ::geteuid()) {
    problem = "it belongs to another user";
  } else if (S_ISREG(st.st_mode) && (st.st_mode & 0077) != 0 && ::fchmod(fd_, 0600) != 0) {
    problem = std::string("cannot make it private: ") + std::strerror(errno);
  } else {
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      problem = std::strerror(errno);
    }
  }
  if (!problem.empty()) {
    ::close(fd_);
    refuse(path, problem);
  }
}

LogFile::~LogFile() {
  ::close(fd_);
}

void LogFile::writeLine(std::string_view line) {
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

}  // namespace quib::cli
