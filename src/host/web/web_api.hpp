#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/placement_store.hpp"
#include "host/web/face_delta.hpp"
#include "host/widget_host.hpp"
#include "host/widget_set.hpp"
#include "platform/appintents/registry.hpp"
#include "platform/appintents/result.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/view/node.hpp"

// What the web face answers, without the transport: the page and its assets,
// and a JSON interface for the watch face, the gallery, the actions and the
// servers. The checks on Host, Origin and token happen before (see
// request_guard.hpp); this side trusts that they did.
//
//   WebApi api(services, token);
//   WebResponse answer = co_await api.handle({"GET", "/api/state", ""});
//
// Nothing in handle() blocks its thread: actions, pick lists, the
// configuration handler and the wait for the host to settle after a tap are
// awaited, so one thread serves every request.
namespace quib::host::web {

struct WebRequest {
  std::string method;
  std::string target;  // path and query, as sent
  std::string body;
};

struct WebResponse {
  int status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct WebServices {
  WidgetHost* host = nullptr;
  const WidgetSet* widgets = nullptr;
  // The placements the host reads (the same suite as `quib widget`).
  PlacementStore placements;
  // The actions on offer; nothing hides the actions panel.
  const platform::appintents::IntentRegistry* intents = nullptr;
  // Runs a widget button's action; fails with what the action fails with.
  // Nothing: taps are refused as unavailable.
  std::function<platform::runtime::Awaitable<platform::appintents::IntentResult>(
      platform::view::ActionInvocation)>
      runButton;
  // The text a person sees for a failure; nothing: quib::Error's localized
  // description, else what().
  std::function<std::string(std::exception_ptr)> describeError;
  // How long a tap waits for the host to have the new timelines in before it
  // answers (the page then waits for the pushed update instead).
  std::chrono::milliseconds settleTimeout = std::chrono::seconds(10);
  // How long the configuration handler may take to offer its options.
  std::chrono::milliseconds optionsTimeout = std::chrono::seconds(75);
};

struct ApiContext;

class WebApi {
 public:
  WebApi(WebServices services, std::string token);
  ~WebApi();
  WebApi(const WebApi&) = delete;
  WebApi& operator=(const WebApi&) = delete;

  // Answers one request; every failure becomes an answer (4xx for what the
  // client got wrong, 500 otherwise).
  platform::runtime::Awaitable<WebResponse> handle(WebRequest request) const;

  // The watch face as the page draws it: every placement with its HTML.
  // Pushed to the page whenever a timeline changes.
  boost::json::object state() const;
  // The same split per placement, for the event stream's changes only.
  FaceView faceView() const;
  // Changes whenever a stored server is added, edited or removed; read from
  // the store alone (no server is asked).
  std::string serversVersion() const;

  // The host showed a change (any thread): wakes taps waiting for it to settle.
  void changed();

 private:
  std::unique_ptr<ApiContext> context_;
};

// The CSS that draws each embedded icon by its name (q-icon-NAME).
std::string iconStyles();

}  // namespace quib::host::web
