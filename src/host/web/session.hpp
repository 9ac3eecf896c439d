#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Who may use the web face. Loopback is no boundary between the users of one
// machine, so the face makes a secret at start that only its owner sees (in
// the printed sign-in link and a 0600 file). A visit with the secret trades it
// for a session cookie; everything else needs that cookie.
//
//   SessionStore sessions(makeToken(), 8765);
//   if (sessions.isLoginSecret(query)) setCookie(sessions.cookie(sessions.open()));
//   if (auto s = sessions.find(cookieHeader)) ...   // s->serial names the session
//
// Not thread-safe: the face touches it on its io thread only.
namespace quib::host::web {

struct SessionLimits {
  // Each sign-in opens one; past this the least recently used one is closed.
  std::size_t maxSessions = 32;
};

class SessionStore {
 public:
  // `port` goes into the cookie's name: browsers keep cookies per host, not per
  // port, and another face on this machine must not overwrite ours.
  SessionStore(std::string loginSecret, std::uint16_t port, SessionLimits limits = {});

  // True when `candidate` is the secret; compared in constant time.
  bool isLoginSecret(std::string_view candidate) const;

  struct Session {
    std::uint64_t serial = 0;  // stable for the session's life, never reused
  };

  // A new session; its id goes into the cookie.
  struct Opened {
    Session session;
    std::string id;
  };
  Opened open();

  // The session the Cookie header names, if any of its values with our name
  // is a live session id. Marks it used.
  std::optional<Session> find(std::optional<std::string_view> cookieHeader);

  const std::string& cookieName() const { return cookieName_; }
  // The Set-Cookie value for a session id: HttpOnly, SameSite=Strict, for the
  // whole face, gone when the browser ends.
  std::string setCookie(std::string_view id) const;

  std::size_t size() const { return sessions_.size(); }

 private:
  struct Entry {
    std::string id;
    std::uint64_t serial;
    std::uint64_t lastUsed;
  };
  std::string secret_;
  std::string cookieName_;
  SessionLimits limits_;
  std::vector<Entry> sessions_;
  std::uint64_t nextSerial_ = 1;
  std::uint64_t clock_ = 0;
};

// The values of every cookie named `name` in a Cookie header, in order.
std::vector<std::string_view> cookieValues(std::string_view header, std::string_view name);

// The one value of query parameter `name` in a request target; nothing when it
// is missing, repeated or the target does not parse.
std::optional<std::string> singleQueryValue(std::string_view target, std::string_view name);

}  // namespace quib::host::web
