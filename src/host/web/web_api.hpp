#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/placement_store.hpp"
#include "host/widget_host.hpp"
#include "host/widget_set.hpp"
#include "platform/appintents/registry.hpp"
#include "platform/appintents/result.hpp"
#include "platform/view/node.hpp"

// What the web face answers, without the transport: the page and its assets,
// and a JSON interface for the watch face, the gallery, the actions and the
// servers. The checks on Host, Origin and token happen before (see
// request_guard.hpp); this side trusts that they did.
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
  // Runs a widget button's action; throws what it fails with. Nothing: taps
  // are refused as unavailable.
  std::function<platform::appintents::IntentResult(const platform::view::ActionInvocation&)>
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

class WebApi {
 public:
  WebApi(WebServices services, std::string token);

  // Requests that run actions, queries or the configuration handler block
  // until those are done; they need the main actor running on another thread.
  static bool mayBlock(const WebRequest& request);

  WebResponse handle(const WebRequest& request) const;

  // The watch face as the page draws it: every placement with its HTML.
  // Pushed to the page whenever a timeline changes.
  boost::json::object state() const;

 private:
  WebResponse route(const WebRequest& request) const;
  WebResponse page() const;
  WebResponse tap(const std::string& id, const std::string& body) const;
  WebResponse gallery() const;
  WebResponse galleryOptions(const std::string& kind) const;
  WebResponse addPlacement(const std::string& body) const;
  WebResponse removePlacement(const std::string& id) const;
  WebResponse actions() const;
  WebResponse actionOptions(const std::string& action, const std::string& parameter) const;
  WebResponse runAction(const std::string& action, const std::string& body) const;
  WebResponse servers() const;
  WebResponse addServer(const std::string& body) const;
  WebResponse removeServer(const std::string& id) const;
  std::string describe(std::exception_ptr error) const;

  WebServices services_;
  std::string token_;
};

// The CSS that draws each embedded icon by its name (q-icon-NAME).
std::string iconStyles();

}  // namespace quib::host::web
