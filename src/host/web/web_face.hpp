#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "host/web/listen_address.hpp"
#include "host/web/web_api.hpp"

// The host's web face: serves the page and its JSON interface on one address,
// and pushes the watch face to every open page (server-sent events on
// /events) whenever something shown changes.
//
//   WebFace face({"127.0.0.1", 8765}, services);   // binds; HostError when it cannot
//   std::cout << face.link() << "\n";             // for the owner's eyes only
//   host.onChange([&] { face.changed(); });
//
// Everything it serves needs a session; the sign-in link (the address with
// the secret made at start) opens one. One thread serves the connections and
// awaits what requests wait for (actions, pick lists, the configuration
// handler), so slow servers behind actions never hold up what the page reads.
// Actions and providers need the main actor to be running elsewhere.
// Destroying the face closes every connection and waits for the requests in
// progress.
namespace quib::host::web {

struct WebFaceLimits {
  // Open event streams, in all and per session. Past either, the stream that
  // has been open longest gives way, so a page can always get one.
  std::size_t maxStreams = 64;
  std::size_t maxStreamsPerSession = 8;
  // A stream ends after this; the page connects again at once. A forgotten
  // connection holds its place no longer.
  std::chrono::milliseconds streamLifetime = std::chrono::minutes(5);
  // Sessions kept; signing in once more closes the least recently used.
  std::size_t maxSessions = 32;
  // Open connections. Past it, the oldest that has not shown a session gives
  // way to the new one; when every one has, the new one is closed at once.
  std::size_t maxConnections = 256;
  // A connection that has not shown a session is closed when its first
  // request has not come within this; a request without a session is answered
  // and the connection closed.
  std::chrono::milliseconds signInDeadline = std::chrono::seconds(10);
};

class WebFace {
 public:
  WebFace(ListenAddress listen, WebServices services, WebFaceLimits limits = {});
  ~WebFace();
  WebFace(const WebFace&) = delete;
  WebFace& operator=(const WebFace&) = delete;

  // http://ADDRESS:PORT/ with the port actually bound.
  std::string url() const;
  // The sign-in link: url() with the secret (?token=...). Whoever has it can
  // use the face; show it to its owner only.
  std::string link() const;
  ListenAddress boundAddress() const;
  // The token the page carries; for tests and scripts that drive the face.
  const std::string& token() const;
  // The name of the session cookie (it names the port).
  std::string cookieName() const;

  // Something shown may have changed. Any thread; bursts are merged.
  void changed();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::host::web
