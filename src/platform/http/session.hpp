#pragma once

// send() is an Asio async operation, so its template lives here; only the
// small Asio headers it needs are included. The transfer machinery (libcurl,
// OpenSSL, the session thread) stays in session.cpp.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "platform/http/request.hpp"
#include "platform/http/transfer_error.hpp"

namespace quib::platform::http {

class CertificatePinStore;

// How a server's certificate is judged.
enum class CertificateTrust {
  // Chain and host name must verify.
  system,
  // As `system`; when that fails, the certificate is accepted only if it is the
  // one pinned for that host and port, and is pinned when there is none yet.
  // A certificate that verifies replaces the pin (see certificate_pins.hpp).
  trustOnFirstUse,
};

// An HTTP session on libcurl's multi interface: one thread of its own (or the
// executor given in its options) drives every transfer, connections are kept
// and reused, and any number of transfers may be in flight at once. Destroying the session ends the
// transfers still in flight with url_error::cancelled.
class Session {
 public:
  struct Options {
    CertificateTrust trust = CertificateTrust::system;
    // A PEM bundle of authorities to trust instead of the system's.
    std::string caFile;
    // Larger answers fail with url_error::dataLengthExceedsMaximum.
    std::size_t maxResponseBytes = std::size_t{64} << 20;
    // Transfers in flight at once, in all and to one server (scheme, host and
    // port); later ones wait their turn, and their time-out counts from their
    // start. In all as many as curl's own --parallel-max allows; to one server
    // as many connections as a browser opens to one host.
    std::size_t maxConcurrentTransfers = 50;
    std::size_t maxTransfersPerServer = 6;
    // Where trustOnFirstUse keeps its pins (see certificate_pins.hpp); used on
    // the session's thread. None: a SuitePinStore of the session's own.
    std::shared_ptr<CertificatePinStore> pins;
    // Where transfers are driven. None: a thread of the session's own, which
    // every request and every answer crosses. Given (the executor the callers
    // mostly run on, such as the main actor): libcurl is driven there by socket
    // readiness, and a caller on it is answered without crossing threads. It
    // must run one handler at a time (one thread, or a strand); certificate pins
    // and upload observers are then used on it. Destroying the session from
    // another thread is safe; transfers only progress while it runs.
    boost::asio::any_io_executor executor;
  };

  using Completion = std::function<void(std::exception_ptr, Response)>;
  using Signature = void(std::exception_ptr, Response);

  Session();
  explicit Session(Options options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Options& options() const;

  // Performs the request. Completes with the response (any status) or with a
  // TransferError, on the executor associated with the completion handler (for
  // `co_await session.send(request)`, the awaiting coroutine's). A cancellation
  // emitted on the handler's slot ends the transfer with url_error::cancelled.
  template <class Token = boost::asio::use_awaitable_t<>>
  auto send(Request request, Token&& token = {}) {
    return boost::asio::async_initiate<Token, Signature>(
        [this](auto handler, Request request) {
          using Handler = decltype(handler);
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          boost::asio::any_io_executor executor = boost::asio::get_associated_executor(handler);
          const auto id = reserveTransferId();
          if (slot.is_connected()) {
            slot.assign(
                [impl = std::weak_ptr<Impl>(impl_), id](boost::asio::cancellation_type type) {
                  // A transfer cannot be undone, so only terminal cancellation applies.
                  if ((type & boost::asio::cancellation_type::terminal) !=
                      boost::asio::cancellation_type::none) {
                    cancelTransfer(impl, id);
                  }
                });
          }
          auto owned = std::make_shared<Handler>(std::move(handler));
          Completion done = [owned, slot](std::exception_ptr error, Response response) mutable {
            if (slot.is_connected()) slot.clear();
            (*owned)(std::move(error), std::move(response));
          };
          startTransfer(id, std::move(request), std::move(executor), std::move(done));
        },
        token, std::move(request));
  }

  class Impl;

 private:
  std::uint64_t reserveTransferId();
  void startTransfer(std::uint64_t id, Request request, boost::asio::any_io_executor executor,
                     Completion done);
  static void cancelTransfer(const std::weak_ptr<Impl>& impl, std::uint64_t id);

  std::shared_ptr<Impl> impl_;
};

// Sets libcurl up, and the TLS library it loads: about a millisecond that the
// first session made does otherwise before its first request. Once per
// process; a caller while it runs elsewhere waits for it. For a program to run
// ahead of its first request (runtime::StartAhead).
void initialiseLibrary();

}  // namespace quib::platform::http
