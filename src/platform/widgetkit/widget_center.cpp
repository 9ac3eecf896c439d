#include "platform/widgetkit/widget_center.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <utility>

#include "platform/json/encoder.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/widgetkit/widgetkit_error.hpp"

namespace quib::platform::widgetkit {

namespace asio = boost::asio;
namespace local = boost::asio::local;

namespace {

// A request is one line: "reload" or "reload-at <seconds since 2001-01-01>".
constexpr std::string_view kReload = "reload";
constexpr std::string_view kReloadAt = "reload-at ";
// Asks for the host's state, streamed; "busy" is the answer when too many follow.
constexpr std::string_view kFollow = "follow";
constexpr std::string_view kBusy = "busy";
constexpr std::size_t kMaxRequest = 128;
// Senders never wait longer than this for the host: the call must return at once.
constexpr int kSendTimeoutMs = 250;
// A connected peer gets this long to send its line.
constexpr std::chrono::seconds kReadTimeout{1};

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

namespace {

// A connected, non-blocking socket to the host of this user at `path`, or -1.
int connectToHost(const std::filesystem::path& path) {
  sockaddr_un addr{};
  if (!makeAddress(path, addr)) return -1;
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return -1;
  // With the host's backlog full, a blocking connect waits for room, as long
  // as the send time-out allows (a non-blocking one is refused at once, and
  // nothing completes it later).
  const timeval wait{0, kSendTimeoutMs * 1000};
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait) != 0) return -1;
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0 && errno != EISCONN) return -1;
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) return -1;
  if (!peerIsSameUser(fd.get())) return -1;
  return fd.release();
}

bool sendAll(int fd, std::string_view message) {
  std::size_t sent = 0;
  while (sent < message.size()) {
    const auto n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, kSendTimeoutMs)) return false;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

bool sendReloadRequest(std::optional<Date> at, const std::filesystem::path& path) {
  Fd fd(connectToHost(path));
  if (fd.get() < 0) return false;
  return sendAll(fd.get(), encodeRequest(at));
}

// Each connected peer: its socket, the end of its time to speak, its line.
struct Peer {
  explicit Peer(local::stream_protocol::socket s)
      : socket(std::move(s)), deadline(socket.get_executor()) {}
  local::stream_protocol::socket socket;
  asio::steady_timer deadline;
  std::string line;
};

struct ReloadChannelListener::Loop {
  asio::io_context io{1};
  std::thread thread;
};

// A peer that follows the state: at most one write in flight, and only the
// latest state waiting behind it.
struct Follower {
  explicit Follower(local::stream_protocol::socket s)
      : socket(std::move(s)), deadline(socket.get_executor()) {}
  local::stream_protocol::socket socket;
  asio::steady_timer deadline;
  std::string sending;
  std::optional<std::string> waiting;
  bool writing = false;
  char input[64];
};

struct ReloadChannelListener::Impl : std::enable_shared_from_this<Impl> {
  Impl(const runtime::Executor& executor, WidgetCenter::Handler h)
      : acceptor(executor), retry(executor), handler(std::move(h)) {}

  local::stream_protocol::acceptor acceptor;
  // After a failed accept (out of descriptors), the next try waits for it.
  asio::steady_timer retry;
  bool saidFailing = false;
  WidgetCenter::Handler handler;
  // On the loop only.
  std::vector<std::shared_ptr<Follower>> followers;
  // Peers that have not said their line yet, oldest first.
  std::list<std::shared_ptr<Peer>> peers;

  void accept() {
    acceptor.async_accept([self = shared_from_this()](boost::system::error_code ec,
                                                      local::stream_protocol::socket peer) {
      // Closed: the listener is gone.
      if (!self->acceptor.is_open()) return;
      if (ec) return self->acceptLater(ec);
      self->saidFailing = false;
      self->serve(std::move(peer));
      self->accept();
    });
  }

  // The connection that could not be taken is still waiting (out of
  // descriptors, it stays so until some are freed): trying again at once
  // would spin. Said once per spell of failures.
  void acceptLater(const boost::system::error_code& ec) {
    if (!std::exchange(saidFailing, true)) {
      log::debugPrint("host socket: cannot take a connection: " + ec.message() +
                      "; trying again every 100 ms");
    }
    retry.expires_after(std::chrono::milliseconds(100));
    retry.async_wait([self = shared_from_this()](boost::system::error_code waited) {
      if (!waited && self->acceptor.is_open()) self->accept();
    });
  }

  void serve(local::stream_protocol::socket socket) {
    if (!peerIsSameUser(socket.native_handle())) return;
    if (peers.size() >= kMaxPeers) {
      // Room for the newcomer: the peer that has been silent longest goes, so
      // that a flood of silent peers holds a bounded number of descriptors and
      // a request that is actually sent still gets through.
      const auto oldest = peers.front();
      peers.pop_front();
      boost::system::error_code ignored;
      oldest->socket.close(ignored);
      oldest->deadline.cancel();
    }
    auto peer = std::make_shared<Peer>(std::move(socket));
    peers.push_back(peer);
    // A peer that connects and says nothing is let go.
    peer->deadline.expires_after(kReadTimeout);
    peer->deadline.async_wait([weak = std::weak_ptr<Peer>(peer)](boost::system::error_code ec) {
      auto p = weak.lock();
      if (ec || !p) return;
      boost::system::error_code ignored;
      p->socket.close(ignored);
    });
    asio::async_read_until(
        peer->socket, asio::dynamic_buffer(peer->line, kMaxRequest), '\n',
        [self = shared_from_this(), peer](boost::system::error_code ec, std::size_t length) {
          peer->deadline.cancel();
          self->peers.remove(peer);
          // A line longer than the limit ends as not_found, unread.
          if (ec || !self->acceptor.is_open()) return;
          const auto line = std::string_view(peer->line).substr(0, length - 1);
          if (line == kFollow) {
            // A follower speaks once; anything after its line is a fault.
            if (peer->line.size() == length) self->follow(std::move(peer->socket));
            return;
          }
          std::optional<Date> at;
          if (decodeReloadRequest(line, at) && self->handler) self->handler(at);
        });
  }

  void follow(local::stream_protocol::socket socket) {
    if (followers.size() >= kMaxFollowers) {
      // Told why, without waiting for it to read: the line fits any socket buffer.
      const std::string busy = std::string(kBusy) + "\n";
      ::send(socket.native_handle(), busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      return;
    }
    auto follower = std::make_shared<Follower>(std::move(socket));
    followers.push_back(follower);
    watch(follower);
    if (auto latest = HostStateBoard::shared().latest()) offer(follower, std::move(*latest));
  }

  // Nothing more is expected from a follower: whatever comes (bytes, the end,
  // an error) ends it.
  void watch(const std::shared_ptr<Follower>& follower) {
    follower->socket.async_read_some(
        asio::buffer(follower->input),
        [weak = weak_from_this(), follower](boost::system::error_code, std::size_t) {
          if (auto self = weak.lock()) self->drop(follower);
        });
  }

  void drop(const std::shared_ptr<Follower>& follower) {
    boost::system::error_code ignored;
    follower->socket.close(ignored);
    follower->deadline.cancel();
    std::erase(followers, follower);
  }

  void broadcast(const std::string& line) {
    // offer() may drop one: walk a copy.
    for (const auto& follower : std::vector(followers)) offer(follower, line);
  }

  void offer(const std::shared_ptr<Follower>& follower, std::string line) {
    follower->waiting = std::move(line);
    if (!follower->writing) write(follower);
  }

  void write(const std::shared_ptr<Follower>& follower) {
    follower->writing = true;
    follower->sending = std::move(*follower->waiting) + "\n";
    follower->waiting.reset();
    // A follower that does not read is let go rather than kept forever.
    follower->deadline.expires_after(kFollowerWriteTimeout);
    follower->deadline.async_wait([weak = weak_from_this(), wf = std::weak_ptr<Follower>(follower)](
                                      boost::system::error_code ec) {
      auto self = weak.lock();
      auto f = wf.lock();
      if (!ec && self && f) self->drop(f);
    });
    asio::async_write(
        follower->socket, asio::buffer(follower->sending),
        [weak = weak_from_this(), follower](boost::system::error_code ec, std::size_t) {
          follower->deadline.cancel();
          follower->writing = false;
          auto self = weak.lock();
          if (!self) return;
          if (ec) return self->drop(follower);
          if (follower->waiting) self->write(follower);
        });
  }

  void closeFollowers() {
    for (const auto& follower : followers) {
      boost::system::error_code ignored;
      follower->socket.close(ignored);
      follower->deadline.cancel();
    }
    followers.clear();
  }
};

ReloadChannelListener::ReloadChannelListener(const runtime::Executor& executor,
                                             WidgetCenter::Handler handler,
                                             std::filesystem::path path)
    : path_(std::move(path)) {
  listen(executor, std::move(handler));
}

ReloadChannelListener::ReloadChannelListener(WidgetCenter::Handler handler,
                                             std::filesystem::path path)
    : path_(std::move(path)), loop_(std::make_unique<Loop>()) {
  listen(loop_->io.get_executor(), std::move(handler));
  loop_->thread = std::thread([io = &loop_->io] { io->run(); });
}

void ReloadChannelListener::listen(const runtime::Executor& executor,
                                   WidgetCenter::Handler handler) {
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

  // Bound and listening under a name of its own first, then renamed into
  // place: whoever finds the socket finds it accepting.
  const auto staging = std::filesystem::path(path_.string() + ".new");
  if (::lstat(staging.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) {
      throw WidgetKitError(staging.string() + " exists and is not a socket; not replacing it");
    }
    ::unlink(staging.c_str());
  }
  if (!makeAddress(staging, addr)) {
    throw WidgetKitError("the host's socket path is too long: " + staging.string());
  }
  auto impl = std::make_shared<Impl>(executor, std::move(handler));
  boost::system::error_code ec;
  const local::stream_protocol::endpoint endpoint(staging.string());
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) throw WidgetKitError("socket: " + ec.message());
  impl->acceptor.bind(endpoint, ec);
  if (ec) throw WidgetKitError("cannot listen on " + staging.string() + ": " + ec.message());
  ::chmod(staging.c_str(), 0600);
  impl->acceptor.listen(64, ec);
  if (ec || ::rename(staging.c_str(), path_.c_str()) != 0) {
    const std::string why = ec ? ec.message() : std::strerror(errno);
    ::unlink(staging.c_str());
    throw WidgetKitError("cannot listen on " + path_.string() + ": " + why);
  }
  lockFd_ = lock.release();
  impl_ = std::move(impl);
  boardSubscription_ = HostStateBoard::shared().subscribe(
      [weak = std::weak_ptr<Impl>(impl_), executor](const std::string& line) {
        asio::post(executor, [weak, line] {
          auto self = weak.lock();
          if (self && self->acceptor.is_open()) self->broadcast(line);
        });
      });
  // Started on the loop, where everything of the listener happens.
  asio::post(impl_->acceptor.get_executor(), [impl = impl_] { impl->accept(); });
}

ReloadChannelListener::~ReloadChannelListener() {
  if (boardSubscription_ != 0) HostStateBoard::shared().unsubscribe(boardSubscription_);
  if (loop_) {
    // Its loop ends here; what was pending goes with the loop.
    loop_->io.stop();
    if (loop_->thread.joinable()) loop_->thread.join();
  }
  if (impl_) {
    boost::system::error_code ignored;
    impl_->acceptor.close(ignored);
    impl_->retry.cancel();
    impl_->closeFollowers();
  }
  ::unlink(path_.c_str());
  if (lockFd_ >= 0) ::close(lockFd_);
}

// ---- the host's state ----

HostStateBoard& HostStateBoard::shared() {
  static HostStateBoard board;
  return board;
}

void HostStateBoard::publish(std::string line) {
  if (line.find_first_of("\r\n") != std::string::npos) return;
  std::vector<Subscriber> subscribers;
  {
    std::lock_guard lock(mutex_);
    latest_ = line;
    for (const auto& [id, subscriber] : subscribers_) subscribers.push_back(subscriber);
  }
  for (const auto& subscriber : subscribers) subscriber(line);
}

std::optional<std::string> HostStateBoard::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

std::uint64_t HostStateBoard::subscribe(Subscriber subscriber) {
  std::lock_guard lock(mutex_);
  const auto id = nextId_++;
  subscribers_.emplace_back(id, std::move(subscriber));
  return id;
}

void HostStateBoard::unsubscribe(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  std::erase_if(subscribers_, [id](const auto& entry) { return entry.first == id; });
}

HostStateFollower::HostStateFollower(std::filesystem::path path) : path_(std::move(path)) {}

HostStateFollower::~HostStateFollower() {
  if (fd_ >= 0) ::close(fd_);
}

bool HostStateFollower::connect() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = connectToHost(path_);
  if (fd_ < 0) return false;
  if (!sendAll(fd_, std::string(kFollow) + "\n")) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

HostStateFollower::Next HostStateFollower::next(std::string& line,
                                                std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (fd_ >= 0) {
    if (const auto end = buffer_.find('\n'); end != std::string::npos) {
      line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (line == kBusy) {
        busy_ = true;
        break;
      }
      return Next::line;
    }
    if (buffer_.size() > kMaxLine) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Next::timeout;
    // A hang-up counts as readable: recv() then reports the end.
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) continue;
    char chunk[4096];
    const auto n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return Next::closed;
}

}  // namespace quib::platform::widgetkit
