#pragma once

#include <curl/curl.h>

#include <string>

// Pinned certificates for one transfer's TLS connections (internal to the
// session).
namespace quib::platform::http {
class CertificatePinStore;
}

namespace quib::platform::http::detail {

// What the certificate check of a transfer found; written on the session
// thread during the handshake and read there when the transfer ends.
struct TlsOutcome {
  // The session's pins; set before the transfer starts. None: nothing that
  // fails to verify is accepted.
  CertificatePinStore* pins = nullptr;
  bool pinMismatch = false;
  bool pinStoreFailed = false;
  std::string pinKey;  // "host:port" of the failed check
};

// Makes the transfer's TLS connections verify chain and host name together in
// OpenSSL and, when that fails, accept only the certificate pinned for the
// connection's host and port (one the user accepted; nothing is pinned here).
// A certificate that verifies becomes the pin. `outcome` must outlive
// the transfer. Returns false when libcurl does not use OpenSSL.
bool installTrustOnFirstUse(CURL* easy, TlsOutcome* outcome);

}  // namespace quib::platform::http::detail
