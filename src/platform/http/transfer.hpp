#pragma once

// One transfer of a Session: the request, the curl easy handle that carries it
// and what comes back. Used by session.cpp only; curl's types stay out of the
// public headers.
#include <curl/curl.h>

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/session.hpp"
#include "platform/http/tls_trust.hpp"

namespace quib::platform::http::detail {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

// A curl easy handle with what curl is given pointers to for all its
// transfers. Handles are kept for the next transfers with their options set:
// one set up for a plain GET (`plainGet`) is given the next plain GET with
// only the options that differ per request changed, which spares resetting
// and setting up the handle again.
struct Easy {
  EasyHandle handle;
  TlsOutcome tls;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  bool plainGet = false;
  // The request's header lines as curl takes them, and the fields they were
  // made from: the next request with the same fields (a widget asking its
  // server again) sends the same list.
  HeaderList headers;
  HeaderFields headersFrom;
};
using EasyPointer = std::unique_ptr<Easy>;

struct Transfer {
  std::uint64_t id = 0;
  Request request;
  std::string server;                     // scheme, host and port, for the limit per server
  boost::asio::any_io_executor executor;  // tracks work until the completion is posted
  Session::Completion done;
  std::size_t maxResponseBytes = 0;
  // The request's time-out counts from when it was sent, the wait for a free
  // place included: a server that holds its answers back must not grow an
  // endless queue of requests behind it.
  std::optional<std::chrono::steady_clock::time_point> deadline;

  EasyPointer easy;
  Response response;
  bool tooLarge = false;
  int answerStatus = 0;            // of the answer whose head is being read
  curl_off_t uploadReported = -1;  // the last count given to the request's upload observer
};

// Gives the transfer its easy handle (`reused`, or a new one when null) and
// fills it from the request; a TransferError when the request cannot be sent
// as given. True when the handle was set up from scratch (options that the
// caller adds of its own must then be set again), false when a handle kept
// from a plain GET only had the per-request options changed.
bool configure(Transfer& transfer, const Session::Options& options, EasyPointer reused);

// The TransferError for a transfer curl ended with `code`.
TransferError errorFor(CURLcode code, const Transfer& transfer);

// "scheme://host:port" of a URL, the port spelled out even when it is the
// scheme's default; empty when curl cannot read the URL (the transfer then
// fails as a bad URL).
std::string serverOf(const std::string& url);
// The same, always read afresh from the URL.
std::string parsedServerOf(const std::string& url);
// How many URLs' servers a thread keeps before it starts over.
inline constexpr std::size_t kKeptServers = 256;

}  // namespace quib::platform::http::detail
