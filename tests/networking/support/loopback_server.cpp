#include "networking/support/loopback_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace quib::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

struct LoopbackServer::Impl {
  Handler handler;
  // A concurrency hint of 1 matches the single thread that runs it.
  asio::io_context io{1};
  tcp::acceptor acceptor{io};
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<RecordedRequest> received;
  int clientsGone = 0;

  asio::awaitable<void> serve(tcp::socket socket) {
    // The buffer outlives each request, so bytes read past one message on a kept-alive connection
    // feed the next one.
    beast::flat_buffer buffer;
    try {
      for (;;) {
        // A Beast parser handles one message, so each request gets a fresh parser.
        bhttp::request_parser<bhttp::string_body> parser;
        // The body limit is 2^30 bytes (1 GiB) and the header limit is 64 KiB, so large uploads
        // are recorded whole instead of being rejected by the defaults.
        parser.body_limit(std::uint64_t{1} << 30);
        parser.header_limit(64 * 1024);
        co_await bhttp::async_read(socket, buffer, parser, asio::use_awaitable);
        auto request = parser.release();
        RecordedRequest seen{std::string(request.method_string()),
                             std::string(request.target()),
                             {},
                             std::move(request.body())};
        for (const auto& field : request) {
          seen.headerFields.push_back(
              {std::string(field.name_string()), std::string(field.value())});
        }
        {
          // The request is recorded before the handler runs, so requests() already lists a held
          // request.
          std::lock_guard lock(mutex);
          received.push_back(seen);
        }
        // The handler runs on the server thread, so while it runs no other connection makes
        // progress.
        Answer answer = handler(seen);
        if (answer.holdUntilClientLeaves) {
          char sink[512];
          try {
            // Reads and discards until the client closes or resets. The resulting error ends the
            // loop, and only then is the client counted as gone.
            for (;;) co_await socket.async_read_some(asio::buffer(sink), asio::use_awaitable);
          } catch (const boost::system::system_error&) {
          }
          std::lock_guard lock(mutex);
          ++clientsGone;
          // Wakes any waitForClientsGone call so it can check the new count.
          changed.notify_all();
          co_return;
        }
        bhttp::response<bhttp::string_body> response;
        response.result(static_cast<unsigned>(answer.status));
        response.version(11);
        for (const auto& field : answer.headerFields) response.insert(field.name, field.value);
        response.body() = std::move(answer.body);
        // The response keeps the connection open only if the request asked for that.
        response.keep_alive(request.keep_alive());
        // Sets Content-Length (or chunking) from the body so the client knows where the response
        // ends.
        response.prepare_payload();
        co_await bhttp::async_write(socket, response, asio::use_awaitable);
        if (!response.keep_alive()) co_return;
      }
    } catch (const boost::system::system_error&) {
      // The client closed the connection or sent something unreadable.
    }
  }

  asio::awaitable<void> accept() {
    for (;;) {
      // Each socket moves into its own detached coroutine, so a held connection does not stop new
      // ones from being accepted.
      tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
      asio::co_spawn(io, serve(std::move(socket)), asio::detached);
    }
  }
};

// The Impl lives in a shared_ptr; the thread captures a raw pointer to it, which stays valid
// because the destructor joins the thread before impl_ is released.
LoopbackServer::LoopbackServer(Handler handler) : impl_(std::make_shared<Impl>()) {
  impl_->handler = std::move(handler);
  // Port 0 lets the system pick a free port; url() reads the chosen one back from the acceptor.
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  // The accept loop is spawned before run() starts, because run() returns at once on an io_context
  // with no work.
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

LoopbackServer::~LoopbackServer() {
  // After stop(), no further coroutine steps run, so join() returns without waiting for open
  // connections.
  impl_->io.stop();
  impl_->thread.join();
}

std::string LoopbackServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(impl_->acceptor.local_endpoint().port()) +
         std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->received;
}

// clientsGone is never reset, so the count covers the server's whole life. The predicate form
// returns false if the count is still short when the limit expires.
bool LoopbackServer::waitForClientsGone(int count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->changed.wait_for(lock, limit, [&] { return impl_->clientsGone >= count; });
}

}  // namespace quib::testing
