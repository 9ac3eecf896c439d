#include "platform/widgetkit/widget_center.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/widgetkit/widgetkit_error.hpp"

namespace quib::platform::widgetkit {
namespace {

// A request is one line: "reload" or "reload-at <seconds since 2001-01-01>".
constexpr std::string_view kReload = "reload";
constexpr std::string_view kReloadAt = "reload-at ";
constexpr std::size_t kMaxRequest = 128;
// Senders never wait longer than this for the host: the call must return at once.
constexpr int kSendTimeoutMs = 250;
// A connected peer gets this long to send its line.
constexpr int kReadTimeoutMs = 1000;

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool makeAddress(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Only processes of our own user may ask, and we only talk to our own user's host.
bool peerIsSameUser(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
  return credentials.uid == ::geteuid();
}

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, timeoutMs);
  } while (rc < 0 && errno == EINTR);
  return rc > 0 && (p.revents & events);
}

std::string encodeRequest(std::optional<Date> at) {
  if (!at) return std::string(kReload) + "\n";
  return std::string(kReloadAt) + json::formatNumber(at->secondsSinceReferenceDate) + "\n";
}

}  // namespace

bool decodeReloadRequest(std::string_view line, std::optional<Date>& at) {
  if (line == kReload) {
    at.reset();
    return true;
  }
  if (line.substr(0, kReloadAt.size()) != kReloadAt) return false;
  const auto number = line.substr(kReloadAt.size());
  double seconds = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), seconds);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(seconds)) {
    return false;
  }
  at = Date{seconds};
  return true;
}

WidgetCenter& WidgetCenter::shared() {
  static WidgetCenter center;
  return center;
}

void WidgetCenter::reloadAllTimelines() {
  request(std::nullopt);
}

void WidgetCenter::reloadAllTimelines(Date at) {
  request(at);
}

void WidgetCenter::setLocalHandler(Handler handler) {
  std::lock_guard lock(mutex_);
  localHandler_ = std::move(handler);
}

void WidgetCenter::request(std::optional<Date> at) {
  Handler local;
  {
    std::lock_guard lock(mutex_);
    local = localHandler_;
  }
  if (local) {
    local(at);
    return;
  }
  // No host listening is the normal case outside `quib host`: nothing to do.
  sendReloadRequest(at);
}

std::filesystem::path hostSocketPath() {
  return quibHome() / "host.sock";
}

bool sendReloadRequest(std::optional<Date> at, const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!makeAddress(path, addr)) return false;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A full backlog answers EAGAIN; wait briefly for room, else give up.
    if (errno != EAGAIN && errno != EINPROGRESS) return false;
    if (!waitFor(fd.get(), POLLOUT, kSendTimeoutMs)) return false;
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return false;
    }
  }
  if (!peerIsSameUser(fd.get())) return false;
  const std::string message = encodeRequest(at);
  std::size_t sent = 0;
  while (sent < message.size()) {
    const auto n = ::send(fd.get(), message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd.get(), POLLOUT, kSendTimeoutMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

struct ReloadChannelListener::Thread {
  std::thread thread;
};

ReloadChannelListener::ReloadChannelListener(WidgetCenter::Handler handler,
                                             std::filesystem::path path)
    : handler_(std::move(handler)), path_(std::move(path)) {
  sockaddr_un addr{};
  if (!makeAddress(path_, addr)) {
    throw WidgetKitError("the host's socket path is too long: " + path_.string());
  }
  ensurePrivateDirectory(path_.parent_path());

  // One host per home. The lock also makes it safe to remove a socket that a
  // host which died left behind.
  const auto lockPath = path_.parent_path() / "host.lock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (lock.get() < 0) {
    throw WidgetKitError("cannot open " + lockPath.string() + ": " + std::strerror(errno));
  }
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
    throw WidgetKitError("a widget host is already running for " + path_.parent_path().string());
  }
  struct stat st {};
  if (::lstat(path_.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw WidgetKitError(path_.string() + " exists and is not a socket; not replacing it");
    }
    ::unlink(path_.c_str());
  }

  Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.get() < 0) throw WidgetKitError(std::string("socket: ") + std::strerror(errno));
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw WidgetKitError("cannot listen on " + path_.string() + ": " + std::strerror(errno));
  }
  ::chmod(path_.c_str(), 0600);
  if (::listen(listener.get(), 64) != 0) {
    ::unlink(path_.c_str());
    throw WidgetKitError("cannot listen on " + path_.string() + ": " + std::strerror(errno));
  }
  if (::pipe2(wakeFd_, O_CLOEXEC) != 0) {
    ::unlink(path_.c_str());
    throw WidgetKitError(std::string("pipe: ") + std::strerror(errno));
  }
  lockFd_ = lock.release();
  listenFd_ = listener.release();
  thread_ = std::make_unique<Thread>();
  thread_->thread = std::thread([this] { run(); });
}

ReloadChannelListener::~ReloadChannelListener() {
  if (thread_) {
    const char wake = 'x';
    [[maybe_unused]] const auto n = ::write(wakeFd_[1], &wake, 1);
    thread_->thread.join();
  }
  ::unlink(path_.c_str());
  for (const int fd : {listenFd_, wakeFd_[0], wakeFd_[1], lockFd_}) {
    if (fd >= 0) ::close(fd);
  }
}

void ReloadChannelListener::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    Fd peer(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (peer.get() < 0) continue;
    if (!peerIsSameUser(peer.get())) continue;

    // Requests come from short-lived processes one at a time; reading each
    // on this thread keeps the channel simple, and the time-out bounds a peer
    // that connects and says nothing.
    std::string line;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadTimeoutMs);
    bool complete = false;
    while (line.size() < kMaxRequest) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now())
                            .count();
      if (left <= 0 || !waitFor(peer.get(), POLLIN, static_cast<int>(left))) break;
      char buffer[kMaxRequest];
      const auto n = ::recv(peer.get(), buffer, sizeof buffer, 0);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
      if (const auto newline = line.find('\n'); newline != std::string::npos) {
        line.resize(newline);
        complete = true;
        break;
      }
    }
    std::optional<Date> at;
    if (!complete || !decodeReloadRequest(line, at)) continue;
    if (handler_) handler_(at);
  }
}

}  // namespace quib::platform::widgetkit
