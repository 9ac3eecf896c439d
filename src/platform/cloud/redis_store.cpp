/*
 * Keeps a local copy of all entries and keeps it in step with a Redis server on one background
 * thread. That thread runs two coroutines, each with its own connection managed by reconnecting.
 * The command loop sends queued writes, each as SET or DEL followed by PUBLISH, and reads entries
 * back by a full reload or by fetching announced names. The subscription loop listens on the
 * channel and passes announced names to the command loop through `announced` and the wake timer.
 * Calls from callers change only `copy` and `pending` under `mutex`, then poke the loop. `changed`
 * wakes waitUntilReady and waitUntilSent, and notices are delivered on the background thread.
 */
#include "platform/cloud/redis_store.hpp"

#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

#include "platform/cloud/configuration.hpp"
#include "platform/plist/codec.hpp"

namespace asio = boost::asio;
using asio::ip::tcp;
template <class T = void>
using Awaitable = asio::awaitable<T>;

namespace quib::platform::cloud {

namespace {

// Room for one whole entry plus 1 MiB for protocol framing and any other replies that arrive with
// it.
constexpr std::size_t kMaxBuffered = RedisStore::kMaxEntryBytes + (1u << 20);
// Limits entry names in set and removeObject, and names accepted from the server.
constexpr std::size_t kMaxNameBytes = 1024;

class RedisError : public Error {
 public:
  using Error::Error;
};

// A command's words. Built outside coroutine bodies: GCC 12 miscompiles
// braced lists inside co_await expressions.
template <class... Words>
std::vector<std::string> words(const Words&... w) {
  return std::vector<std::string>{std::string(w)...};
}

// One reply, copied out of hiredis's objects.
struct Reply {
  int type = REDIS_REPLY_NIL;
  std::string str;
  long long integer = 0;
  std::vector<Reply> elements;
};

// Copies recursively, so the hiredis object can be freed at once.
Reply copyReply(const redisReply* r) {
  Reply out;
  out.type = r->type;
  out.integer = r->integer;
  if (r->str) out.str.assign(r->str, r->len);
  for (std::size_t i = 0; i < r->elements; ++i) out.elements.push_back(copyReply(r->element[i]));
  return out;
}

// A TCP, Unix-socket or TLS connection, read and written alike.
class Stream {
 public:
  using Tls = asio::ssl::stream<tcp::socket>;
  explicit Stream(tcp::socket s) : socket_(std::move(s)) {}
  explicit Stream(asio::local::stream_protocol::socket s) : socket_(std::move(s)) {}
  explicit Stream(std::unique_ptr<Tls> s) : socket_(std::move(s)) {}

  // async_write finishes only when the whole buffer has been written. The TLS stream is held
  // through a pointer, so it is dereferenced.
  Awaitable<void> write(const char* data, std::size_t size) {
    co_await std::visit(
        [&](auto& s) -> Awaitable<std::size_t> {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::unique_ptr<Tls>>) {
            return asio::async_write(*s, asio::buffer(data, size), asio::use_awaitable);
          } else {
            return asio::async_write(s, asio::buffer(data, size), asio::use_awaitable);
          }
        },
        socket_);
  }
  // May return fewer bytes than size. On end of stream or an error, the await throws.
  Awaitable<std::size_t> readSome(char* data, std::size_t size) {
    return std::visit(
        [&](auto& s) -> Awaitable<std::size_t> {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::unique_ptr<Tls>>) {
            return s->async_read_some(asio::buffer(data, size), asio::use_awaitable);
          } else {
            return s.async_read_some(asio::buffer(data, size), asio::use_awaitable);
          }
        },
        socket_);
  }
  void close() {
    boost::system::error_code ec;
    std::visit(
        [&](auto& s) {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, std::unique_ptr<Tls>>) {
            s->lowest_layer().close(ec);
          } else {
            s.close(ec);
          }
        },
        socket_);
  }

 private:
  std::variant<tcp::socket, asio::local::stream_protocol::socket, std::unique_ptr<Tls>> socket_;
};

// Commands out through hiredis's formatter, replies in through its reader.
class Conversation {
 public:
  // Each conversation has its own reader. Copying is deleted so the reader is not freed twice.
  explicit Conversation(Stream& stream) : stream_(stream), reader_(redisReaderCreate()) {
    if (!reader_) throw RedisError("out of memory");
  }
  ~Conversation() { redisReaderFree(reader_); }
  Conversation(const Conversation&) = delete;
  Conversation& operator=(const Conversation&) = delete;

  // args outlives argv, which points into it. The explicit lengths make the formatting binary-safe
  // for property-list values. The formatted command is copied and freed before the await, so a
  // write that throws leaks nothing.
  Awaitable<void> send(std::vector<std::string> args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    char* command = nullptr;
    const auto length = redisFormatCommandArgv(&command, static_cast<int>(argv.size()), argv.data(),
                                               lengths.data());
    if (length < 0 || !command) throw RedisError("cannot format a command");
    std::string bytes(command, static_cast<std::size_t>(length));
    redisFreeCommand(command);
    co_await stream_.write(bytes.data(), bytes.size());
  }

  Awaitable<Reply> receive() {
    for (;;) {
      void* raw = nullptr;
      // A reply that is already buffered is returned before anything more is read. One read can
      // bring several pub/sub messages, and later calls then return them without reading.
      if (redisReaderGetReply(reader_, &raw) != REDIS_OK) {
        throw RedisError(std::string("bad reply from the server: ") + reader_->errstr);
      }
      if (raw) {
        auto* reply = static_cast<redisReply*>(raw);
        Reply copy = copyReply(reply);
        freeReplyObject(reply);
        co_return copy;
      }
      // A server that sends more than any entry could be is not one to trust.
      if (reader_->len - reader_->pos > kMaxBuffered) {
        throw RedisError("the server's reply is far too large");
      }
      char buffer[16384];
      const auto n = co_await stream_.readSome(buffer, sizeof buffer);
      if (redisReaderFeed(reader_, buffer, n) != REDIS_OK) {
        throw RedisError("cannot read the server's reply");
      }
    }
  }

  // Sends one request and waits for its reply, so the commands on a connection never overlap. The
  // error names only the command word, so an AUTH password never appears in it.
  Awaitable<Reply> command(std::vector<std::string> args) {
    co_await send(args);
    Reply reply = co_await receive();
    if (reply.type == REDIS_REPLY_ERROR) throw RedisError("the server refused " + args[0]);
    co_return reply;
  }

 private:
  Stream& stream_;
  redisReader* reader_;
};

}  // namespace

struct RedisStore::Impl {
  RedisAddress address;
  std::optional<std::string> password;
  asio::io_context io{1};
  std::optional<asio::ssl::context> tls;
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  // The local view of all entries. It changes at once on set and removeObject, and is updated from
  // the server by reload and fetch.
  std::map<std::string, std::string> copy;  // entry name → binary property list
  // The same name may appear more than once. Each time, flush sends the value current at that
  // moment.
  std::deque<std::string> pending;          // names to send, in order
  std::vector<std::string> announced;       // names others changed, to fetch
  // Starts as true, so the first connection loads everything.
  bool reloadWanted = true;
  bool ready = false;  // loaded since the last (re)connection
  bool stopping = false;
  std::string lastError;
  NoticeHandler handler;

  // Never expires on its own: a cancel is the signal that wakes runCommands.
  asio::steady_timer wake{io, asio::steady_timer::time_point::max()};

  void poke() {
    // The cancel is posted so it runs on the io thread, which owns the timer, even when poke is
    // called from a caller's thread.
    asio::post(io, [this] { wake.cancel(); });
  }
  void fail(const std::exception& e) {
    std::lock_guard lock(mutex);
    ready = false;
    lastError = e.what();
    changed.notify_all();
  }
  // The handler is copied under the lock and called after it is released, so the handler can call
  // into the store.
  void announce(const std::vector<std::string>& names) {
    if (names.empty()) return;
    NoticeHandler h;
    {
      std::lock_guard lock(mutex);
      h = handler;
    }
    if (h) h(changedExternally(names));
  }

  Awaitable<std::unique_ptr<Stream>> connect() {
    if (address.transport == RedisAddress::Transport::unixSocket) {
      asio::local::stream_protocol::socket socket(io);
      co_await socket.async_connect(asio::local::stream_protocol::endpoint(address.socketPath),
                                    asio::use_awaitable);
      co_return std::make_unique<Stream>(std::move(socket));
    }
    tcp::resolver resolver(io);
    const auto endpoints = co_await resolver.async_resolve(
        address.host, std::to_string(address.port), asio::use_awaitable);
    tcp::socket socket(io);
    co_await asio::async_connect(socket, endpoints, asio::use_awaitable);
    if (!address.tls) co_return std::make_unique<Stream>(std::move(socket));
    // TLS sends the host name and checks the server's certificate against that name, using the
    // default trust paths loaded in the constructor.
    auto stream = std::make_unique<Stream::Tls>(std::move(socket), *tls);
    SSL_set_tlsext_host_name(stream->native_handle(), address.host.c_str());
    stream->set_verify_mode(asio::ssl::verify_peer);
    stream->set_verify_callback(asio::ssl::host_name_verification(address.host));
    co_await stream->async_handshake(asio::ssl::stream_base::client, asio::use_awaitable);
    co_return std::make_unique<Stream>(std::move(stream));
  }

  Awaitable<void> authenticate(Conversation& c) {
    // With no password, no AUTH is sent.
    if (password) co_await c.command(words("AUTH", *password));
  }

  // Reads every entry under the prefix and announces what differs from the
  // copy (entries with writes of ours still waiting keep ours).
  Awaitable<void> reload(Conversation& c) {
    std::map<std::string, std::string> remote;
    std::string cursor = "0";
    do {
      const Reply page =
          co_await c.command(words("SCAN", cursor, "MATCH", address.prefix + "*", "COUNT", "100"));
      if (page.type != REDIS_REPLY_ARRAY || page.elements.size() != 2) {
        throw RedisError("unexpected SCAN reply");
      }
      cursor = page.elements[0].str;
      // Skipped: names that are only the prefix, names too long, and the channel's own name. A
      // value that is not a string or is too large counts as absent, so a local copy of it is
      // removed.
      for (const auto& name : page.elements[1].elements) {
        if (name.str.size() <= address.prefix.size() ||
            name.str.size() > address.prefix.size() + kMaxNameBytes ||
            name.str == address.channel()) {
          continue;
        }
        const Reply value = co_await c.command(words("GET", name.str));
        if (value.type != REDIS_REPLY_STRING || value.str.size() > kMaxEntryBytes) continue;
        remote.emplace(name.str.substr(address.prefix.size()), value.str);
      }
    } while (cursor != "0");

    std::vector<std::string> changedNames;
    {
      std::lock_guard lock(mutex);
      const auto isPending = [&](const std::string& name) {
        return std::find(pending.begin(), pending.end(), name) != pending.end();
      };
      // Example: copy {a:"1", b:"2"}, remote {a:"1", c:"3"}, nothing pending. c is added, b is
      // removed, and the notice lists c then b. Pending names keep their local value.
      for (const auto& [name, bytes] : remote) {
        if (isPending(name)) continue;
        auto it = copy.find(name);
        if (it == copy.end() || it->second != bytes) {
          copy[name] = bytes;
          changedNames.push_back(name);
        }
      }
      for (auto it = copy.begin(); it != copy.end();) {
        if (!remote.count(it->first) && !isPending(it->first)) {
          changedNames.push_back(it->first);
          it = copy.erase(it);
        } else {
          ++it;
        }
      }
      ready = true;
      changed.notify_all();
    }
    announce(changedNames);
  }

  Awaitable<void> fetch(Conversation& c, const std::vector<std::string>& names) {
    std::vector<std::string> changedNames;
    for (const auto& name : names) {
      const Reply value = co_await c.command(words("GET", address.prefix + name));
      // A nil reply means the entry was deleted. A value that is too large is ignored.
      if (value.type == REDIS_REPLY_STRING && value.str.size() > kMaxEntryBytes) continue;
      // The lock lasts one iteration and is never held across an await.
      std::lock_guard lock(mutex);
      if (std::find(pending.begin(), pending.end(), name) != pending.end()) continue;
      const auto it = copy.find(name);
      if (value.type == REDIS_REPLY_STRING) {
        // Our own PUBLISH comes back through the subscription, and this check keeps it from being
        // reported.
        if (it != copy.end() && it->second == value.str) continue;  // our own write
        copy[name] = value.str;
      } else {
        if (it == copy.end()) continue;
        copy.erase(it);
      }
      changedNames.push_back(name);
    }
    announce(changedNames);
  }

  // Sends waiting writes in order; each leaves the queue only once the
  // server has it, so a dropped connection loses none.
  Awaitable<void> flush(Conversation& c) {
    for (;;) {
      std::string name;
      std::optional<std::string> value;
      {
        std::lock_guard lock(mutex);
        if (pending.empty()) co_return;
        name = pending.front();
        if (const auto it = copy.find(name); it != copy.end()) value = it->second;
      }
      if (value) {
        co_await c.command(words("SET", address.prefix + name, *value));
      } else {
        co_await c.command(words("DEL", address.prefix + name));
      }
      co_await c.command(words("PUBLISH", address.channel(), name));
      std::lock_guard lock(mutex);
      // Wakes waitUntilSent once the queue is empty.
      if (!pending.empty() && pending.front() == name) pending.pop_front();
      changed.notify_all();
    }
  }

  // Connects, signs in and runs `connected` on the conversation until the
  // store stops; a dropped or refused connection is tried again after a pause
  // that doubles up to five seconds, and whatever changed meanwhile is read
  // again once connected.
  Awaitable<void> reconnecting(Awaitable<void> (Impl::*connected)(Conversation&)) {
    // The pause after a failure runs 50, 100, 200, 400, 800, 1600, 3200, then 5000 ms. It drops
    // back to 50 once a connection is made and signed in.
    auto backoff = std::chrono::milliseconds(50);
    for (;;) {
      {
        std::lock_guard lock(mutex);
        if (stopping) co_return;
      }
      try {
        auto stream = co_await connect();
        Conversation c(*stream);
        co_await authenticate(c);
        backoff = std::chrono::milliseconds(50);
        co_await (this->*connected)(c);
      } catch (const std::exception& e) {
        fail(e);
      }
      {
        std::lock_guard lock(mutex);
        if (stopping) co_return;
        // After any drop, the next connection reads everything again.
        reloadWanted = true;
      }
      asio::steady_timer pause(io, backoff);
      boost::system::error_code ec;
      co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      backoff = std::min(backoff * 2, std::chrono::milliseconds(5000));
    }
  }

  // Two connections are used, because a Redis connection in subscribe mode takes only subscription
  // commands.
  Awaitable<void> commandLoop() { return reconnecting(&Impl::runCommands); }
  Awaitable<void> subscriptionLoop() { return reconnecting(&Impl::followAnnouncements); }

  // Writes what is pending and reads what was announced, until stopped.
  Awaitable<void> runCommands(Conversation& c) {
    for (;;) {
      co_await flush(c);
      bool reloadNow = false;
      std::vector<std::string> toFetch;
      {
        std::lock_guard lock(mutex);
        reloadNow = std::exchange(reloadWanted, false);
        toFetch.swap(announced);
        if (stopping) co_return;
      }
      if (reloadNow) {
        co_await reload(c);
      } else if (!toFetch.empty()) {
        co_await fetch(c, toFetch);
      }
      bool more = false;
      {
        std::lock_guard lock(mutex);
        more = !pending.empty() || reloadWanted || !announced.empty();
      }
      if (more) continue;
      // poke's cancel is posted to this same thread, so a poke made after the `more` check runs
      // only once the wait has begun and still wakes it.
      wake.expires_at(asio::steady_timer::time_point::max());
      boost::system::error_code ec;
      co_await wake.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
  }

  // Hands the entry names other writers announce to the command loop.
  Awaitable<void> followAnnouncements(Conversation& c) {
    // command() consumes the subscribe confirmation. After that, only messages arrive.
    co_await c.command(words("SUBSCRIBE", address.channel()));
    {
      // Messages sent while unsubscribed are lost: read everything again.
      std::lock_guard lock(mutex);
      reloadWanted = true;
    }
    wake.cancel();
    for (;;) {
      const Reply message = co_await c.receive();
      // Only ["message", channel, name] triples are used.
      if (message.type != REDIS_REPLY_ARRAY || message.elements.size() != 3 ||
          message.elements[0].str != "message") {
        continue;
      }
      const auto& name = message.elements[2].str;
      if (name.empty() || name.size() > kMaxNameBytes) continue;
      {
        std::lock_guard lock(mutex);
        // Beyond 10000 waiting names, further announcements are not queued.
        if (announced.size() < 10000) announced.push_back(name);
      }
      wake.cancel();
    }
  }
};

// An empty file name means the environment variable is used, and an empty variable counts as no
// password. A file must be a regular file of at most 4096 bytes, owned by the effective user, with
// no group or other permission bits. It is opened with O_NONBLOCK, so a pipe cannot hold up the
// open.
std::optional<std::string> RedisStore::readPassword(const std::string& passwordFile) {
  if (passwordFile.empty()) {
    const char* fromEnvironment = std::getenv(kRedisPasswordVariable);
    if (fromEnvironment && *fromEnvironment) return std::string(fromEnvironment);
    return std::nullopt;
  }
  const int fd = ::open(passwordFile.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    throw CloudStoreError("cannot read the password file " + passwordFile + ": " +
                          std::strerror(errno));
  }
  struct stat info {};
  std::string text;
  const bool usable = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size <= 4096;
  const bool private_ = usable && (info.st_mode & 077) == 0 && info.st_uid == ::geteuid();
  if (usable && private_) {
    char buffer[4097];
    // One read of up to 4097 bytes. The file is closed before any of the errors below is thrown.
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) text.assign(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!usable) throw CloudStoreError("the password file " + passwordFile + " is not a small file");
  if (!private_) {
    throw CloudStoreError("the password file " + passwordFile +
                          " may be read by others: make it yours and 0600");
  }
  // One trailing "\n" and then one "\r" are removed, so "secret\r\n" becomes "secret".
  if (!text.empty() && text.back() == '\n') text.pop_back();
  if (!text.empty() && text.back() == '\r') text.pop_back();
  if (text.empty()) throw CloudStoreError("the password file " + passwordFile + " is empty");
  return text;
}

std::shared_ptr<RedisStore> RedisStore::open(const std::string& url,
                                             const std::string& passwordFile) {
  return std::make_shared<RedisStore>(parseRedisUrl(url), readPassword(passwordFile));
}

RedisStore::RedisStore(RedisAddress address, std::optional<std::string> password)
    : impl_(std::make_shared<Impl>()) {
  impl_->address = std::move(address);
  impl_->password = std::move(password);
  // The TLS context must exist before the loops start, because connect dereferences it.
  if (impl_->address.tls) {
    impl_->tls.emplace(asio::ssl::context::tls_client);
    impl_->tls->set_default_verify_paths();
  }
  Impl* impl = impl_.get();
  asio::co_spawn(impl->io, impl->commandLoop(), asio::detached);
  asio::co_spawn(impl->io, impl->subscriptionLoop(), asio::detached);
  // The thread shares the state: a store let go on its own thread (by a
  // notice handler holding the last reference) ends without joining itself.
  impl->thread = std::thread([shared = impl_] {
    // The work guard keeps run() going even when neither loop has work queued.
    auto guard = asio::make_work_guard(shared->io);
    shared->io.run();
  });
}

// Clearing the handler under the lock stops any further notices. io.stop ends run(), and the
// coroutines are not resumed.
RedisStore::~RedisStore() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->handler = nullptr;
  }
  impl_->io.stop();
  if (impl_->thread.get_id() == std::this_thread::get_id()) {
    // From inside a notice: the thread ends once it returns, and the state
    // with it.
    impl_->thread.detach();
    return;
  }
  impl_->thread.join();
}

// Reads only the local copy and never waits on the network. The value is decoded after the lock is
// released.
std::optional<plist::Value> RedisStore::object(const std::string& key) {
  std::string bytes;
  {
    std::lock_guard lock(impl_->mutex);
    const auto it = impl_->copy.find(key);
    if (it == impl_->copy.end()) return std::nullopt;
    bytes = it->second;
  }
  try {
    return plist::decode(bytes);
  } catch (const plist::FormatError&) {
    return std::nullopt;  // a damaged entry is no entry
  }
}

// object() sees the new value at once. The server gets it when flush runs.
void RedisStore::set(const std::string& key, const plist::Value& value) {
  if (key.empty() || key.size() > kMaxNameBytes) {
    throw CloudStoreError("the entry name is too long for the Redis store");
  }
  const auto bytes = plist::encodeBinary(value);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy[key] = std::string(bytes.begin(), bytes.end());
    impl_->pending.push_back(key);
  }
  impl_->poke();
}

void RedisStore::removeObject(const std::string& key) {
  // A name that set would refuse cannot have been stored, so it is ignored.
  if (key.empty() || key.size() > kMaxNameBytes) return;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->copy.erase(key);
    impl_->pending.push_back(key);
  }
  impl_->poke();
}

void RedisStore::synchronize() {
  impl_->poke();
}

void RedisStore::setNoticeHandler(NoticeHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

// Returns true once a reload has finished since the latest connection, or false if the time runs
// out first.
bool RedisStore::waitUntilReady(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->ready; });
}

bool RedisStore::waitUntilSent(std::chrono::milliseconds timeout) {
  // Pokes first, so a sleeping command loop starts flushing.
  impl_->poke();
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, timeout, [&] { return impl_->pending.empty(); });
}

std::string RedisStore::description() const {
  return "redis " + impl_->address.description();
}

// Keeps the most recent failure's message. A later successful connection does not clear it.
std::string RedisStore::lastError() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->lastError;
}

}  // namespace quib::platform::cloud
