#include "platform/http/session.hpp"

#include <curl/curl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <mutex>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/http/admission_queue.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/http/transfer.hpp"

namespace asio = boost::asio;

namespace quib::platform::http {

namespace {

using boost::algorithm::iequals;

}  // namespace

std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name) {
  for (const auto& field : fields) {
    if (iequals(field.name, name)) return field.value;
  }
  return std::nullopt;
}

namespace {

using detail::EasyPointer;
using detail::Transfer;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

TransferError cancelledError() {
  return TransferError(url_error::cancelled, TransferError::describe(url_error::cancelled));
}

// Posts the outcome to the caller's executor; the transfer is spent after.
void complete(Transfer& transfer, std::exception_ptr error, Response response = {}) {
  auto done = std::move(transfer.done);
  auto executor = std::move(transfer.executor);
  asio::post(executor, [done = std::move(done), error = std::move(error),
                        response = std::move(response)]() mutable {
    done(std::move(error), std::move(response));
  });
}

void finish(Transfer& transfer, CURLcode code) {
  if (code != CURLE_OK) {
    complete(transfer, std::make_exception_ptr(detail::errorFor(code, transfer)));
    return;
  }
  long status = 0;
  curl_easy_getinfo(transfer.easy->handle.get(), CURLINFO_RESPONSE_CODE, &status);
  transfer.response.statusCode = static_cast<int>(status);
  complete(transfer, nullptr, std::move(transfer.response));
}

// Drives a multi handle on an executor the session is given, through curl's
// socket interface: curl names the sockets it waits on and when it next needs
// to run, and Asio's reactor wakes it. Every handler runs on that executor;
// one mutex keeps the state whole, so the session may be shut down from any
// thread (the handlers still queued then find it stopped and do nothing).
// Left alone, libcurl keeps at most four idle connections per transfer
// attached at that moment: when a burst of transfers thins out (a few
// attached while the next are being prepared) it closes the connections it
// kept and opens them again for the next burst. The limit stays where it is
// when the session is at its fullest.
void keepConnections(CURLM* multi, const Session::Options& options) {
  curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS,
                    static_cast<long>(4 * options.maxConcurrentTransfers));
}

class SocketDriver : public std::enable_shared_from_this<SocketDriver> {
 public:
  SocketDriver(Session::Options options, asio::any_io_executor home)
      : options_(std::move(options)),
        home_(std::move(home)),
        curlTimer_(home_),
        waitTimer_(home_),
        waiting_(options.maxConcurrentTransfers, options.maxTransfersPerServer) {
    multi_.reset(curl_multi_init());
    if (!multi_) throw Error("cannot create an HTTP session");
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETFUNCTION, &SocketDriver::onSocket);
    curl_multi_setopt(multi_.get(), CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERFUNCTION, &SocketDriver::onTimer);
    curl_multi_setopt(multi_.get(), CURLMOPT_TIMERDATA, this);
    keepConnections(multi_.get(), options_);
  }

  void enqueue(std::unique_ptr<Transfer> transfer) {
    bool post = false;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) {
        complete(*transfer, std::make_exception_ptr(cancelledError()));
        return;
      }
      // One post per batch; the transfers stay here, where a shutdown finds
      // them even if the executor never runs the post.
      post = incoming_.empty();
      incoming_.push_back(std::move(transfer));
    }
    // Posted even on the executor itself: the caller's initiation must return
    // before its transfer can end.
    if (post) {
      asio::post(home_, [self = shared_from_this()] {
        std::lock_guard lock(self->mutex_);
        if (self->stopping_) return;
        for (auto& transfer : self->incoming_) {
          std::string server = transfer->server;
          self->waiting_.push(std::move(server), std::move(transfer));
        }
        self->incoming_.clear();
        self->startAdmitted();
      });
    }
  }

  void cancel(std::uint64_t id) {
    asio::post(home_, [self = shared_from_this(), id] {
      std::lock_guard lock(self->mutex_);
      if (self->stopping_) return;
      auto hasId = [id](const auto& transfer) { return transfer->id == id; };
      if (auto transfer = self->waiting_.remove(hasId)) {
        complete(**transfer, std::make_exception_ptr(cancelledError()));
        self->armWaitTimer();
        return;
      }
      auto it = std::find_if(self->active_.begin(), self->active_.end(),
                             [&](const auto& entry) { return hasId(entry.second); });
      if (it == self->active_.end()) return;  // already finished
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      self->active_.erase(it);
      curl_multi_remove_handle(self->multi_.get(), transfer->easy->handle.get());
      complete(*transfer, std::make_exception_ptr(cancelledError()));
      self->release(*transfer);
      self->startAdmitted();
    });
  }

  ~SocketDriver() { shutdown(); }

  void shutdown() {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    for (auto& [easy, transfer] : active_) {
      curl_multi_remove_handle(multi_.get(), easy);
      complete(*transfer, std::make_exception_ptr(cancelledError()));
    }
    active_.clear();
    for (auto& transfer : waiting_.removeAll()) {
      complete(*transfer, std::make_exception_ptr(cancelledError()));
    }
    for (auto& transfer : incoming_) complete(*transfer, std::make_exception_ptr(cancelledError()));
    incoming_.clear();
    // The reactor lets go of the sockets before curl closes them.
    for (auto& [fd, socket] : sockets_) {
      socket->descriptor.release();
    }
    sockets_.clear();
    curlTimer_.cancel();
    waitTimer_.cancel();
    spareHandles_.clear();
    multi_.reset();
  }

 private:
  struct Socket {
    explicit Socket(const asio::any_io_executor& executor) : descriptor(executor) {}
    asio::posix::stream_descriptor descriptor;
    int wanted = 0;  // CURL_POLL_IN, _OUT or _INOUT
    bool reading = false;
    bool writing = false;
  };

  // ---- called with mutex_ held ----

  void release(Transfer& transfer) {
    waiting_.finished(transfer.server);
    if (transfer.easy && transfer.easy->handle && spareHandles_.size() < waiting_.total()) {
      spareHandles_.push_back(std::move(transfer.easy));
    }
  }

  // Hands curl the transfers that may start now, and has it start them at
  // once (within act(), act() does).
  void startAdmitted() {
    const bool inAct = acting_;
    acting_ = true;
    admitWaiting();
    acting_ = inAct;
    if (!inAct && dueNow_) {
      dueNow_ = false;
      act(CURL_SOCKET_TIMEOUT, 0);
    }
  }

  void admitWaiting() {
    // A transfer whose time ran out while it waited ends here, unsent.
    const auto now = std::chrono::steady_clock::now();
    for (auto& transfer :
         waiting_.removeIf([now](const auto& t) { return t->deadline && *t->deadline <= now; })) {
      complete(*transfer, std::make_exception_ptr(TransferError(
                              url_error::timedOut, TransferError::describe(url_error::timedOut))));
    }
    for (auto& [server, transfer] : waiting_.admit()) {
      EasyPointer easy;
      if (!spareHandles_.empty()) {
        easy = std::move(spareHandles_.back());
        spareHandles_.pop_back();
      }
      try {
        const bool setUpAnew = detail::configure(*transfer, options_, std::move(easy));
        CURL* handle = transfer->easy->handle.get();
        if (setUpAnew) {
          curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, &SocketDriver::onOpenSocket);
          curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this);
          curl_easy_setopt(handle, CURLOPT_CLOSESOCKETFUNCTION, &SocketDriver::onCloseSocket);
          curl_easy_setopt(handle, CURLOPT_CLOSESOCKETDATA, this);
        }
        active_.emplace(handle, std::move(transfer));
        if (curl_multi_add_handle(multi_.get(), handle) != CURLM_OK) {
          transfer = std::move(active_.at(handle));
          active_.erase(handle);
          throw TransferError(url_error::unknown, TransferError::describe(url_error::unknown));
        }
      } catch (...) {
        complete(*transfer, std::current_exception());
        release(*transfer);
      }
    }
    armWaitTimer();
  }

  // Wakes for the earliest deadline among the waiting transfers.
  void armWaitTimer() {
    std::optional<std::chrono::steady_clock::time_point> earliest;
    waiting_.forEachWaiting([&](const auto& transfer) {
      if (transfer->deadline && (!earliest || *transfer->deadline < *earliest)) {
        earliest = transfer->deadline;
      }
    });
    if (!earliest) {
      waitTimer_.cancel();
      return;
    }
    waitTimer_.expires_at(*earliest);
    waitTimer_.async_wait([self = shared_from_this()](boost::system::error_code ec) {
      if (ec) return;
      std::lock_guard lock(self->mutex_);
      if (!self->stopping_) self->startAdmitted();
    });
  }

  void act(curl_socket_t socket, int events) {
    acting_ = true;
    int running = 0;
    curl_multi_socket_action(multi_.get(), socket, events, &running);
    // The transfers admitted to the places that finished ones free start
    // here, each on a connection just freed, not after the answers posted
    // meanwhile have been handled: the servers are kept busy.
    while (takeFinished() && waiting_.hasWaiting()) {
      startAdmitted();
      if (!dueNow_) break;
      dueNow_ = false;
      curl_multi_socket_action(multi_.get(), CURL_SOCKET_TIMEOUT, 0, &running);
    }
    acting_ = false;
    if (dueNow_) {
      dueNow_ = false;
      actSoon();
    }
  }

  // Ends the transfers curl reports done; whether any did.
  bool takeFinished() {
    bool placesFreed = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = active_.find(message->easy_handle);
      if (it == active_.end()) continue;
      const CURLcode code = message->data.result;
      std::unique_ptr<Transfer> transfer = std::move(it->second);
      active_.erase(it);
      curl_multi_remove_handle(multi_.get(), transfer->easy->handle.get());
      finish(*transfer, code);
      release(*transfer);
      placesFreed = true;
    }
    return placesFreed;
  }

  // Runs curl's due work once the current handler has returned.
  void actSoon() {
    asio::post(home_, [weak = weak_from_this()] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex_);
      if (!self->stopping_) self->act(CURL_SOCKET_TIMEOUT, 0);
    });
  }

  // Queues a wait for each direction curl wants and is not yet waited for.
  // The reactor reports readiness as it changes, not while it lasts; curl
  // reads until the socket has nothing left (or asks to be run again at once)
  // and writes until it would block, so nothing ready is left behind a wait.
  void arm(curl_socket_t fd, const std::shared_ptr<Socket>& socket) {
    if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
      socket->reading = true;
      socket->descriptor.async_wait(
          asio::posix::descriptor_base::wait_read,
          [self = shared_from_this(), fd, socket](boost::system::error_code ec) {
            self->onReady(fd, socket, CURL_CSELECT_IN, ec);
          });
    }
    if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
      socket->writing = true;
      socket->descriptor.async_wait(
          asio::posix::descriptor_base::wait_write,
          [self = shared_from_this(), fd, socket](boost::system::error_code ec) {
            self->onReady(fd, socket, CURL_CSELECT_OUT, ec);
          });
    }
  }

  bool isCurrent(curl_socket_t fd, const std::shared_ptr<Socket>& socket) const {
    if (stopping_) return false;
    const auto it = sockets_.find(fd);
    return it != sockets_.end() && it->second == socket;
  }

  void actOn(curl_socket_t fd, const std::shared_ptr<Socket>& socket, int events) {
    act(fd, events);
    if (isCurrent(fd, socket)) arm(fd, socket);
  }

  void onReady(curl_socket_t fd, const std::shared_ptr<Socket>& socket, int direction,
               boost::system::error_code ec) {
    std::lock_guard lock(mutex_);
    (direction == CURL_CSELECT_IN ? socket->reading : socket->writing) = false;
    if (ec == asio::error::operation_aborted || !isCurrent(fd, socket)) return;
    // A wait that outlived curl's interest (a kept connection between transfers).
    const int wantedBit = direction == CURL_CSELECT_IN ? CURL_POLL_IN : CURL_POLL_OUT;
    if ((socket->wanted & wantedBit) == 0) return;
    actOn(fd, socket, ec ? CURL_CSELECT_ERR : direction);
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* user, void*) {
    auto* self = static_cast<SocketDriver*>(user);
    if (what == CURL_POLL_REMOVE) {
      const auto it = self->sockets_.find(fd);
      if (it == self->sockets_.end()) return 0;
      // A connection kept for reuse stays known to the reactor until curl
      // closes it (onCloseSocket); any other socket is let go at once.
      if (self->connections_.contains(fd)) {
        it->second->wanted = 0;
      } else {
        it->second->descriptor.release();
        self->sockets_.erase(it);
      }
      return 0;
    }
    if (self->stopping_) return 0;
    auto& socket = self->sockets_[fd];
    if (!socket) {
      socket = std::make_shared<Socket>(self->home_);
      boost::system::error_code ec;
      socket->descriptor.assign(fd, ec);
      if (ec) {
        // Not watchable: the transfer ends by its time-out.
        self->sockets_.erase(fd);
        return 0;
      }
    }
    socket->wanted = what;
    self->arm(fd, socket);
    return 0;
  }

  // The connections curl opens, known so that their sockets are let go of
  // exactly when curl closes them.
  static curl_socket_t onOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* self = static_cast<SocketDriver*>(user);
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd != CURL_SOCKET_BAD) self->connections_.insert(fd);
    return fd;
  }

  static int onCloseSocket(void* user, curl_socket_t fd) {
    auto* self = static_cast<SocketDriver*>(user);
    self->connections_.erase(fd);
    const auto it = self->sockets_.find(fd);
    if (it != self->sockets_.end()) {
      it->second->descriptor.release();
      self->sockets_.erase(it);
    }
    return ::close(fd);
  }

  // curl's one timer. curl names the moment it wants to be run at and moves
  // it with every transfer that starts or ends, mostly a little later (the
  // transfers' time-outs). A pending wait that ends sooner is kept rather than
  // moved: run then, curl finds nothing due and names its moment again.
  static int onTimer(CURLM*, long timeoutMs, void* user) {
    auto* self = static_cast<SocketDriver*>(user);
    if (self->stopping_) return 0;
    if (timeoutMs < 0) return 0;  // a wait still pending runs curl for nothing
    if (timeoutMs == 0) {
      // At once, once curl has returned: in the act() under way, else in a
      // post, which costs no timer update.
      if (self->acting_) {
        self->dueNow_ = true;
      } else {
        self->actSoon();
      }
      return 0;
    }
    const auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (self->curlTimerEnds_ && *self->curlTimerEnds_ <= at) return 0;
    self->curlTimerEnds_ = at;
    self->curlTimer_.expires_at(at);  // ends the wait it replaces
    self->curlTimer_.async_wait([weak = self->weak_from_this(), at](boost::system::error_code ec) {
      if (ec) return;
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->mutex_);
      if (self->stopping_ || self->curlTimerEnds_ != at) return;  // replaced meanwhile
      self->curlTimerEnds_.reset();
      self->act(CURL_SOCKET_TIMEOUT, 0);
    });
    return 0;
  }

  const Session::Options options_;
  asio::any_io_executor home_;
  std::mutex mutex_;
  bool stopping_ = false;
  // In act() or startAdmitted(), and curl asked to be run again at once
  // meanwhile.
  bool acting_ = false;
  bool dueNow_ = false;
  MultiHandle multi_;
  asio::steady_timer curlTimer_;
  std::optional<std::chrono::steady_clock::time_point> curlTimerEnds_;  // of its pending wait
  asio::steady_timer waitTimer_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Socket>> sockets_;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active_;
  std::vector<std::unique_ptr<Transfer>> incoming_;  // sent, not yet seen on the executor
  std::unordered_set<curl_socket_t> connections_;    // opened by curl, not yet closed
  // Transfers wait here for their turn, without an easy handle yet.
  AdmissionQueue<std::unique_ptr<Transfer>> waiting_;
  std::vector<EasyPointer> spareHandles_;
};

}  // namespace

class Session::Impl {
 public:
  explicit Impl(Options opts) : options(std::move(opts)) {
    if (!options.pins) options.pins = std::make_shared<SuitePinStore>();
    initialiseLibrary();
    if (options.executor) {
      driver_ = std::make_shared<SocketDriver>(options, options.executor);
      return;
    }
    multi_.reset(curl_multi_init());
    if (!multi_) throw Error("cannot create an HTTP session");
    keepConnections(multi_.get(), options);
    thread_ = std::thread([this] { run(); });
  }

  ~Impl() { shutdown(); }

  void shutdown() {
    if (driver_) {
      driver_->shutdown();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      stopping_ = true;
    }
    curl_multi_wakeup(multi_.get());
    if (thread_.joinable()) thread_.join();
  }

  void enqueue(std::unique_ptr<Transfer> transfer) {
    if (driver_) {
      driver_->enqueue(std::move(transfer));
      return;
    }
    bool wake = false;
    {
      std::lock_guard lock(mutex_);
      if (!stopping_) {
        // One wakeup per batch: it stays pending until the session thread
        // polls again, and that thread takes the whole queue at once.
        wake = incoming_.empty();
        incoming_.push_back(std::move(transfer));
        transfer = nullptr;
      }
    }
    if (transfer) {
      complete(*transfer,
               std::make_exception_ptr(TransferError(
                   url_error::cancelled, TransferError::describe(url_error::cancelled))));
      return;
    }
    if (wake) curl_multi_wakeup(multi_.get());
  }

  void cancel(std::uint64_t id) {
    if (driver_) {
      driver_->cancel(id);
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      cancellations_.push_back(id);
    }
    curl_multi_wakeup(multi_.get());
  }

  Options options;
  std::atomic<std::uint64_t> nextId{1};

 private:
  void run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    // Transfers wait here for their turn, without an easy handle yet: a handle
    // holds curl's buffers, and a host asking a thousand servers at once would
    // otherwise hold a thousand of them.
    AdmissionQueue<std::unique_ptr<Transfer>> waiting(options.maxConcurrentTransfers,
                                                      options.maxTransfersPerServer);
    // Handles of finished transfers, reset and reused by the next ones.
    std::vector<EasyPointer> spareHandles;
    auto cancelled = [] {
      return std::make_exception_ptr(
          TransferError(url_error::cancelled, TransferError::describe(url_error::cancelled)));
    };
    // Ends a transfer that was admitted: its place and its handle come free.
    auto release = [&](Transfer& transfer) {
      waiting.finished(transfer.server);
      if (transfer.easy && transfer.easy->handle && spareHandles.size() < waiting.total()) {
        spareHandles.push_back(std::move(transfer.easy));
      }
    };
    auto startAdmitted = [&] {
      // A transfer whose time ran out while it waited ends here, unsent.
      const auto now = std::chrono::steady_clock::now();
      for (auto& transfer :
           waiting.removeIf([now](const auto& t) { return t->deadline && *t->deadline <= now; })) {
        complete(*transfer,
                 std::make_exception_ptr(TransferError(
                     url_error::timedOut, TransferError::describe(url_error::timedOut))));
      }
      for (auto& [server, transfer] : waiting.admit()) {
        EasyPointer easy;
        if (!spareHandles.empty()) {
          easy = std::move(spareHandles.back());
          spareHandles.pop_back();
        }
        try {
          detail::configure(*transfer, options, std::move(easy));
          if (curl_multi_add_handle(multi_.get(), transfer->easy->handle.get()) != CURLM_OK) {
            throw TransferError(url_error::unknown, TransferError::describe(url_error::unknown));
          }
        } catch (...) {
          complete(*transfer, std::current_exception());
          release(*transfer);
          continue;
        }
        CURL* handle = transfer->easy->handle.get();
        active.emplace(handle, std::move(transfer));
      }
    };
    for (;;) {
      std::vector<std::unique_ptr<Transfer>> added;
      std::vector<std::uint64_t> cancels;
      bool stop = false;
      {
        std::lock_guard lock(mutex_);
        added.swap(incoming_);
        cancels.swap(cancellations_);
        stop = stopping_;
      }
      for (auto& transfer : added) {
        std::string server = transfer->server;
        waiting.push(std::move(server), std::move(transfer));
      }
      for (auto id : cancels) {
        auto hasId = [id](const auto& transfer) { return transfer->id == id; };
        if (auto transfer = waiting.remove(hasId)) {
          complete(**transfer, cancelled());
          continue;
        }
        auto it = std::find_if(active.begin(), active.end(),
                               [&](const auto& entry) { return hasId(entry.second); });
        if (it == active.end()) continue;  // already finished
        curl_multi_remove_handle(multi_.get(), it->first);
        complete(*it->second, cancelled());
        release(*it->second);
        active.erase(it);
      }
      if (stop) break;
      startAdmitted();

      // Transfers that end make room for waiting ones, which start at once;
      // those may end within the next perform, so go on until nothing ends.
      for (;;) {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        bool placesFreed = false;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_.get(), &queued)) {
          if (message->msg != CURLMSG_DONE) continue;
          auto it = active.find(message->easy_handle);
          if (it == active.end()) continue;
          const CURLcode code = message->data.result;
          std::unique_ptr<Transfer> transfer = std::move(it->second);
          active.erase(it);
          curl_multi_remove_handle(multi_.get(), transfer->easy->handle.get());
          finish(*transfer, code);
          release(*transfer);
          placesFreed = true;
        }
        if (!placesFreed || !waiting.hasWaiting()) break;
        startAdmitted();
      }
      // Sleeps until a socket is ready, curl's next timeout, a waiting
      // transfer's deadline, or a wakeup.
      auto wait = std::chrono::milliseconds(1000);
      const auto now = std::chrono::steady_clock::now();
      waiting.forEachWaiting([&](const auto& transfer) {
        if (!transfer->deadline) return;
        wait = std::clamp(std::chrono::ceil<std::chrono::milliseconds>(*transfer->deadline - now),
                          std::chrono::milliseconds(0), wait);
      });
      curl_multi_poll(multi_.get(), nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
    for (auto& [easy, transfer] : active) {
      curl_multi_remove_handle(multi_.get(), easy);
      complete(*transfer, cancelled());
    }
    for (auto& transfer : waiting.removeAll()) complete(*transfer, cancelled());
  }

  std::shared_ptr<SocketDriver> driver_;  // when driven on a given executor
  MultiHandle multi_;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::unique_ptr<Transfer>> incoming_;
  std::vector<std::uint64_t> cancellations_;
};

void initialiseLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Session::Session() : Session(Options{}) {}

Session::Session(Options options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Session::~Session() {
  impl_->shutdown();
}

const Session::Options& Session::options() const {
  return impl_->options;
}

std::uint64_t Session::reserveTransferId() {
  return impl_->nextId++;
}

void Session::startTransfer(std::uint64_t id, Request request, asio::any_io_executor executor,
                            Completion done) {
  auto transfer = std::make_unique<Transfer>();
  transfer->id = id;
  transfer->request = std::move(request);
  transfer->executor = asio::prefer(executor, asio::execution::outstanding_work.tracked);
  transfer->done = std::move(done);
  transfer->maxResponseBytes = transfer->request.maxResponseBytes > 0
                                   ? transfer->request.maxResponseBytes
                                   : impl_->options.maxResponseBytes;
  transfer->server = detail::serverOf(transfer->request.url);
  if (transfer->request.timeout.count() > 0) {
    transfer->deadline = std::chrono::steady_clock::now() + transfer->request.timeout;
  }
  impl_->enqueue(std::move(transfer));
}

void Session::cancelTransfer(const std::weak_ptr<Impl>& impl, std::uint64_t id) {
  if (auto alive = impl.lock()) alive->cancel(id);
}

}  // namespace quib::platform::http
