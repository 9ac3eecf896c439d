#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.hpp"

namespace quib::platform {

// The watch cannot be set up, or a path cannot be watched.
class FileWatchError : public Error {
 public:
  using Error::Error;
};

// One change the kernel reported. `mask` holds inotify's IN_* bits.
struct FileEvent {
  int watch = -1;  // what add() returned for the watched path
  std::uint32_t mask = 0;
  std::string name;  // the entry inside a watched folder; empty for the path itself
  bool operator==(const FileEvent&) const = default;
};

// What one wake-up brought. When `overflowed` is set events were lost (the
// kernel's queue ran over, or what was read made no sense), so anything
// watched may have changed: look at all of it again.
struct FileEvents {
  std::vector<FileEvent> events;
  bool overflowed = false;
};

// Appends the events in one read from an inotify descriptor to `into`. The
// kernel hands over whole events only, so a record that claims more bytes than
// are there marks the batch as overflowed and ends the parse, never a read past
// the buffer.
void parseFileEvents(std::span<const std::byte> bytes, FileEvents& into);

// Watches files and folders through one inotify descriptor read asynchronously
// on a thread of its own. Events that arrive together are handed to `handler`
// as one batch, on that thread, one batch at a time; it must not throw.
class FileWatch {
 public:
  using Handler = std::function<void(const FileEvents&)>;

  // Throws FileWatchError when the descriptor cannot be made (the user's
  // limit on inotify instances, for one).
  explicit FileWatch(Handler handler);
  // Closes.
  ~FileWatch();
  FileWatch(const FileWatch&) = delete;
  FileWatch& operator=(const FileWatch&) = delete;

  // Starts watching `path` for the IN_* events in `mask` and returns the
  // watch's number, which the events carry. Throws FileWatchError, naming the
  // path, when it cannot be watched (missing, no access, the limit on watches).
  int add(const std::filesystem::path& path, std::uint32_t mask);
  // Stops one watch; the handler then sees IN_IGNORED for it, as when the
  // watched path itself goes away.
  void remove(int watch);
  // Stops reading. Once it returns the handler is not called again; called
  // from the handler itself, the batch being handled is the last one.
  void close();

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace quib::platform
