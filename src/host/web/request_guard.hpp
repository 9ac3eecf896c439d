#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "host/web/listen_address.hpp"

// The web face's checks on every request, before anything is read or changed:
//  - the headers these checks read appear at most once, so no two parts of a
//    chain of servers can each pick another one;
//  - Host must name the address the face listens on (or localhost) with its
//    port, so a page from a name that was re-pointed at this machine (DNS
//    rebinding) cannot talk to it;
//  - the request belongs to a session (see session.hpp): loopback is no
//    boundary between the users of one machine;
//  - a state-changing request must carry the token the page was served with,
//    and must not come from a foreign Origin (a cross-site form or script).
namespace quib::host::web {

struct GuardConfig {
  ListenAddress listening;  // with the port actually bound
  std::string token;        // per start, embedded in the page
};

// What the guard looks at; absent headers are nothing.
struct RequestFacts {
  std::string_view method;
  std::optional<std::string_view> host;
  std::optional<std::string_view> origin;
  std::optional<std::string_view> token;      // X-Quib-Token
  std::optional<std::string_view> fetchSite;  // Sec-Fetch-Site
  // A header of singleHeaders() that the request carries more than once.
  std::optional<std::string_view> duplicated;
  bool hasSession = false;
};

enum class Refusal {
  duplicateHeader,
  badHost,
  noSession,
  foreignOrigin,
  missingToken,
  wrongToken,
  crossSite
};

// "the Host header names another server", ...
std::string_view refusalText(Refusal refusal);
// 400 for a malformed request, 401 without a session, else 403.
int refusalStatus(Refusal refusal);

// The headers the checks read, each of which a request may carry once.
std::span<const std::string_view> singleHeaders();

// GET, HEAD and OPTIONS read; everything else changes state.
bool isStateChanging(std::string_view method);

// Nothing when the request may go on.
std::optional<Refusal> checkRequest(const GuardConfig& config, const RequestFacts& request);

// The origins the page itself is served from ("http://127.0.0.1:8765", ...).
bool isOwnOrigin(const GuardConfig& config, std::string_view origin);
bool isAllowedHost(const GuardConfig& config, std::string_view host);

// A fresh token: 32 random bytes as 64 hexadecimal digits.
std::string makeToken();

// Compares in time independent of where the texts differ.
bool sameToken(std::string_view a, std::string_view b);

}  // namespace quib::host::web
