/*
 * Serves the face's HTTP API. A fixed route table maps method and path to handlers for the page,
 * its assets and the JSON endpoints. WebApi::handle parses the target into segments, picks a
 * route, awaits the handler and turns the exception types it knows into JSON error answers with
 * matching status codes. ApiContext bundles the services, the page token, placements and servers
 * that handlers receive. The lower part holds shared helpers that build answers and read JSON
 * bodies with type and length checks.
 */
#include "host/web/web_api.hpp"

#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <cstdio>
#include <functional>

#include "host/host_error.hpp"
#include "host/symbols.hpp"
#include "host/web/api_context.hpp"
#include "host/web/assets.hpp"
#include "host/web/router.hpp"
#include "platform/appintents/errors.hpp"
#include "platform/json/encoder.hpp"

namespace quib::host::web {

namespace json = boost::json;

namespace {

constexpr std::string_view kTokenPlaceholder = "{{TOKEN}}";

// The token replaces only the first placeholder in the page. A page without the placeholder raises
// HostError, which handle answers with 400.
Answer page(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  std::string html(assets::indexHtml());
  const auto at = html.find(kTokenPlaceholder);
  if (at == std::string::npos) throw HostError("the page has no place for its token");
  html.replace(at, kTokenPlaceholder.size(), api.token);
  co_return WebResponse{200, "text/html; charset=utf-8", std::move(html), {}};
}

Answer icon(const ApiContext&, const RouteParameters& p, const WebRequest&) {
  for (const auto& icon : assets::icons()) {
    // p[0] is the {name} segment, so the request "/icons/shield.svg" matches the icon named
    // shield; an unknown name becomes 404 through NotFound.
    if (std::string(icon.name) + ".svg" == p[0]) {
      co_return WebResponse{200, "image/svg+xml", std::string(icon.svg), {}};
    }
  }
  throw NotFound("no such icon");
}

Answer state(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  co_return jsonResponse(stateJson(api));
}

// Every request the face answers, once. GET routes answer HEAD too.
const Router<ApiContext>& routes() {
  // The table is built once, on the first call, as a function-local static that C++ initializes
  // once even with concurrent callers. A duplicate pattern makes add throw logic_error here, on
  // that first call.
  static const Router<ApiContext> router = [] {
    Router<ApiContext> r;
    r.add("GET", "/", page);
    r.add(
        "GET", "/app.css",
        [](const ApiContext&, const RouteParameters&, const WebRequest&) -> Answer {
          co_return WebResponse{200, "text/css; charset=utf-8", std::string(assets::appCss()), {}};
        });
    r.add("GET", "/app.js",
          [](const ApiContext&, const RouteParameters&, const WebRequest&) -> Answer {
            co_return WebResponse{
                200, "text/javascript; charset=utf-8", std::string(assets::appJs()), {}};
          });
    r.add("GET", "/icons.css",
          [](const ApiContext&, const RouteParameters&, const WebRequest&) -> Answer {
            co_return WebResponse{200, "text/css; charset=utf-8", iconStyles(), {}};
          });
    r.add("GET", "/icons/{name}", icon);
    // Where a browser looks for the page's icon on pages that name none.
    r.add("GET", "/favicon.ico",
          [](const ApiContext&, const RouteParameters&, const WebRequest&) -> Answer {
            for (const auto& icon : assets::icons()) {
              // The favicon is the shield icon, sent as SVG; without that icon the answer is 404.
              if (icon.name == "shield") {
                co_return WebResponse{200, "image/svg+xml", std::string(icon.svg), {}};
              }
            }
            throw NotFound("no such icon");
          });
    r.add("GET", "/api/state", state);
    r.add("GET", "/api/gallery", getGallery);
    r.add("GET", "/api/gallery/{kind}/options", getGalleryOptions);
    r.add("POST", "/api/placements", addPlacement);
    r.add("DELETE", "/api/placements/{id}", removePlacement);
    r.add("POST", "/api/placements/{id}/tap", tap);
    r.add("GET", "/api/actions", getActions);
    r.add("POST", "/api/actions/{action}/run", runAction);
    r.add("GET", "/api/actions/{action}/parameters/{parameter}/options", getActionOptions);
    r.add("GET", "/api/statistics", getStatistics);
    r.add("POST", "/api/statistics/{id}/refresh", refreshStatistics);
    r.add("GET", "/api/servers", getServers);
    r.add("POST", "/api/servers", addServer);
    r.add("POST", "/api/servers/test", testServer);
    r.add("PATCH", "/api/servers/{id}", editServer);
    r.add("DELETE", "/api/servers/{id}", removeServer);
    return r;
  }();
  return router;
}

}  // namespace

// Each icon gets one CSS rule that sets --q-icon to its URL under /icons/, which the icon route
// serves; for example, "shield" gives .q-icon-shield{--q-icon:url("/icons/shield.svg")}.
std::string iconStyles() {
  std::string css;
  for (const auto& icon : assets::icons()) {
    css += ".q-icon-" + std::string(icon.name) + "{--q-icon:url(\"/icons/" +
           std::string(icon.name) + ".svg\")}\n";
  }
  return css;
}

ApiContext::ApiContext(WebServices s, std::string t)
    : services(std::move(s)),
      token(std::move(t)),
      placements(*services.widgets, services.placements, services.optionsTimeout),
      // Widgets that show "the first server" may now show another.
      servers([host = services.host] {
        // The callback holds its own copy of the host pointer, and a null host makes it do
        // nothing.
        if (host) host->reloadAllTimelines();
      }) {}

std::string ApiContext::describe(std::exception_ptr error) const {
  // A supplied describeError takes over entirely. Without one, the text comes from the Error's
  // description, then from what(), then from a fixed string.
  if (services.describeError) return services.describeError(error);
  try {
    std::rethrow_exception(error);
  } catch (const Error& e) {
    return e.localizedDescription();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error.";
  }
}

WebApi::WebApi(WebServices services, std::string token)
    : context_(std::make_unique<ApiContext>(std::move(services), std::move(token))) {}

WebApi::~WebApi() = default;

json::object WebApi::state() const {
  return stateJson(*context_);
}

FaceView WebApi::faceView() const {
  return web::faceView(*context_);
}

std::string WebApi::serversVersion() const {
  std::string records;
  for (const auto& listed : context_->servers.list()) {
    records += platform::json::write(listed.toJson());
    records += '\n';
  }
  char hex[17];
  // The fingerprint of the server list hashes each record's JSON on its own line with std::hash
  // and writes the result as 16 zero-padded hex digits; the buffer holds those digits and the
  // terminator. A change to any record's JSON changes the text that is hashed.
  std::snprintf(hex, sizeof hex, "%016zx", std::hash<std::string>{}(records));
  return hex;
}

void WebApi::changed() {
  // Notifies whatever waits on the context's changes.
  context_->changes.notify();
}

platform::runtime::Awaitable<WebResponse> WebApi::handle(WebRequest request) const {
  // An exception from parsing, matching or the handler's await is stored here and sorted by type
  // in the block below.
  std::exception_ptr failure;
  try {
    const auto url = boost::urls::parse_origin_form(request.target);
    // A target that is not a path with an optional query, such as an absolute URL or "*", gets
    // 400.
    if (!url) throw BadRequest("the request target is not a path");
    std::vector<std::string> segments;
    // The segments are decoded, so "/icons/a%20b.svg" gives "icons" and "a b.svg".
    for (const auto& segment : url->segments()) segments.emplace_back(segment);
    const auto match = routes().match(request.method, segments);
    // match reports 405 only when the path fits a route that has another method; it matches HEAD
    // as GET.
    if (match.outcome == RouteOutcome::notFound) co_return errorResponse(404, "not found");
    if (match.outcome == RouteOutcome::methodNotAllowed) {
      co_return errorResponse(405, "method not allowed here");
    }
    co_return co_await (*match.handler)(*context_, match.parameters, request);
  } catch (...) {
    failure = std::current_exception();
  }
  // Catch clauses are tried from top to bottom, so an exception that derives from a type listed
  // earlier gets that type's status. Anything not listed becomes 500 with describe's text.
  try {
    std::rethrow_exception(failure);
  } catch (const BadRequest& e) {
    co_return errorResponse(400, e.what());
  } catch (const NotFound& e) {
    co_return errorResponse(404, e.what());
  } catch (const Conflict& e) {
    co_return errorResponse(409, e.what());
  } catch (const platform::appintents::IntentInputError& e) {
    co_return errorResponse(400, e.localizedDescription());
  } catch (const server::InvalidInstanceError& e) {
    co_return errorResponse(400, e.localizedDescription());
  } catch (const server::UnknownInstanceError& e) {
    co_return errorResponse(404, e.localizedDescription());
  } catch (const server::InstanceListEditError& e) {
    co_return errorResponse(409, e.localizedDescription());
  } catch (const UnknownPlacementError& e) {
    co_return errorResponse(404, e.localizedDescription());
  } catch (const HostError& e) {
    co_return errorResponse(400, e.localizedDescription());
  } catch (...) {
    co_return errorResponse(500, context_->describe(std::current_exception()));
  }
}

// ---- answers and request bodies ----

namespace {
// The longest accepted text field, measured in bytes of the JSON string.
constexpr std::size_t kMaxTextField = 512;
}  // namespace

WebResponse jsonResponse(const json::value& value, int status) {
  return {status, "application/json", platform::json::write(value), {}};
}

WebResponse errorResponse(int status, const std::string& description) {
  // Every error body has the shape {"error":{"description":...}}.
  return jsonResponse(json::object{{"error", json::object{{"description", description}}}}, status);
}

WebResponse noContent() {
  // A 204 answer has an empty content type and an empty body.
  return {204, "", "", {}};
}

json::object parseBody(const std::string& body) {
  boost::system::error_code ec;
  auto value = json::parse(body, ec);
  // Unparsable JSON and top-level values that are not objects, such as arrays or strings, both
  // become 400 through BadRequest.
  if (ec || !value.is_object()) throw BadRequest("the body must be a JSON object");
  return std::move(value.as_object());
}

std::string textField(const json::object& o, std::string_view key, bool required) {
  const auto* v = o.if_contains(key);
  // A JSON null counts as missing, and an optional field that is missing gives an empty string.
  if (!v || v->is_null()) {
    if (required) throw BadRequest("\"" + std::string(key) + "\" is missing");
    return {};
  }
  if (!v->is_string()) throw BadRequest("\"" + std::string(key) + "\" must be text");
  // For example, a 513-byte string is refused with 400.
  if (v->get_string().size() > kMaxTextField) {
    throw BadRequest("\"" + std::string(key) + "\" is too long");
  }
  return std::string(v->get_string());
}

json::value optionalText(const std::optional<std::string>& text) {
  // nullopt becomes JSON null.
  return text ? json::value(*text) : json::value();
}

std::string iconClass(std::string_view symbol) {
  // The name passes through htmlIconName and takes the same "q-icon-" prefix that iconStyles uses
  // for its classes.
  return "q-icon-" + std::string(htmlIconName(symbol));
}

json::object instanceOptionJson(const platform::intents::INObject& item) {
  auto o = instanceJson(item);
  // The icon key is set only when the item has a display image.
  if (item.displayImage()) o["icon"] = iconClass(item.displayImage()->systemImageName);
  return o;
}

}  // namespace quib::host::web
