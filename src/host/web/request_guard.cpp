/*
 * Decides whether a request to the web face may go on. checkRequest checks, in this order,
 * repeated headers, then Host, then the session. For state-changing methods only, it then checks
 * Origin, Sec-Fetch-Site and the token. It returns the first refusal, which refusalText and
 * refusalStatus turn into a message and an HTTP status. Host and Origin must match the listening
 * address and port, and tokens are random hex compared in constant time.
 */
#include "host/web/request_guard.hpp"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <charconv>

#include "host/host_error.hpp"

namespace quib::host::web {
namespace {

std::string lower(std::string_view text) {
  return boost::algorithm::to_lower_copy(std::string(text));
}

struct HostPort {
  std::string host;  // lower case; IPv6 without brackets
  std::optional<unsigned> port;
};

// "name", "name:port", "[v6]" or "[v6]:port"; nothing when malformed.
std::optional<HostPort> splitHostPort(std::string_view text) {
  // For example, [::1]:8765 gives host ::1 and port 8765, and Example.com gives example.com with
  // no port. a:b:c and name: are malformed.
  HostPort out;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = lower(text.substr(1, close - 1));
    const auto rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else {
    const auto colon = text.find(':');
    if (colon != std::string_view::npos) {
      // A second colon outside brackets marks an unbracketed IPv6 address, which is refused.
      if (text.find(':', colon + 1) != std::string_view::npos) return std::nullopt;
      port = text.substr(colon + 1);
      if (port.empty()) return std::nullopt;
    }
    out.host = lower(text.substr(0, colon));
  }
  // An empty host, as in :80 or [], is malformed.
  if (out.host.empty()) return std::nullopt;
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (ec != std::errc() || end != port.data() + port.size() || value > 65535) return std::nullopt;
    out.port = value;
  }
  return out;
}

bool hostMatches(const GuardConfig& config, const HostPort& hp, unsigned defaultPort) {
  // A missing port counts as 80, so a face on 8765 needs the port written in Host and Origin.
  if (hp.port.value_or(defaultPort) != config.listening.port) return false;
  // localhost passes whatever address is bound, as long as the port agrees.
  if (hp.host == "localhost") return true;
  if (hp.host == lower(config.listening.address)) return true;
  // Bound to every address: any address literal reaches us as itself. Only
  // names can be re-pointed, so a literal is never a rebinding.
  return config.listening.isWildcard() && isIpLiteral(hp.host);
}

}  // namespace

std::string_view refusalText(Refusal refusal) {
  switch (refusal) {
    case Refusal::duplicateHeader:
      return "the request repeats a header that may appear once";
    case Refusal::noSession:
      return "sign in first";
    case Refusal::badHost:
      return "the Host header does not name this server";
    case Refusal::foreignOrigin:
      return "the request comes from another origin";
    case Refusal::missingToken:
      return "the request carries no token";
    case Refusal::wrongToken:
      return "the request carries a wrong token";
    case Refusal::crossSite:
      return "the request comes from another site";
  }
  return "refused";
}

// Only duplicateHeader and noSession have their own status; every other refusal gives 403.
int refusalStatus(Refusal refusal) {
  switch (refusal) {
    case Refusal::duplicateHeader:
      return 400;
    case Refusal::noSession:
      return 401;
    default:
      return 403;
  }
}

// These are the headers that may appear only once; the array is static, so the span stays valid.
std::span<const std::string_view> singleHeaders() {
  static constexpr std::string_view kNames[] = {"Host", "Origin", "Cookie", "X-Quib-Token",
                                                "Sec-Fetch-Site"};
  return kNames;
}

// Every method other than GET, HEAD and OPTIONS, including unknown ones, counts as changing state.
bool isStateChanging(std::string_view method) {
  return method != "GET" && method != "HEAD" && method != "OPTIONS";
}

bool isAllowedHost(const GuardConfig& config, std::string_view host) {
  const auto hp = splitHostPort(host);
  return hp && hostMatches(config, *hp, 80);
}

bool isOwnOrigin(const GuardConfig& config, std::string_view origin) {
  constexpr std::string_view kScheme = "http://";
  if (origin.size() <= kScheme.size() || lower(origin.substr(0, kScheme.size())) != kScheme) {
    return false;
  }
  const auto hp = splitHostPort(origin.substr(kScheme.size()));
  return hp && hostMatches(config, *hp, 80);
}

std::optional<Refusal> checkRequest(const GuardConfig& config, const RequestFacts& request) {
  if (request.duplicated) return Refusal::duplicateHeader;
  if (!request.host || !isAllowedHost(config, *request.host)) return Refusal::badHost;
  if (!request.hasSession) return Refusal::noSession;
  // Methods that do not change state need only a valid Host and a session.
  if (!isStateChanging(request.method)) return std::nullopt;
  // "null" (a sandboxed frame, a file page) is as foreign as any other site.
  if (request.origin && !isOwnOrigin(config, *request.origin)) return Refusal::foreignOrigin;
  // A request without Origin or Sec-Fetch-Site passes these two checks. When present, Origin must
  // name this server, and Sec-Fetch-Site must be same-origin or none.
  if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none") {
    return Refusal::crossSite;
  }
  // An empty token counts as missing, so it is never compared with the configured one.
  if (!request.token || request.token->empty()) return Refusal::missingToken;
  if (!sameToken(*request.token, config.token)) return Refusal::wrongToken;
  return std::nullopt;
}

std::string makeToken() {
  // The 32 random bytes become 64 lowercase hex digits, high nibble first.
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw HostError("no random bytes for the page's token");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (const unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

bool sameToken(std::string_view a, std::string_view b) {
  // Lengths are compared first; CRYPTO_memcmp then takes the same time wherever the bytes differ.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace quib::host::web
