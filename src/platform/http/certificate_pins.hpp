#pragma once

#include <optional>
#include <string>
#include <vector>

// Certificates trusted on first contact, kept per host and port in the
// settings suite "quib.certificates" (key "host:port", value the SHA-256
// fingerprint of the certificate's DER form as colon-separated upper-case hex).
// A certificate that verifies normally is always accepted and becomes the pin,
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
// Lets the next contact trust whatever certificate the server shows then.
// Returns whether a pin was there.
bool forgetPinnedCertificate(const std::string& host, int port);
// Every pin, ordered by key. Entries that are not a pin are left out.
std::vector<PinnedCertificate> pinnedCertificates();

enum class PinCheck { pinnedNow, matches, differs };
// Compares `sha256` with the pin of host:port, pinning it when there is none.
// An entry that is not a readable fingerprint counts as a different one.
PinCheck checkOrPin(const std::string& host, int port, const std::string& sha256);
// Makes a normally verified certificate the pin of host:port (writes only on change).
void recordVerifiedCertificate(const std::string& host, int port, const std::string& sha256);

// Colon-separated upper-case hex of the bytes ("AB:01:...").
std::string formatFingerprint(const unsigned char* bytes, std::size_t length);
// Whether two fingerprints name the same bytes, whatever their case or colons.
bool sameFingerprint(const std::string& a, const std::string& b);

}  // namespace quib::platform::http
