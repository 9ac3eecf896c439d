#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace quib::cli {

// The file `--log` appends debug lines to. Those lines carry server answers,
// so the file is private: created 0600, an existing one of ours narrowed to
// 0600. A symbolic link is followed only when it is ours, and a file, link or
// pipe of another user's is refused, since one planted in a shared folder
// would send the lines to them. Devices (/dev/null) are written as they are.
class LogFile {
 public:
  // UsageError naming the file and the reason when it cannot be used (a
  // directory, another user's file). With `rotateAt`, a regular file that
  // has grown to that many bytes is moved to PATH.1 (replacing the one
  // before) and a new one started; a file reached through a symbolic link
  // is never moved.
  explicit LogFile(const std::string& path, std::optional<std::uintmax_t> rotateAt = std::nullopt);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the line and a newline; a failed write is dropped, as a log's is.
  // Any thread.
  void writeLine(std::string_view line);

 private:
  void rotateIfFull();

  std::string path_;
  std::optional<std::uintmax_t> rotateAt_;
  std::mutex mutex_;
  int fd_ = -1;
};

// Where `quib host` logs by default: $XDG_STATE_HOME/quib/host.log, else
// ~/.local/state/quib/host.log.
std::filesystem::path defaultHostLogPath();

// The size at which the host's log is rotated.
inline constexpr std::uintmax_t kHostLogRotateAt = 4 * 1024 * 1024;

}  // namespace quib::cli
