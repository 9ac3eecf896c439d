/*
 * Keeps the face's sign-in sessions in a vector and reads the parts of a request that name them.
 * open makes a random id with a fresh serial and a use stamp from a counter, first dropping the
 * least recently used entry when the store is full. find pulls each value of the store's cookie
 * from a Cookie header, looks it up and bumps that entry's stamp. setCookie writes the header
 * value that hands an id to the browser, and singleQueryValue reads one query parameter from a
 * request target.
 */
#include "host/web/session.hpp"

#include <boost/url/parse.hpp>

#include "host/web/request_guard.hpp"

namespace quib::host::web {

SessionStore::SessionStore(std::string loginSecret, std::uint16_t port, SessionLimits limits)
    : secret_(std::move(loginSecret)),
      cookieName_("quib_session_" + std::to_string(port)),
      limits_(limits) {}

bool SessionStore::isLoginSecret(std::string_view candidate) const {
  // An empty secret matches nothing, so a store made with an empty secret accepts no sign-in at
  // all, not even an empty candidate.
  return !secret_.empty() && sameToken(candidate, secret_);
}

SessionStore::Opened SessionStore::open() {
  // A maxSessions of zero means no limit. With 32 entries and a 33rd sign-in, the entry with the
  // smallest lastUsed stamp is erased first, so the store stays at 32.
  if (limits_.maxSessions > 0 && sessions_.size() >= limits_.maxSessions) {
    auto oldest = sessions_.begin();
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
      if (it->lastUsed < oldest->lastUsed) oldest = it;
    }
    sessions_.erase(oldest);
  }
  // The clock is bumped before it is stored, so a new session counts as the most recently used
  // one; serials only grow and are not handed out again after an erase.
  Entry entry{makeToken(), nextSerial_++, ++clock_};
  sessions_.push_back(entry);
  return {{entry.serial}, entry.id};
}

std::optional<SessionStore::Session> SessionStore::find(
    std::optional<std::string_view> cookieHeader) {
  if (!cookieHeader) return std::nullopt;
  // Values are tried in header order, and the first one that names a live session wins.
  for (const auto value : cookieValues(*cookieHeader, cookieName_)) {
    // Every stored id is compared whole, so the time taken tells nothing of
    // how close a guess came.
    Entry* match = nullptr;
    for (auto& entry : sessions_) {
      if (sameToken(value, entry.id)) match = &entry;
    }
    if (match) {
      // Refreshing the stamp here means that eviction in open picks the session least recently
      // opened or found.
      match->lastUsed = ++clock_;
      return Session{match->serial};
    }
  }
  return std::nullopt;
}

std::string SessionStore::setCookie(std::string_view id) const {
  // No Max-Age or Expires is set, so the browser keeps the cookie only until it ends.
  return cookieName_ + "=" + std::string(id) + "; Path=/; HttpOnly; SameSite=Strict";
}

std::vector<std::string_view> cookieValues(std::string_view header, std::string_view name) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The `<=` visits the piece after the last ';' too, and pieces without '=' are skipped. For
  // example, "a=1; quib_session_8765=\"x\"" gives the key quib_session_8765 with the value x once
  // it is trimmed and unquoted.
  while (start <= header.size()) {
    const auto end = std::min(header.find(';', start), header.size());
    auto pair = header.substr(start, end - start);
    const auto eq = pair.find('=');
    if (eq != std::string_view::npos) {
      auto key = pair.substr(0, eq);
      auto value = pair.substr(eq + 1);
      auto trim = [](std::string_view s) {
        while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
        while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
        return s;
      };
      key = trim(key);
      value = trim(value);
      // A quoted cookie value loses its surrounding double quotes.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      if (key == name) out.push_back(value);
    }
    start = end + 1;
  }
  return out;
}

std::optional<std::string> singleQueryValue(std::string_view target, std::string_view name) {
  const auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  std::optional<std::string> found;
  for (const auto& param : url->params()) {
    if (param.key != name) continue;
    // A second occurrence ends the search with nothing, even when both values are equal.
    if (found) return std::nullopt;
    found = param.value;
  }
  return found;
}

}  // namespace quib::host::web
