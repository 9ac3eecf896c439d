#pragma once

#include <memory>
#include <string>

#include "host/web/listen_address.hpp"
#include "host/web/web_api.hpp"

// The host's web face: serves the page and its JSON interface on one address,
// and pushes the watch face to every open page (server-sent events on
// /events) whenever something shown changes.
//
//   WebFace face({"127.0.0.1", 8765}, services);   // binds; HostError when it cannot
//   std::cout << face.url() << "\n";
//   host.onChange([&] { face.changed(); });
//
// One thread serves the connections; requests that may block (actions, pick
// lists, the configuration handler) run on a few worker threads, which need
// the main actor to be running elsewhere. Destroying the face closes every
// connection and waits for the requests in progress.
namespace quib::host::web {

class WebFace {
 public:
  WebFace(ListenAddress listen, WebServices services);
  ~WebFace();
  WebFace(const WebFace&) = delete;
  WebFace& operator=(const WebFace&) = delete;

  // http://ADDRESS:PORT/ with the port actually bound.
  std::string url() const;
  ListenAddress boundAddress() const;
  // The token the page carries; for tests and scripts that drive the face.
  const std::string& token() const;

  // Something shown may have changed. Any thread; bursts are merged.
  void changed();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::host::web
