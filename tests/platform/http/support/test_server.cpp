#include "platform/http/support/test_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

namespace quib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using asio::awaitable;
using asio::use_awaitable;

namespace {

// Loads the PEM chain and key into a fresh server context; the throwing asio overloads are used,
// so a bad PEM surfaces as an exception from the constructor or from setIdentity.
std::shared_ptr<asio::ssl::context> makeContext(const TlsIdentity& tls) {
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
  ctx->use_certificate_chain(asio::buffer(tls.certificatePem));
  ctx->use_private_key(asio::buffer(tls.privateKeyPem), asio::ssl::context::pem);
  return ctx;
}

// Splits the raw head on CRLF, skips the first line (the request line) and any line without a
// colon, and trims spaces (not tabs) from names and values. Repeated names stay separate and in
// order, e.g. "GET / HTTP/1.1\r\nA: 1\r\nA:2" yields {A,"1"},{A,"2"}.
platform::http::HeaderFields fieldsOf(std::string_view head) {
  platform::http::HeaderFields fields;
  auto trim = [](std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
  };
  bool requestLine = true;
  while (!head.empty()) {
    auto end = head.find("\r\n");
    auto line = head.substr(0, end);
    // A last line without CRLF empties the view, which ends the loop.
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    // exchange returns true only on the first pass, then clears the flag.
    if (std::exchange(requestLine, false)) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    fields.push_back(
        {std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
  }
  return fields;
}

}  // namespace

struct TestServer::Impl {
  // What the connections' coroutines touch comes first: the io_context, whose
  // destruction destroys those coroutines, must go before it.
  Handler handler;
  // Fixed at construction; decides whether serve handshakes and whether url says https.
  bool secure = false;
  std::shared_ptr<asio::ssl::context> tls;  // server thread only
  std::set<beast::tcp_stream*> open;        // server thread only
  int port = 0;
  // Counts every request that reached passGate. It is never reset, so the gate opens at most once
  // per server.
  int waiting = 0;  // held answers (server thread only)
  // Once true, every later held request passes at once.
  bool gateOpen = false;

  mutable std::mutex mutex;
  std::vector<ReceivedRequest> received;
  // Counted at accept, before any handshake, so a connection the client refuses during TLS still
  // counts.
  int accepted = 0;

  // A concurrency hint of one matches the single thread that runs it. All coroutines run there,
  // which is why the server-thread-only members need no lock.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::steady_timer gate{io};
  std::thread thread;

  awaitable<void> acceptLoop() {
    for (;;) {
      tcp::socket socket = co_await acceptor.async_accept(use_awaitable);
      {
        std::lock_guard lock(mutex);
        ++accepted;
      }
      // Each connection is its own detached coroutine, so the loop goes straight back to
      // accepting.
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }

  awaitable<void> serve(tcp::socket socket) {
    try {
      if (secure) {
        // The copy keeps this context alive after setIdentity replaces tls, since the ssl_stream
        // only refers to it.
        auto ctx = tls;  // this connection keeps the identity it started with
        beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), *ctx);
        // Registered before the handshake, so setIdentity can also close a connection that is
        // still handshaking. The destructor unregisters on every exit, including exceptions.
        Registration registration(*this, stream.next_layer());
        co_await stream.async_handshake(asio::ssl::stream_base::server, use_awaitable);
        co_await converse(stream, stream.next_layer());
      } else {
        beast::tcp_stream stream(std::move(socket));
        Registration registration(*this, stream);
        co_await converse(stream, stream);
      }
    } catch (const std::exception&) {
      // The client went away or the test closed the connection.
    }
  }

  // RAII entry in open that lets setIdentity reach the TCP layer of every live connection.
  struct Registration {
    Impl& impl;
    beast::tcp_stream* stream;
    Registration(Impl& i, beast::tcp_stream& s) : impl(i), stream(&s) { impl.open.insert(stream); }
    ~Registration() { impl.open.erase(stream); }
  };

  // Stream is the TLS or plain stream; transport is its TCP layer, used to close the socket
  // directly. One flat_buffer lives across the keep-alive loop, so bytes past one request stay for
  // the next.
  template <class Stream>
  awaitable<void> converse(Stream& stream, beast::tcp_stream& transport) {
    beast::flat_buffer buffer;
    for (;;) {
      // Beast groups fields of one name together, so the fields are taken from
      // the raw header as it came over the wire.
      std::string_view head;
      for (;;) {
        std::string_view data(static_cast<const char*>(buffer.data().data()), buffer.size());
        if (auto end = data.find("\r\n\r\n"); end != std::string_view::npos) {
          head = data.substr(0, end);
          break;
        }
        // prepare may move the buffer's storage, which is why the CRLFCRLF search is redone on
        // every pass.
        auto space = buffer.prepare(4096);
        buffer.commit(co_await stream.async_read_some(space, use_awaitable));
      }
      ReceivedRequest seen;
      // head views the buffer, so it is parsed here, before async_read consumes and possibly moves
      // that storage.
      seen.headerFields = fieldsOf(head);
      bhttp::request<bhttp::string_body> request;
      co_await bhttp::async_read(stream, buffer, request, use_awaitable);
      seen.method = std::string(request.method_string());
      seen.target = std::string(request.target());
      seen.body = request.body();
      {
        std::lock_guard lock(mutex);
        received.push_back(seen);
      }
      // The handler runs on the server thread; a slow handler stalls every connection.
      Reply reply = handler(seen);

      if (reply.holdUntilWaiting > 0 && !(co_await passGate(reply.holdUntilWaiting))) {
        // The fresh Reply also resets delay and ending, so a gate timeout always answers a plain
        // 503.
        reply = Reply{503, {}, "the held requests never all arrived"};
      }
      if (reply.delay.count() > 0) {
        asio::steady_timer timer(io, reply.delay);
        co_await timer.async_wait(use_awaitable);
      }
      if (reply.ending == Reply::Ending::dropBeforeAnswer) {
        transport.socket().close();
        co_return;
      }
      if (reply.ending == Reply::Ending::dropMidBody) {
        // The declared length always exceeds what is sent: for "hello" it declares 20 bytes, sends
        // 5, then closes.
        std::string partial =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.body.size() * 2 + 10) +
            "\r\n\r\n" + reply.body;
        co_await asio::async_write(stream, asio::buffer(partial), use_awaitable);
        transport.socket().close();
        co_return;
      }

      if (reply.ending == Reply::Ending::announceOnly) {
        std::string head =
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(reply.declaredLength) +
            "\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(head), use_awaitable);
        char sink[512];
        // Reads until the client closes; the read error throws and serve's catch ends the
        // connection.
        for (;;) co_await stream.async_read_some(asio::buffer(sink), use_awaitable);
      }
      if (reply.ending == Reply::Ending::streamForever) {
        std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        co_await asio::async_write(stream, asio::buffer(head), use_awaitable);
        std::ostringstream size;
        // Chunk sizes are hex, e.g. a 26-byte body gives "1a".
        size << std::hex << reply.body.size();
        const std::string chunk = size.str() + "\r\n" + reply.body + "\r\n";
        for (;;) co_await asio::async_write(stream, asio::buffer(chunk), use_awaitable);
      }

      bhttp::response<bhttp::string_body> response(static_cast<bhttp::status>(reply.status),
                                                   request.version());
      // insert, not set, so repeated names in the Reply stay separate fields.
      for (const auto& field : reply.headerFields) response.insert(field.name, field.value);
      response.body() = reply.body;
      response.keep_alive(request.keep_alive());
      // Sets Content-Length from the body.
      response.prepare_payload();
      co_await bhttp::async_write(stream, response, use_awaitable);
      if (!response.keep_alive()) {
        transport.socket().close();
        co_return;
      }
    }
  }

  // True once `count` held requests wait together; false after ten seconds.
  awaitable<bool> passGate(int count) {
    if (gateOpen) co_return true;
    if (++waiting >= count) {
      gateOpen = true;
      gate.cancel();
      co_return true;
    }
    if (waiting == 1) gate.expires_after(std::chrono::seconds(10));
    boost::system::error_code ec;
    co_await gate.async_wait(asio::redirect_error(use_awaitable, ec));
    co_return gateOpen;
  }
};

TestServer::TestServer(Handler handler, std::optional<TlsIdentity> tls)
    : impl_(std::make_unique<Impl>()) {
  impl_->handler = std::move(handler);
  if (tls) {
    impl_->secure = true;
    impl_->tls = makeContext(*tls);
  }
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // Port 0 asks the system for a free port, which is read back after binding.
  impl_->port = impl_->acceptor.local_endpoint().port();
  asio::co_spawn(impl_->io, impl_->acceptLoop(), asio::detached);
  // The raw Impl pointer stays valid because the destructor joins the thread before impl_ is
  // freed.
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

TestServer::~TestServer() {
  // stop makes run return; coroutines left suspended are destroyed with io when impl_ goes.
  impl_->io.stop();
  impl_->thread.join();
}

int TestServer::port() const {
  return impl_->port;
}

std::string TestServer::url(std::string_view path) const {
  return std::string(impl_->secure ? "https" : "http") +
         "://127.0.0.1:" + std::to_string(impl_->port) + std::string(path);
}

std::vector<ReceivedRequest> TestServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  // Returns a copy, taken under the lock.
  return impl_->received;
}

int TestServer::connectionsAccepted() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->accepted;
}

void TestServer::setIdentity(const TlsIdentity& tls) {
  std::promise<void> done;
  // Capturing by reference holds because this thread waits on done until the lambda has finished.
  // Closing the sockets makes their pending operations fail, so their serve coroutines end; later
  // connections copy the new context.
  asio::post(impl_->io, [&] {
    impl_->tls = makeContext(tls);
    for (auto* stream : impl_->open) {
      boost::system::error_code ignored;
      stream->socket().close(ignored);
    }
    done.set_value();
  });
  done.get_future().wait();
}

int unusedPort() {
  asio::io_context io;
  // The acceptor frees the port when it goes out of scope; nothing listens afterwards, though the
  // system may hand the port out again.
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return acceptor.local_endpoint().port();
}

}  // namespace quib::testing
