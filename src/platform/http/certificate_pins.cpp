#include "platform/http/certificate_pins.hpp"

#include <algorithm>
#include <boost/algorithm/string/case_conv.hpp>
#include <cctype>
#include <charconv>
#include <mutex>

#include "platform/suite/suite.hpp"

namespace quib::platform::http {
namespace {

// Serialises check-and-pin within the process, so two first contacts at once
// cannot both believe they pinned their own certificate.
std::mutex gPinMutex;

std::shared_ptr<Suite> pinSuite() {
  return Suite::open(kCertificatePinSuite);
}

// Hex digits only, lower-cased; empty when anything but hex and colons is there.
std::string normalizedFingerprint(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == ':') continue;
    if (!std::isxdigit(c)) return {};
    out.push_back(static_cast<char>(std::tolower(c)));
  }
  return out;
}

std::optional<std::string> storedPin(Suite& suite, const std::string& key) {
  auto value = suite.storedObject(key);
  if (!value) return std::nullopt;
  if (const auto* text = value->getIf<std::string>()) return *text;
  return std::string();  // present but unreadable: never matches
}

}  // namespace

std::string pinKey(const std::string& host, int port) {
  std::string name = boost::algorithm::to_lower_copy(host);
  // An IPv6 address is written as in a URL, so "::1" and "[::1]" share a pin.
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  return name + ":" + std::to_string(port);
}

std::optional<std::string> pinnedCertificate(const std::string& host, int port) {
  return storedPin(*pinSuite(), pinKey(host, port));
}

void pinCertificate(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  pinSuite()->set(pinKey(host, port), plist::Value(sha256));
}

bool forgetPinnedCertificate(const std::string& host, int port) {
  std::lock_guard lock(gPinMutex);
  auto suite = pinSuite();
  const auto key = pinKey(host, port);
  if (!suite->storedObject(key)) return false;
  suite->removeObject(key);
  return true;
}

std::vector<PinnedCertificate> pinnedCertificates() {
  std::vector<PinnedCertificate> pins;
  for (const auto& [key, value] : pinSuite()->storedEntries()) {
    const auto* text = value.getIf<std::string>();
    const auto colon = key.rfind(':');
    if (!text || colon == std::string::npos || colon == 0) continue;
    int port = 0;
    const char* first = key.data() + colon + 1;
    const char* last = key.data() + key.size();
    auto [end, ec] = std::from_chars(first, last, port);
    if (ec != std::errc() || end != last || first == last) continue;
    pins.push_back({key.substr(0, colon), port, *text});
  }
  return pins;
}

PinCheck checkOrPin(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  auto suite = pinSuite();
  const auto key = pinKey(host, port);
  auto pin = storedPin(*suite, key);
  if (!pin) {
    suite->set(key, plist::Value(sha256));
    return PinCheck::pinnedNow;
  }
  return sameFingerprint(*pin, sha256) ? PinCheck::matches : PinCheck::differs;
}

void recordVerifiedCertificate(const std::string& host, int port, const std::string& sha256) {
  std::lock_guard lock(gPinMutex);
  auto suite = pinSuite();
  const auto key = pinKey(host, port);
  auto pin = storedPin(*suite, key);
  if (!pin || !sameFingerprint(*pin, sha256)) suite->set(key, plist::Value(sha256));
}

std::string formatFingerprint(const unsigned char* bytes, std::size_t length) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    if (i) out.push_back(':');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

bool sameFingerprint(const std::string& a, const std::string& b) {
  const auto na = normalizedFingerprint(a);
  return !na.empty() && na == normalizedFingerprint(b);
}

}  // namespace quib::platform::http
