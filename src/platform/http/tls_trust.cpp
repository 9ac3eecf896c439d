#include "platform/http/tls_trust.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/http/certificate_pins.hpp"

namespace quib::platform::http::detail {
namespace {

// Whom a TLS connection talks to, attached to the connection's SSL_CTX so it
// lives exactly as long as the connection.
struct ConnectionTrust {
  std::string host;  // as in the URL; IPv6 in brackets
  int port = 0;
  TlsOutcome* outcome = nullptr;  // valid during the handshake, which the transfer drives
};

void freeConnectionTrust(void*, void* ptr, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<ConnectionTrust*>(ptr);
}

int trustIndex() {
  static const int index =
      SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, freeConnectionTrust);
  return index;
}

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned flags) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, flags) != CURLUE_OK || !raw) return std::nullopt;
  std::unique_ptr<char, CurlTextDeleter> owned(raw);
  return std::string(raw);
}

// Host and port of the connection being made: the effective URL, which
// follows redirects.
std::optional<std::pair<std::string, int>> connectionTarget(CURL* easy) {
  char* effective = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) != CURLE_OK || !effective) {
    return std::nullopt;
  }
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective, 0) != CURLUE_OK) {
    return std::nullopt;
  }
  auto host = urlPart(url.get(), CURLUPART_HOST, 0);
  auto port = urlPart(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!host || !port) return std::nullopt;
  try {
    return std::pair{*host, std::stoi(*port)};
  } catch (...) {
    return std::nullopt;
  }
}

// Asks OpenSSL to check the name within chain verification, so one verdict
// covers both.
bool expectPeerName(X509_VERIFY_PARAM* param, const std::string& host) {
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') {
    bare = bare.substr(1, bare.size() - 2);
    if (auto zone = bare.find('%'); zone != std::string::npos) bare.resize(zone);
  }
  unsigned char address[16];
  if (inet_pton(AF_INET, bare.c_str(), address) == 1 ||
      inet_pton(AF_INET6, bare.c_str(), address) == 1) {
    return X509_VERIFY_PARAM_set1_ip_asc(param, bare.c_str()) == 1;
  }
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return X509_VERIFY_PARAM_set1_host(param, bare.c_str(), bare.size()) == 1;
}

// Keeps the refusal for whoever asks later; the refusal stands either way.
void remember(const ConnectionTrust& trust, PinRefusal reason, const std::string& fingerprint) {
  try {
    if (auto* pins = trust.outcome->pins)
      pins->recordRefusal(trust.host, trust.port, reason, fingerprint);
  } catch (...) {
  }
}

int verifyWithPin(X509_STORE_CTX* store, void*) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* trust =
      ssl ? static_cast<ConnectionTrust*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), trustIndex()))
          : nullptr;
  // Without knowing whom we talk to there is nothing to compare with.
  if (!trust || !trust->outcome) return 0;
  if (!expectPeerName(X509_STORE_CTX_get0_param(store), trust->host)) return 0;
  const bool verified = X509_verify_cert(store) == 1;

  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!leaf || X509_digest(leaf, EVP_sha256(), digest, &length) != 1) return verified ? 1 : 0;
  const std::string fingerprint = formatFingerprint(digest, length);
  auto* pins = trust->outcome->pins;
  if (verified) {
    try {
      // Later unverifiable certificates are then measured against this one.
      if (pins) pins->recordVerified(trust->host, trust->port, fingerprint);
    } catch (...) {
      // A verified certificate stands on its own; the pin is a bonus.
    }
    return 1;
  }
  try {
    if (!pins) throw std::logic_error("no pin store");
    switch (pins->check(trust->host, trust->port, fingerprint)) {
      case PinCheck::matches:
        X509_STORE_CTX_set_error(store, X509_V_OK);
        return 1;
      case PinCheck::none:
        // Nothing is trusted that the user has not accepted; the refusal keeps
        // the fingerprint so that it can be shown to them. The verification
        // error stays, so the transfer fails as with a system-only session.
        remember(*trust, PinRefusal::unconfirmed, fingerprint);
        return 0;
      case PinCheck::differs:
        trust->outcome->pinMismatch = true;
        trust->outcome->pinKey = pinKey(trust->host, trust->port);
        remember(*trust, PinRefusal::differs, fingerprint);
        return 0;
    }
  } catch (...) {
    // An unreadable pin store must not let the certificate in.
  }
  trust->outcome->pinStoreFailed = true;
  trust->outcome->pinKey = pinKey(trust->host, trust->port);
  remember(*trust, PinRefusal::unreadable, fingerprint);
  return 0;
}

CURLcode onSslContext(CURL* easy, void* sslContext, void* userData) {
  auto* ctx = static_cast<SSL_CTX*>(sslContext);
  auto target = connectionTarget(easy);
  if (!target || trustIndex() < 0) return CURLE_SSL_CONNECT_ERROR;
  auto trust = std::make_unique<ConnectionTrust>();
  trust->host = target->first;
  trust->port = target->second;
  trust->outcome = static_cast<TlsOutcome*>(userData);
  if (SSL_CTX_set_ex_data(ctx, trustIndex(), trust.get()) != 1) return CURLE_SSL_CONNECT_ERROR;
  (void)trust.release();  // freeConnectionTrust owns it now
  SSL_CTX_set_cert_verify_callback(ctx, verifyWithPin, nullptr);
  // A refused certificate ends the handshake rather than being left for a later check.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // The verdict above must hold for the whole connection.
  SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
  return CURLE_OK;
}

}  // namespace

bool installTrustOnFirstUse(CURL* easy, TlsOutcome* outcome) {
  if (curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, onSslContext) != CURLE_OK) return false;
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, outcome);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  // The name is checked by OpenSSL together with the chain (see verifyWithPin),
  // so that a wrongly named but pinned certificate is judged by its pin.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  // Every handshake goes through the pin check; a resumed session would skip it.
  curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  return true;
}

}  // namespace quib::platform::http::detail
