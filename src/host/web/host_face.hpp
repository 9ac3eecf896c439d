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
  std::function<platform::appintents::IntentResult(const platform::view::ActionInvocation&)>
      runButton;
  std::function<std::string(std::exception_ptr)> describeError;
};

// Binds when the host asks for the face (HostError when it cannot); the
// face's headline is the page's address.
std::function<std::unique_ptr<Face>(WidgetHost&)> webFaceFactory(HostFaceOptions options);

}  // namespace quib::host::web
