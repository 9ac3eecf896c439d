#pragma once

#include <functional>
#include <memory>

#include "host/host_runner.hpp"
#include "host/web/listen_address.hpp"
#include "host/web/web_api.hpp"

// The web face as one of `quib host`'s faces (RunOptions::extraFace).
namespace quib::host::web {

struct HostFaceOptions {
  ListenAddress listen;
  // The same widgets the host serves (the gallery, the instance options).
  WidgetSet widgets;
  const platform::appintents::IntentRegistry* intents = nullptr;
  std::function<platform::runtime::Awaitable<platform::appintents::IntentResult>(
      platform::view::ActionInvocation)>
      runButton;
  std::function<std::string(std::exception_ptr)> describeError;
  // Hand the sign-in link to the desktop's browser at start.
  bool open = false;
  std::string opener = "xdg-open";
  // Told, from another thread, when the browser could not be opened.
  std::function<void(const std::string&)> notice;
};

// Binds when the host asks for the face (HostError when it cannot); the
// face's headline is its sign-in link, which is also kept in QUIB_HOME/web-link
// (0600) while the face runs. With `open`, the browser gets it through a 0600
// page in QUIB_HOME (web-open.html) that moves on to the link: the link itself
// on a command line would show in every user's process list.
std::function<std::unique_ptr<Face>(WidgetHost&)> webFaceFactory(HostFaceOptions options);

}  // namespace quib::host::web
