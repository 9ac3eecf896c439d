#pragma once

// The pieces of WebApi its handler files share; not for use outside this folder.
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/placement_service.hpp"
#include "host/web/change_signal.hpp"
#include "host/web/face_delta.hpp"
#include "host/web/statistics_view.hpp"
#include "host/web/web_api.hpp"
#include "platform/error.hpp"
#include "server/instance_directory.hpp"

namespace quib::host::web {

// A request the client got wrong: answered 400 with the reason.
class BadRequest : public Error {
 public:
  using Error::Error;
};

// What the request names is not there: answered 404.
class NotFound : public Error {
 public:
  using Error::Error;
};

// What the request asks no longer fits what is shown: answered 409.
class Conflict : public Error {
 public:
  using Error::Error;
};

struct ApiContext {
  ApiContext(WebServices services, std::string token);

  WebServices services;
  std::string token;
  PlacementService placements;
  server::InstanceDirectory servers;
  mutable ChangeSignal changes;
  mutable KeptStatistics statistics;

  std::string describe(std::exception_ptr error) const;
};

// The segments of a route's pattern that were {parameters}, in order.
using RouteParameters = std::vector<std::string>;

// ---- answers and request bodies ----

WebResponse jsonResponse(const boost::json::value& value, int status = 200);
WebResponse errorResponse(int status, const std::string& description);
WebResponse noContent();
boost::json::object parseBody(const std::string& body);
// A text member: nothing or null is "" unless `required`; longer than a form
// field ever is, or not text: BadRequest.
std::string textField(const boost::json::object& o, std::string_view key, bool required);
boost::json::value optionalText(const std::optional<std::string>& text);
// The class that draws a symbol's icon on the page (q-icon-NAME).
std::string iconClass(std::string_view symbol);
// An instance as the page shows it: the shared form, and the class of its icon.
boost::json::object instanceOptionJson(const platform::intents::INObject& item);

// ---- handlers, one file per area ----

using Answer = platform::runtime::Awaitable<WebResponse>;

// api_placements.cpp
boost::json::object stateJson(const ApiContext& api);
// A placement as the page draws it, without "loading" and "nextReload". With
// `timerFreeHtml`, a drawing that holds a timer also gives its drawing at a
// fixed time there.
boost::json::object drawnPlacement(const ApiContext& api, const PlacementSnapshot& p,
                                   platform::Date now, std::optional<std::string>* timerFreeHtml);
FaceView faceView(const ApiContext& api);
Answer getState(const ApiContext& api, const RouteParameters&, const WebRequest&);
Answer tap(const ApiContext& api, const RouteParameters& p, const WebRequest& request);
Answer getGallery(const ApiContext& api, const RouteParameters&, const WebRequest&);
Answer getGalleryOptions(const ApiContext& api, const RouteParameters& p, const WebRequest&);
Answer addPlacement(const ApiContext& api, const RouteParameters&, const WebRequest& request);
Answer removePlacement(const ApiContext& api, const RouteParameters& p, const WebRequest&);

// api_actions.cpp
Answer getActions(const ApiContext& api, const RouteParameters&, const WebRequest&);
Answer getActionOptions(const ApiContext& api, const RouteParameters& p, const WebRequest&);
Answer runAction(const ApiContext& api, const RouteParameters& p, const WebRequest& request);
boost::json::object resultJson(const platform::appintents::IntentResult& result,
                               platform::Date now);

// api_statistics.cpp
Answer getStatistics(const ApiContext& api, const RouteParameters&, const WebRequest&);
Answer refreshStatistics(const ApiContext& api, const RouteParameters& p, const WebRequest&);

// api_servers.cpp
Answer getServers(const ApiContext& api, const RouteParameters&, const WebRequest&);
Answer addServer(const ApiContext& api, const RouteParameters&, const WebRequest& request);
Answer editServer(const ApiContext& api, const RouteParameters& p, const WebRequest& request);
Answer testServer(const ApiContext& api, const RouteParameters&, const WebRequest& request);
Answer removeServer(const ApiContext& api, const RouteParameters& p, const WebRequest&);

}  // namespace quib::host::web
