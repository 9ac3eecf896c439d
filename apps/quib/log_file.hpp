#pragma once

#include <string>

namespace quib::cli {

// The file `--log` appends debug lines to. Those lines carry server answers,
// so the file is private: created 0600, an existing one of ours narrowed to
// 0600. A symbolic link is followed only when it is ours, and a file, link or
// pipe of another user's is refused, since one planted in a shared folder
// would send the lines to them. Devices (/dev/null) are written as they are.
class LogFile {
 public:
  // UsageError naming the file and the reason when it cannot be used.
  explicit LogFile(const std::string& path);
  ~LogFile();
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Appends the line and a newline; a failed write is dropped, as a log's is.
  void writeLine(std::string_view line);

 private:
  int fd_ = -1;
};

}  // namespace quib::cli
