#include "platform/http/transfer.hpp"

#include <openssl/x509_vfy.h>

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <unordered_map>

#include "platform/http/certificate_pins.hpp"

namespace quib::platform::http::detail {

namespace {

// Field names are ASCII tokens: compared without a locale, which would cost
// more than the rest of reading a field.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  return text;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  if (transfer->response.body.size() + length > transfer->maxResponseBytes) {
    transfer->tooLarge = true;
    return 0;  // makes curl end the transfer
  }
  transfer->response.body.append(data, length);
  return length;
}

// The most of an announced body made room for before it comes: a server that
// announces much and sends little must not make us hold it all.
constexpr std::size_t kLargestBodyReservation = std::size_t{1} << 20;

// Reads a Content-Length field of the answer the caller gets. Interim and
// redirect answers are left out: their bodies are not what the caller gets.
// Refuses (false) a body above the limit; otherwise makes room for the body.
bool takeAnnouncedLength(Transfer& transfer, std::string_view name, std::string_view value) {
  if (!iequals(name, "Content-Length")) return true;
  // An answer to HEAD announces the length of a body it never sends.
  if (transfer.request.method == "HEAD" || transfer.answerStatus == 204) return true;
  if (transfer.answerStatus < 200 ||
      (transfer.answerStatus >= 300 && transfer.answerStatus < 400)) {
    return true;
  }
  std::uint64_t announced = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), announced);
  // A number too large to read is too large to take.
  if (ec == std::errc::result_out_of_range) return false;
  if (ec != std::errc() || end != value.data() + value.size()) return true;
  if (announced > transfer.maxResponseBytes) return false;
  // Appending piece by piece would otherwise grow and copy the body again and again.
  transfer.response.body.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(announced, kLargestBodyReservation)));
  return true;
}

size_t onHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const size_t length = size * count;
  std::string_view raw(data, length);
  if (raw.empty()) return length;
  auto& fields = transfer->response.headerFields;
  if (raw.starts_with("HTTP/")) {
    // A new answer begins (after a redirect or an interim 1xx): keep only the last one's fields.
    fields.clear();
    // Room for a usual answer's fields at once.
    fields.reserve(8);
    const auto blank = raw.find(' ');
    transfer->answerStatus = 0;
    if (blank != std::string_view::npos) {
      const auto code = raw.substr(blank + 1, 3);
      std::from_chars(code.data(), code.data() + code.size(), transfer->answerStatus);
    }
    return length;
  }
  if ((raw.front() == ' ' || raw.front() == '\t') && !fields.empty()) {
    auto more = trim(raw);  // an obsolete folded continuation line
    if (!more.empty()) fields.back().value.append(" ").append(more);
    return length;
  }
  const auto line = trim(raw);
  const auto colon = line.find(':');
  if (line.empty() || colon == std::string_view::npos || colon == 0) return length;
  const auto name = trim(line.substr(0, colon));
  const auto value = trim(line.substr(colon + 1));
  if (!takeAnnouncedLength(*transfer, name, value)) {
    transfer->tooLarge = true;
    return 0;  // refused before a byte of the body is read
  }
  fields.push_back({std::string(name), std::string(value)});
  return length;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t uploadTotal, curl_off_t uploaded) {
  auto* transfer = static_cast<Transfer*>(user);
  if (uploadTotal <= 0 || uploaded == transfer->uploadReported) return 0;
  transfer->uploadReported = uploaded;
  try {
    transfer->request.uploadProgress.report(static_cast<std::uint64_t>(uploaded),
                                            static_cast<std::uint64_t>(uploadTotal));
  } catch (...) {
    // An observer's failure is no reason to drop the transfer, and must not
    // unwind through curl.
  }
  return 0;
}

// curl_slist_append returns the list's head, or null leaving the list as it was.
bool append(HeaderList& list, const char* line) {
  curl_slist* grown = curl_slist_append(list.get(), line);
  if (!grown) return false;
  (void)list.release();
  list.reset(grown);
  return true;
}

}  // namespace

TransferError errorFor(CURLcode code, const Transfer& transfer) {
  const Easy& easy = *transfer.easy;
  std::string detail = easy.errorBuffer[0] ? easy.errorBuffer : curl_easy_strerror(code);
  if (easy.tls.pinMismatch) {
    return TransferError(url_error::serverCertificateUntrusted,
                         certificateRefusalMessage(PinRefusal::differs, easy.tls.pinKey),
                         std::move(detail), easy.tls.pinKey);
  }
  if (easy.tls.pinStoreFailed) {
    return TransferError(url_error::secureConnectionFailed,
                         certificateRefusalMessage(PinRefusal::unreadable, easy.tls.pinKey),
                         std::move(detail), easy.tls.pinKey);
  }
  if (transfer.tooLarge) {
    return TransferError(url_error::dataLengthExceedsMaximum,
                         TransferError::describe(url_error::dataLengthExceedsMaximum),
                         std::move(detail));
  }
  int urlCode = url_error::unknown;
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
      urlCode = url_error::unsupportedURL;
      break;
    case CURLE_URL_MALFORMAT:
      urlCode = url_error::badURL;
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
      urlCode = url_error::cannotFindHost;
      break;
    case CURLE_COULDNT_CONNECT:
      urlCode = url_error::cannotConnectToHost;
      break;
    case CURLE_OPERATION_TIMEDOUT:
      urlCode = url_error::timedOut;
      break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
      urlCode = url_error::networkConnectionLost;
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      urlCode = url_error::httpTooManyRedirects;
      break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      urlCode = url_error::badServerResponse;
      break;
    case CURLE_BAD_CONTENT_ENCODING:
      urlCode = url_error::cannotDecodeContentData;
      break;
    case CURLE_FILESIZE_EXCEEDED:
      urlCode = url_error::dataLengthExceedsMaximum;
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      urlCode = url_error::cancelled;
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_USE_SSL_FAILED:
      urlCode = url_error::secureConnectionFailed;
      break;
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CLIENTCERT:
      urlCode = url_error::clientCertificateRejected;
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: {
      long verifyResult = X509_V_OK;
      curl_easy_getinfo(easy.handle.get(), CURLINFO_SSL_VERIFYRESULT, &verifyResult);
      if (verifyResult == X509_V_ERR_CERT_HAS_EXPIRED) {
        urlCode = url_error::serverCertificateHasBadDate;
      } else if (verifyResult == X509_V_ERR_CERT_NOT_YET_VALID) {
        urlCode = url_error::serverCertificateNotYetValid;
      } else {
        urlCode = url_error::serverCertificateUntrusted;
      }
      break;
    }
    default:
      break;
  }
  return TransferError(urlCode, TransferError::describe(urlCode), std::move(detail));
}

namespace {

// What a kept handle's options hold over from its last transfer beside the
// session's own: nothing for a plain GET.
bool isPlainGet(const Request& request) {
  return request.method == "GET" && request.body.empty() && !request.uploadProgress.report;
}

TransferError badRequestError() {
  return TransferError(url_error::badURL, TransferError::describe(url_error::badURL));
}

HeaderList headerList(const Request& request) {
  HeaderList headers;
  bool hasExpect = false;
  for (const auto& field : request.headerFields) {
    if (!isToken(field.name) || !isFieldValue(field.value)) throw badRequestError();
    hasExpect = hasExpect || iequals(field.name, "Expect");
    // "Name;" is curl's way of sending a field with an empty value.
    std::string line = field.value.empty() ? field.name + ";" : field.name + ": " + field.value;
    if (!append(headers, line.c_str())) {
      throw TransferError(url_error::unknown, TransferError::describe(url_error::unknown));
    }
  }
  // Bodies go out at once rather than after a 100-continue round trip.
  if (!hasExpect) append(headers, "Expect:");
  return headers;
}

// The request's header lines, checked; none when the kept handle's own were
// made from the same fields (the same server asked again) and serve as they are.
std::optional<HeaderList> headerLinesFor(const Request& request, const Easy* kept) {
  if (kept && kept->headers && kept->headersFrom == request.headerFields) return std::nullopt;
  return headerList(request);
}

// Gives the handle the lines made for this request, if any were.
void takeHeaders(Easy& easy, const Request& request, std::optional<HeaderList> made) {
  if (!made) return;
  easy.headers = std::move(*made);
  easy.headersFrom = request.headerFields;
}

// The options that change from one transfer to the next, whatever the request.
void setPerTransfer(Transfer& transfer) {
  CURL* easy = transfer.easy->handle.get();
  curl_easy_setopt(easy, CURLOPT_URL, transfer.request.url.c_str());
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer.easy->headers.get());
  long timeoutMs = 0;
  if (transfer.deadline) {
    // What is left of the time-out after the wait for a place.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *transfer.deadline - std::chrono::steady_clock::now());
    timeoutMs = static_cast<long>(std::max<long long>(left.count(), 1));
  }
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
}

}  // namespace

bool configure(Transfer& transfer, const Session::Options& options, EasyPointer reused) {
  const Request& request = transfer.request;
  // A request refused here leaves the kept handle as it was, for the next one.
  transfer.easy = std::move(reused);
  if (!isToken(request.method)) throw badRequestError();
  // Checked and made before the handle is touched.
  std::optional<HeaderList> headers = headerLinesFor(request, transfer.easy.get());

  const bool plainGet = isPlainGet(request);
  if (transfer.easy) {
    Easy& kept = *transfer.easy;
    // Whatever happened on its last transfer is not this one's.
    kept.tls.pinMismatch = false;
    kept.tls.pinStoreFailed = false;
    kept.tls.pinKey.clear();
    kept.errorBuffer[0] = '\0';
    if (kept.plainGet && plainGet) {
      takeHeaders(kept, request, std::move(headers));
      setPerTransfer(transfer);
      return false;
    }
    curl_easy_reset(kept.handle.get());
  } else {
    transfer.easy = std::make_unique<Easy>();
    transfer.easy->handle.reset(curl_easy_init());
    if (!transfer.easy->handle)
      throw TransferError(url_error::unknown, TransferError::describe(url_error::unknown));
    transfer.easy->tls.pins = options.pins.get();
  }
  Easy& kept = *transfer.easy;
  // Until it is set up whole, the handle is not one to take as it stands.
  kept.plainGet = false;
  CURL* easy = kept.handle.get();
  takeHeaders(kept, request, std::move(headers));
  setPerTransfer(transfer);

  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // Handles are reused; a TLS session resumed from an earlier transfer would
  // skip the certificate check that trust on first use relies on.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, kept.errorBuffer);
  // Redirects are followed; curl leaves Authorization and Cookie fields out once
  // a redirect leaves the original host, port or scheme.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 16L);
  curl_easy_setopt(easy, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
  if (request.uploadProgress.report) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  const std::string& method = request.method;
  // curl sends a request again, unasked, when a kept connection turns out to
  // have been closed by the server. Only a request that changes nothing may go
  // out twice; any other gets a connection of its own and fails if it drops.
  if (method != "GET" && method != "HEAD") curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  const bool alwaysSendsLength = method == "POST" || method == "PUT" || method == "PATCH";
  if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (!request.body.empty() || alwaysSendsLength) {
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    if (method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    if (method != "GET") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  if (!options.caFile.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options.trust == CertificateTrust::trustOnFirstUse &&
      !installTrustOnFirstUse(easy, &kept.tls)) {
    throw TransferError(url_error::secureConnectionFailed,
                        "Trusting certificates on first use needs libcurl built with OpenSSL.");
  }
  kept.plainGet = plainGet;
  return true;
}

std::string serverOf(const std::string& url) {
  // Callers ask the same few URLs again and again (widgets polling their
  // servers, a reload asking each of them in turn): the answers are kept per
  // thread, and started over when that many are kept.
  thread_local std::unordered_map<std::string, std::string> kept;
  if (const auto it = kept.find(url); it != kept.end()) return it->second;
  std::string server = parsedServerOf(url);
  if (kept.size() >= kKeptServers) kept.clear();
  kept.emplace(url, server);
  return server;
}

std::string parsedServerOf(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::string server;
  for (const auto& [part, flags, separator] :
       {std::tuple{CURLUPART_SCHEME, 0u, ""}, std::tuple{CURLUPART_HOST, 0u, "://"},
        std::tuple{CURLUPART_PORT, static_cast<unsigned>(CURLU_DEFAULT_PORT), ":"}}) {
    char* text = nullptr;
    if (curl_url_get(parsed.get(), part, &text, flags) != CURLUE_OK) return {};
    server.append(separator).append(text);
    curl_free(text);
  }
  boost::algorithm::to_lower(server);
  return server;
}

}  // namespace quib::platform::http::detail
