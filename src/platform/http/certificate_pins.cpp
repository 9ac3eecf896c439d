/*
 * Keeps certificate pins and refusal records in two settings suites keyed by pinKey(), and decides
 * whether a presented SHA-256 fingerprint matches a pin. The functions that check, write or forget
 * pins hold gPinMutex. checkPin compares, recordVerifiedCertificate and acceptCertificate write a
 * pin and then drop the server's refusal through clearRefusal, and forgetPinnedCertificate drops
 * both the pin and the refusal. Fingerprints are compared after normalizedFingerprint, so case and
 * colons never matter. parseFingerprint turns user text into the upper-case colon form that
 * formatFingerprint writes. The detail functions hold the write steps that the in-memory store
 * also uses.
 */
#include "platform/http/certificate_pins.hpp"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <cctype>
#include <charconv>
#include <mutex>
#include <stdexcept>

#include "platform/http/pin_entries.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"
#include "platform/text/enum_text.hpp"

namespace quib::platform::http {
namespace {

// Serialises check-and-pin within the process, so two first contacts at once
// cannot both believe they pinned their own certificate.
std::mutex gPinMutex;

std::shared_ptr<Suite> pinSuite() {
  // Opens the suite anew on each call; nothing is cached here.
  return Suite::open(kCertificatePinSuite);
}

std::shared_ptr<Suite> refusalSuite() {
  return Suite::open(kCertificateRefusalSuite);
}

// Accepting a certificate settles any earlier refusal. Called for every
// accepted handshake, so it writes only when there is something to drop; a
// refusal store that cannot be opened is no reason to refuse the connection.
void clearRefusal(const std::string& key) {
  try {
    auto suite = refusalSuite();
    // Looking first avoids a write for the common case of no refusal kept.
    if (suite->storedObject(key)) suite->removeObject(key);
  } catch (...) {
  }
}

// Hex digits only, lower-cased; empty when anything but hex and colons is there.
std::string normalizedFingerprint(const std::string& text) {
  // Example: "Ab:0c" gives "ab0c", while "Ab-0c" gives "" because '-' is neither hex nor a colon.
  std::string out;
  for (unsigned char c : text) {
    if (c == ':') continue;
    // An empty result is what sameFingerprint treats as no match.
    if (!std::isxdigit(c)) return {};
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

// Absent gives nullopt (PinCheck::none), while a stored value that is not text gives "", which
// sameFingerprint never matches, so it counts as differs.
std::optional<std::string> pinText(const std::optional<plist::Value>& value) {
  if (!value) return std::nullopt;
  if (const auto* text = value->getIf<std::string>()) return *text;
  return std::string();  // present but unreadable: never matches
}

std::optional<std::string> storedPin(Suite& suite, const std::string& key) {
  return pinText(suite.storedObject(key));
}

// Thrown out of an update to leave the entry as it was.
struct Unchanged {};

// Compares `sha256` with the stored pin of `key`, which is left in `pin`.
PinCheck checkIn(Suite& suite, const std::string& key, const std::string& sha256,
                 std::optional<std::string>& pin) {
  // `pin` is filled before any return, so the caller sees the stored text even on a mismatch.
  pin = storedPin(suite, key);
  if (!pin) return PinCheck::none;
  return sameFingerprint(*pin, sha256) ? PinCheck::matches : PinCheck::differs;
}

}  // namespace

namespace detail {

// Makes `sha256` the pin of `key` unless it is already (one transaction).
void recordVerifiedIn(Suite& suite, const std::string& key, const std::string& sha256) {
  try {
    // Reading and writing happen in the same update, so no other writer can slip between the
    // comparison and the write. A non-text entry reads as "" and is written over.
    suite.update(key, [&](std::optional<plist::Value> value) -> std::optional<plist::Value> {
      const auto pin = pinText(value);
      if (pin && sameFingerprint(*pin, sha256)) throw Unchanged{};
      // Stored exactly as passed, not in canonical form.
      return plist::Value(sha256);
    });
  } catch (const Unchanged&) {
  }
}

// Keeps the refusal unless the same one is kept already: a server that is
// refused is refused at every attempt, and each would otherwise be a write.
void recordRefusalIn(Suite& suite, const std::string& host, int port, PinRefusal reason,
                     const std::string& presentedSha256) {
  plist::Dictionary fields;
  fields["reason"] = plist::Value(std::string(text::enumText(reason, "differs")));
  fields["sha256"] = plist::Value(presentedSha256);
  const plist::Value entry(std::move(fields));
  const auto key = pinKey(host, port);
  try {
    // Compares the whole dictionary, so a refusal with another reason or another fingerprint is
    // written.
    if (suite.storedObject(key) == entry) return;
  } catch (const SuiteDamagedError&) {
    // Written over below.
  }
  // Also overwrites an entry that could not be read.
  suite.set(key, entry);
}

}  // namespace detail

std::string pinKey(const std::string& host, int port) {
  // Example: pinKey("Example.COM", 443) gives "example.com:443", and pinKey("::1", 8443) gives
  // "[::1]:8443". An empty host has no colon, so front() is never reached for it.
  std::string name = boost::algorithm::to_lower_copy(host);
  // An IPv6 address is written as in a URL, so "::1" and "[::1]" share a pin.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

std::optional<std::string> pinnedCertificate(const std::string& host, int port) {
  // Takes no lock; an entry that is not text comes back as "".
  return storedPin(*pinSuite(), pinKey(host, port));
}

void pinCertificate(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  // The text is stored as given, without parsing, and any refusal is left in place.
  pinSuite()->set(pinKey(host, port), plist::Value(sha256));
}

void acceptCertificate(const std::string& host, int port, const std::string& sha256) {
  // Parsing happens before the lock, so bad input throws without touching either suite.
  const auto canonical = parseFingerprint(sha256);
  if (!canonical) throw std::invalid_argument("not a SHA-256 fingerprint");
  std::lock_guard lock(gPinMutex);
  const auto key = pinKey(host, port);
  pinSuite()->set(key, plist::Value(*canonical));
  // The pin is written first, and a refusal store that fails is ignored by clearRefusal.
  clearRefusal(key);
}

bool forgetPinnedCertificate(const std::string& host, int port) {
  std::lock_guard lock(gPinMutex);
  auto suite = pinSuite();
  const auto key = pinKey(host, port);
  // The refusal is dropped even when no pin turns out to be there.
  clearRefusal(key);
  if (!suite->storedObject(key)) return false;
  suite->removeObject(key);
  return true;
}

std::vector<PinnedCertificate> pinnedCertificates() {
  std::vector<PinnedCertificate> pins;
  for (const auto& [key, value] : pinSuite()->storedEntries()) {
    const auto* text = value.getIf<std::string>();
    // The last colon splits the key, so "[::1]:443" gives host "[::1]" and port 443.
    const auto colon = key.rfind(':');
    // Skips entries that are not text, keys without a colon and keys with an empty host.
    if (!text || colon == std::string::npos || colon == 0) continue;
    int port = 0;
    const char* first = key.data() + colon + 1;
    const char* last = key.data() + key.size();
    auto [end, ec] = std::from_chars(first, last, port);
    // `end != last` rejects a port with trailing characters, such as "443x".
    if (ec != std::errc() || end != last || first == last) continue;
    pins.push_back({key.substr(0, colon), port, *text});
  }
  return pins;
}

PinCheck checkPin(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  const auto key = pinKey(host, port);
  std::optional<std::string> pin;
  const auto result = checkIn(*pinSuite(), key, sha256, pin);
  // Only a match settles a refusal; none and differs leave it for the user.
  if (result == PinCheck::matches) clearRefusal(key);
  return result;
}

void recordVerifiedCertificate(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  const auto key = pinKey(host, port);
  // Writes only when the pin changes, but the refusal is always looked at afterwards.
  detail::recordVerifiedIn(*pinSuite(), key, sha256);
  clearRefusal(key);
}

std::optional<CertificateRefusal> lastCertificateRefusal(const std::string& host, int port) {
  const auto key = pinKey(host, port);
  const auto value = refusalSuite()->storedObject(key);
  const auto* entry = value ? value->getIf<plist::Dictionary>() : nullptr;
  if (!entry) return std::nullopt;
  // The host comes from the key, so it is lower-cased and bracketed as pinKey makes it. Fields
  // that are missing or not text keep these defaults.
  CertificateRefusal refusal{key.substr(0, key.rfind(':')), port, PinRefusal::differs, {}};
  if (auto it = entry->find("reason"); it != entry->end()) {
    if (const auto* name = it->second.getIf<std::string>()) {
      refusal.reason = text::enumFromText<PinRefusal>(*name).value_or(PinRefusal::differs);
    }
  }
  if (auto it = entry->find("sha256"); it != entry->end()) {
    if (const auto* text = it->second.getIf<std::string>()) refusal.presentedSha256 = *text;
  }
  return refusal;
}

void recordCertificateRefusal(const std::string& host, int port, PinRefusal reason,
                              const std::string& presentedSha256) {
  // Takes no lock and writes through recordRefusalIn, which skips an identical record.
  detail::recordRefusalIn(*refusalSuite(), host, port, reason, presentedSha256);
}

std::string certificateRefusalMessage(PinRefusal reason, const std::string& key,
                                      const std::string& instanceId) {
  const std::string forget = "\"quib instances forget-certificate " + instanceId + "\"";
  const std::string test = "\"quib instances test " + instanceId + "\"";
  const std::string accept =
      "\"quib instances edit " + instanceId + " --trust-fingerprint FINGERPRINT\"";
  // Added only for the placeholder "ID", to tell the user to put in the real one.
  const std::string whose = instanceId == "ID" ? " with the instance's ID" : "";
  const std::string howToAccept = "Run " + test + whose +
                                  " to see its SHA-256 fingerprint and, if it is the one the "
                                  "server itself shows, accept it with " +
                                  accept + ".";
  // differs, and any value not named in the cases, gets the message after the switch.
  switch (reason) {
    case PinRefusal::unreadable:
      return "The certificate trusted for " + key +
             " could not be read, so the connection was refused. Run " + forget + whose +
             ", then accept the certificate the server shows. " + howToAccept;
    case PinRefusal::unconfirmed:
      return "The certificate of " + key +
             " could not be verified and has not been accepted, so the connection was "
             "refused. " +
             howToAccept;
    case PinRefusal::differs:
      break;
  }
  return "The certificate of " + key +
         " is not the one that was accepted for it. If the server's certificate was replaced on "
         "purpose, run " +
         forget + whose + ", then accept the new one. " + howToAccept;
}

std::string formatFingerprint(const unsigned char* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    // A colon comes before every byte but the first, so 3 bytes give 8 characters.
    if (i) out.push_back(':');
    // High nibble first: byte 0xA5 becomes "A5".
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

bool sameFingerprint(const std::string& a, const std::string& b) {
  const auto na = normalizedFingerprint(a);
  return !na.empty() && na == normalizedFingerprint(b);
}

std::optional<std::string> parseFingerprint(const std::string& text) {
  constexpr std::size_t kBytes = 32;
  // 32 bytes are 64 digits bare, or 95 characters with 31 colons between the pairs.
  const bool bare = text.size() == 2 * kBytes;
  const bool paired = text.size() == 3 * kBytes - 1;
  if (!bare && !paired) return std::nullopt;
  unsigned char bytes[kBytes];
  const std::size_t step = bare ? 2 : 3;
  for (std::size_t i = 0; i < kBytes; ++i) {
    const std::size_t at = i * step;
    // Colons only between pairs, and all of them.
    if (paired && i > 0 && text[at - 1] != ':') return std::nullopt;
    unsigned value = 0;
    // Reads exactly two characters in base 16; the end check rejects a pair whose second character
    // is not hex.
    const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + 2, value, 16);
    if (ec != std::errc() || end != text.data() + at + 2) return std::nullopt;
    bytes[i] = static_cast<unsigned char>(value);
  }
  // Re-formatting gives one stored form for either input shape or case.
  return formatFingerprint(bytes, kBytes);
}

}  // namespace quib::platform::http
