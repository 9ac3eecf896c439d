#include "platform/file_watch.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>

namespace quib::platform {

namespace asio = boost::asio;

void parseFileEvents(std::span<const std::byte> bytes, FileEvents& into) {
  std::size_t offset = 0;
  while (offset < bytes.size()) {
    inotify_event header{};
    if (bytes.size() - offset < sizeof header) {
      into.overflowed = true;
      return;
    }
    // Copied out: the buffer gives no promise of alignment.
    std::memcpy(&header, bytes.data() + offset, sizeof header);
    offset += sizeof header;
    if (header.len > bytes.size() - offset) {
      into.overflowed = true;
      return;
    }
    if (header.mask & IN_Q_OVERFLOW) into.overflowed = true;
    FileEvent event;
    event.watch = header.wd;
    event.mask = header.mask;
    // The name is padded with NULs up to `len`; a name without one is cut at `len`.
    const auto* name = reinterpret_cast<const char*>(bytes.data() + offset);
    event.name.assign(name, ::strnlen(name, header.len));
    offset += header.len;
    if (!(header.mask & IN_Q_OVERFLOW)) into.events.push_back(std::move(event));
  }
}

struct FileWatch::Core : std::enable_shared_from_this<Core> {
  asio::io_context io{1};
  asio::posix::stream_descriptor descriptor{io};
  Handler handler;
  std::atomic<bool> closed{false};
  // Room for many events; one with the longest name takes
  // sizeof(inotify_event) + NAME_MAX + 1 bytes.
  alignas(inotify_event) std::array<std::byte, 16384> buffer{};

  void read() {
    descriptor.async_read_some(
        asio::buffer(buffer),
        [self = shared_from_this()](boost::system::error_code error, std::size_t length) {
          self->onRead(error, length);
        });
  }

  void onRead(boost::system::error_code error, std::size_t length) {
    if (closed) return;
    FileEvents batch;
    if (error) {
      if (error == asio::error::operation_aborted) return;
      // Nothing more can be read: say that anything may have changed, once.
      batch.overflowed = true;
      handler(batch);
      return;
    }
    parseFileEvents(std::span(buffer.data(), length), batch);
    // Whatever else is queued already belongs to the same burst.
    for (;;) {
      boost::system::error_code more;
      const auto n = descriptor.read_some(asio::buffer(buffer), more);
      if (more || n == 0) break;
      parseFileEvents(std::span(buffer.data(), n), batch);
    }
    if (closed) return;
    handler(batch);
    if (!closed) read();
  }
};

FileWatch::FileWatch(Handler handler) : core_(std::make_shared<Core>()) {
  core_->handler = std::move(handler);
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) throw FileWatchError(std::string("cannot watch files: ") + std::strerror(errno));
  boost::system::error_code error;
  core_->descriptor.assign(fd, error);
  if (error) {
    ::close(fd);
    throw FileWatchError("cannot watch files: " + error.message());
  }
  // Reads that would block must say so rather than wait: a burst is drained
  // with synchronous reads until the queue is empty.
  core_->descriptor.non_blocking(true, error);
  core_->read();
  thread_ = std::thread([core = core_] { core->io.run(); });
}

FileWatch::~FileWatch() {
  close();
}

int FileWatch::add(const std::filesystem::path& path, std::uint32_t mask) {
  const int watch = ::inotify_add_watch(core_->descriptor.native_handle(), path.c_str(), mask);
  if (watch < 0) {
    throw FileWatchError("cannot watch " + path.string() + ": " + std::strerror(errno));
  }
  return watch;
}

void FileWatch::remove(int watch) {
  ::inotify_rm_watch(core_->descriptor.native_handle(), watch);
}

void FileWatch::close() {
  if (!thread_.joinable()) return;
  core_->closed = true;
  // Closing the descriptor on its own thread ends the pending read, and with
  // it the thread's work. The queued close holds no share of the state: should
  // the thread have run out of work already, it is never run and is destroyed
  // with the state instead of keeping it alive.
  Core* core = core_.get();
  asio::post(core_->io, [core] {
    boost::system::error_code ignored;
    core->descriptor.close(ignored);
  });
  if (thread_.get_id() == std::this_thread::get_id()) {
    // From inside the handler: the thread ends once the handler returns (and
    // runs the close queued above first), and keeps what it uses alive until
    // then.
    thread_.detach();
    return;
  }
  thread_.join();
  // The thread may have ended before the close was queued (its last batch saw
  // `closed` and read no more); nothing else uses the descriptor now.
  boost::system::error_code ignored;
  core_->descriptor.close(ignored);
}

}  // namespace quib::platform
