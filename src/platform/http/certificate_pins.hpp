#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/http/pin_store.hpp"

// Certificates the user accepted, kept per host and port in the settings suite
// "quib.certificates" (key "host:port", value the SHA-256 fingerprint of the
// certificate's DER form as colon-separated upper-case hex). A certificate
// that does not verify is never pinned by a connection: only the user's
// explicit acceptance of its fingerprint (acceptCertificate) pins it. A
// certificate that verifies normally is always accepted and becomes the pin,
// so that an unverifiable one showing up later is compared with it.
namespace quib::platform::http {

inline constexpr const char* kCertificatePinSuite = "quib.certificates";

struct PinnedCertificate {
  std::string host;
  int port = 0;
  std::string sha256;
  bool operator==(const PinnedCertificate&) const = default;
};

// "host:port" with the host lower-cased; IPv6 addresses keep their brackets.
std::string pinKey(const std::string& host, int port);

std::optional<std::string> pinnedCertificate(const std::string& host, int port);
void pinCertificate(const std::string& host, int port, const std::string& sha256);
// The user accepted the certificate with fingerprint `sha256` for host:port:
// it becomes the pin (in the canonical form) and the server's recorded
// refusal is dropped. std::invalid_argument when `sha256` is not a SHA-256
// fingerprint (see parseFingerprint).
void acceptCertificate(const std::string& host, int port, const std::string& sha256);
// Drops the pin and the server's recorded refusal, so that a certificate that
// does not verify is refused until the user accepts one again. Returns
// whether a pin was there.
bool forgetPinnedCertificate(const std::string& host, int port);
// Every pin, ordered by key. Entries that are not a pin are left out.
std::vector<PinnedCertificate> pinnedCertificates();

// Compares `sha256` with the pin of host:port; pins nothing. An entry that is
// not a readable fingerprint counts as a different one.
PinCheck checkPin(const std::string& host, int port, const std::string& sha256);
// Makes a normally verified certificate the pin of host:port (writes only on change).
void recordVerifiedCertificate(const std::string& host, int port, const std::string& sha256);

// The last refusal of a certificate of host:port, kept (in the settings suite
// "quib.certificate-refusals") until a certificate of that server is accepted
// or its pin is forgotten, so that any process can tell the user what to do.
struct CertificateRefusal {
  std::string host;  // as in pinKey()
  int port = 0;
  PinRefusal reason = PinRefusal::differs;
  std::string presentedSha256;  // the refused certificate's fingerprint
  bool operator==(const CertificateRefusal&) const = default;
};
inline constexpr const char* kCertificateRefusalSuite = "quib.certificate-refusals";

std::optional<CertificateRefusal> lastCertificateRefusal(const std::string& host, int port);
void recordCertificateRefusal(const std::string& host, int port, PinRefusal reason,
                              const std::string& presentedSha256);

// What the user is told about a refusal for `key` ("host:port"): it names the
// commands that settle it, with `instanceId` as the server's ID ("ID" when the
// caller does not know which configured server it is).
std::string certificateRefusalMessage(PinRefusal reason, const std::string& key,
                                      const std::string& instanceId = "ID");

// Colon-separated upper-case hex of the bytes ("AB:01:...").
std::string formatFingerprint(const unsigned char* bytes, std::size_t length);
// Whether two fingerprints name the same bytes, whatever their case or colons.
bool sameFingerprint(const std::string& a, const std::string& b);
// The canonical form ("AB:01:...", 32 bytes) of a SHA-256 fingerprint given as
// 64 hex digits, in either case, either bare or as colon-separated pairs;
// nothing for any other text.
std::optional<std::string> parseFingerprint(const std::string& text);

}  // namespace quib::platform::http
