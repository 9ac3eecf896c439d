/*
 * Serves a Router over plain TCP or TLS on one Boost.Asio io_context that runs on a single thread.
 * Impl binds the acceptor in its constructor. run() arms the signal wait, spawns acceptLoop and
 * blocks in io.run(). Each accepted socket becomes a detached coroutine session that reads
 * requests with Beast, asks router.accept for a Plan, waits out its delay, and then either drops
 * the connection or writes the fault's response or router.answer's. shutdown() closes the
 * acceptor, cancels the signal wait and stops the io_context; stop() posts it so that it runs on
 * the io thread.
 */
#include "sandbox/server.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <exception>

#include "platform/error.hpp"
#include "sandbox/router.hpp"

namespace quib::sandbox {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

// Set on the tcp_stream before each read and each write, so a pending operation that gets no
// progress for 30 s fails with a timeout error.
constexpr auto kIdleTimeout = std::chrono::seconds(30);
// Used only for the TLS close at the end of a session, so a peer that never answers close_notify
// holds the session for at most 2 s.
constexpr auto kTlsShutdownTimeout = std::chrono::seconds(2);
// 1 << 20 is 1,048,576 bytes; a larger body makes the read fail with body_limit, which
// serveRequests answers with 413.
constexpr std::uint64_t kBodyLimit = 1 << 20;
// Completion errors come back as the first tuple element instead of being thrown, so every await
// below checks its error code itself.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// Copies every header in arrival order, repeated names included, so the router sees the request
// exactly as received.
HttpRequest toPlain(const http::request<http::string_body>& request) {
  HttpRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  for (const auto& field : request)
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  out.body = request.body();
  return out;
}

// The Server field is set first and the answer's headers are inserted after it, not set, so
// repeated names in the answer are all kept. prepare_payload derives Content-Length from the body,
// for example 15 for "internal error\n".
http::response<http::string_body> toBeast(HttpResponse answer, unsigned version, bool keepAlive) {
  http::response<http::string_body> response;
  response.version(version);
  response.result(static_cast<unsigned>(answer.status));
  response.set(http::field::server, "quib-sandbox");
  for (auto& [name, value] : answer.headers) response.insert(name, value);
  response.body() = std::move(answer.body);
  response.keep_alive(keepAlive);
  response.prepare_payload();
  return response;
}

// The answer used when router.accept or router.answer throws, so an exception ends neither the
// request nor the connection.
HttpResponse internalError() {
  return {500, {{"Content-Type", "text/plain; charset=utf-8"}}, "internal error\n"};
}

// Serves requests on one connection until the client closes it, an error
// occurs or a fault drops it. Returns whether the connection is still open.
template <class Stream>
asio::awaitable<bool> serveRequests(Stream& stream, Router& router) {
  // Kept across iterations, because a read can pull in bytes of the next pipelined request along
  // with the current one.
  beast::flat_buffer buffer;
  beast::tcp_stream& transport = beast::get_lowest_layer(stream);
  for (;;) {
    // A parser handles one message only, so a new one is made for each request.
    http::request_parser<http::string_body> parser;
    parser.body_limit(kBodyLimit);
    transport.expires_after(kIdleTimeout);
    auto [readError, readBytes] = co_await http::async_read(stream, buffer, parser, kAwait);
    // The client closed cleanly between requests; true lets the caller close its own side
    // gracefully.
    if (readError == http::error::end_of_stream) co_return true;
    // The header has been parsed by then, so its version is used. The 413 goes out with keep-alive
    // off, its write error is ignored, and the connection is treated as finished.
    if (readError == http::error::body_limit) {
      auto response = toBeast({413, {}, "request body too large\n"}, parser.get().version(), false);
      co_await http::async_write(stream, response, kAwait);
      co_return true;
    }
    // Any other error, timeouts included, ends the session without a graceful close.
    if (readError) co_return false;

    http::request<http::string_body> request = parser.release();
    HttpRequest plain = toPlain(request);
    Plan plan;
    // When accept throws, the plan carries the 500 and has no delay and no drop.
    try {
      plan = router.accept(plain);
    } catch (const std::exception&) {
      plan.response = internalError();
    }
    // The wait runs on a timer of this session only, so the single thread keeps serving other
    // connections meanwhile.
    if (plan.delay.count() > 0) {
      asio::steady_timer timer(co_await asio::this_coro::executor, plan.delay);
      co_await timer.async_wait(kAwait);
    }
    // Both calls report into an ignored error code; false keeps the caller from trying to close an
    // already closed socket.
    if (plan.drop) {
      beast::error_code ignored;
      transport.socket().shutdown(tcp::socket::shutdown_both, ignored);
      transport.socket().close(ignored);
      co_return false;
    }

    // The answer is computed only after the delay, so state changed during the wait shows in it.
    HttpResponse answer;
    if (plan.response) {
      answer = std::move(*plan.response);
    } else {
      try {
        answer = router.answer(plain);
      } catch (const std::exception&) {
        answer = internalError();
      }
    }
    // Beast derives this from the version and the Connection field: HTTP/1.1 keeps the connection
    // unless "close" is sent, HTTP/1.0 keeps it only with "keep-alive".
    bool keepAlive = request.keep_alive();
    auto response = toBeast(std::move(answer), request.version(), keepAlive);
    transport.expires_after(kIdleTimeout);
    auto [writeError, written] = co_await http::async_write(stream, response, kAwait);
    if (writeError) co_return false;
    // The request asked for the connection to be closed; true makes the caller close it
    // gracefully.
    if (!keepAlive) co_return true;
  }
}

// On a normal end, shutdown_send sends the TCP FIN; the socket itself closes when the stream is
// destroyed as the coroutine ends.
asio::awaitable<void> plainSession(tcp::socket socket, Router& router) {
  beast::tcp_stream stream(std::move(socket));
  if (co_await serveRequests(stream, router)) {
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }
}

// The handshake runs under the idle timeout, and a failed handshake ends the session without a TLS
// shutdown.
asio::awaitable<void> tlsSession(tcp::socket socket, ssl::context& context, Router& router) {
  beast::ssl_stream<beast::tcp_stream> stream(beast::tcp_stream(std::move(socket)), context);
  beast::get_lowest_layer(stream).expires_after(kIdleTimeout);
  auto [handshakeError] = co_await stream.async_handshake(ssl::stream_base::server, kAwait);
  if (handshakeError) co_return;
  if (co_await serveRequests(stream, router)) {
    beast::get_lowest_layer(stream).expires_after(kTlsShutdownTimeout);
    // The shutdown result is ignored; the 2 s expiry bounds how long the session waits for it.
    co_await stream.async_shutdown(kAwait);
  }
}

// Sessions end on their own; an escaped exception ends only its connection.
void ignoreResult(const std::exception_ptr&) {}

}  // namespace

struct SandboxServer::Impl {
  Impl(ServerOptions options, Router& router) : router(router) {
    if (options.tls) {
      configure(tlsContext.emplace(ssl::context::tls_server), *options.tls);
      // Served instead when random faults draw a certificate swap: same names,
      // another key, as an impostor on the same address would present.
      configure(otherTlsContext.emplace(ssl::context::tls_server),
                generateSelfSignedCertificate("quib-sandbox-other"));
    }
    // make_address accepts numeric addresses only, so a host name fails here and is reported as a
    // failure to listen.
    beast::error_code ec;
    asio::ip::address address = asio::ip::make_address(options.host, ec);
    if (ec) throw Error("cannot listen on " + options.host + ": " + ec.message());
    tcp::endpoint endpoint(address, options.port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only when every earlier one succeeded, so a single check reports the first
    // failure. reuse_address lets a restarted server bind the port while old connections linger.
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw Error("cannot listen on " + options.host + ": " + ec.message());
  }

  // Turning off SSLv2, SSLv3, TLS 1.0 and TLS 1.1 leaves TLS 1.2 and later; the certificate and
  // key are read from the PEM texts in memory.
  static void configure(ssl::context& context, const SelfSignedCertificate& certificate) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                        ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context.use_certificate_chain(asio::buffer(certificate.certificatePem));
    context.use_private_key(asio::buffer(certificate.privateKeyPem), ssl::context::pem);
  }

  asio::awaitable<void> acceptLoop() {
    for (;;) {
      // After shutdown() closes the acceptor, the pending accept completes with an error; checking
      // is_open first ends the loop instead of retrying.
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (!acceptor.is_open()) co_return;
      if (ec) continue;  // a connection that failed before it was accepted
      if (tlsContext) {
        // The swap is drawn once per connection, before its handshake, so every request on that
        // connection sees the same certificate.
        ssl::context& context = router.swapCertificate() ? *otherTlsContext : *tlsContext;
        // Sessions are detached; all of them share the Router by reference, which needs no locking
        // because the io_context has a single thread.
        asio::co_spawn(io, tlsSession(std::move(socket), context, router), ignoreResult);
      } else {
        asio::co_spawn(io, plainSession(std::move(socket), router), ignoreResult);
      }
    }
  }

  void shutdown() {
    beast::error_code ignored;
    acceptor.close(ignored);
    signals.cancel(ignored);
    // After stop(), run() returns as soon as it can, and handlers still queued, such as sessions
    // in progress, are not run.
    io.stop();
  }

  // Referenced, not owned: the Router must outlive the server.
  Router& router;
  // Declared before the io_context so it outlives the sessions it serves.
  std::optional<ssl::context> tlsContext;
  std::optional<ssl::context> otherTlsContext;
  // The concurrency hint 1 matches the single thread that calls run().
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io, SIGINT, SIGTERM};
};

SandboxServer::SandboxServer(ServerOptions options, Router& router)
    : impl_(std::make_unique<Impl>(std::move(options), router)) {}

SandboxServer::~SandboxServer() = default;

// Read from the bound socket, so a configured port of 0 gives the port the OS chose.
std::uint16_t SandboxServer::port() const {
  return impl_->acceptor.local_endpoint().port();
}

void SandboxServer::run() {
  // A cancelled wait, as shutdown() causes, completes with an error and does nothing.
  impl_->signals.async_wait([this](const beast::error_code& ec, int) {
    if (!ec) impl_->shutdown();
  });
  asio::co_spawn(impl_->io, impl_->acceptLoop(), ignoreResult);
  impl_->io.run();
}

void SandboxServer::stop() {
  // Posted so that shutdown() runs on the io thread, since the acceptor, the signal set and the
  // sessions are used only from there.
  asio::post(impl_->io, [this] { impl_->shutdown(); });
}

}  // namespace quib::sandbox
