#include "host/web/web_api.hpp"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/url/parse.hpp>
#include <future>
#include <optional>

#include "host/action_runner.hpp"
#include "host/host_error.hpp"
#include "host/html_renderer.hpp"
#include "host/symbols.hpp"
#include "host/web/assets.hpp"
#include "platform/appintents/errors.hpp"
#include "platform/appintents/runner.hpp"
#include "platform/json/encoder.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/uuid.hpp"
#include "server/app_group.hpp"
#include "server/instance_list_edit.hpp"
#include "server/instance_storage.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::host::web {

namespace json = boost::json;
namespace appintents = platform::appintents;
using platform::Clock;
using platform::intents::INIntent;
using platform::intents::INObject;
using platform::intents::INObjectCollection;

namespace {

constexpr std::string_view kTokenPlaceholder = "{{TOKEN}}";
constexpr std::size_t kMaxTextField = 512;

WebResponse jsonResponse(const json::value& value, int status = 200) {
  return {status, "application/json", platform::json::write(value), {}};
}

WebResponse errorResponse(int status, const std::string& description) {
  return jsonResponse(json::object{{"error", json::object{{"description", description}}}}, status);
}

WebResponse noContent() {
  return {204, "", "", {}};
}

// A request the client got wrong: answered 400 with the reason.
class BadRequest : public Error {
 public:
  using Error::Error;
};

json::object parseBody(const std::string& body) {
  boost::system::error_code ec;
  auto value = json::parse(body, ec);
  if (ec || !value.is_object()) throw BadRequest("the body must be a JSON object");
  return std::move(value.as_object());
}

std::string textField(const json::object& o, std::string_view key, bool required) {
  const auto* v = o.if_contains(key);
  if (!v || v->is_null()) {
    if (required) throw BadRequest("\"" + std::string(key) + "\" is missing");
    return {};
  }
  if (!v->is_string()) throw BadRequest("\"" + std::string(key) + "\" must be text");
  if (v->get_string().size() > kMaxTextField) {
    throw BadRequest("\"" + std::string(key) + "\" is too long");
  }
  return std::string(v->get_string());
}

json::value optionalText(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value();
}

std::string iconClass(std::string_view symbol) {
  return "q-icon-" + std::string(htmlIconName(symbol));
}

json::object objectJson(const INObject& item) {
  json::object o;
  o["identifier"] = optionalText(item.identifier());
  o["display"] = item.displayString();
  o["subtitle"] = optionalText(item.subtitleString());
  if (item.displayImage()) o["icon"] = iconClass(item.displayImage()->systemImageName);
  return o;
}

std::optional<INObject> configuredInstance(const WidgetSet& set, const Placement& placement) {
  for (const auto& w : set.widgets) {
    if (w.kind() != placement.kind) continue;
    if (const auto intent = w.decodeIntent(placement.configuration)) {
      return intent->anyObjectForKey("instance");
    }
  }
  return std::nullopt;
}

json::object resultJson(const appintents::IntentResult& result, platform::Date now) {
  json::object o;
  o["kind"] = appintents::resultKindName(result.kind());
  if (result.dialog()) o["dialog"] = result.dialog()->text;
  if (result.snippet()) o["snippet"] = renderHtml(*result.snippet(), now);
  if (result.opensIntent()) o["url"] = result.opensIntent()->url;
  if (result.openOutcome()) {
    o["handedToDesktop"] = result.openOutcome()->handedToDesktop;
    o["detail"] = result.openOutcome()->detail;
  }
  return o;
}

// The families by name, for a page that shows them as "Circular", ...
json::value familyJson(platform::view::WidgetFamily family) {
  return json::string(platform::view::familyName(family));
}

}  // namespace

std::string iconStyles() {
  std::string css;
  for (const auto& icon : assets::icons()) {
    css += ".q-icon-" + std::string(icon.name) + "{--q-icon:url(\"/icons/" +
           std::string(icon.name) + ".svg\")}\n";
  }
  return css;
}

WebApi::WebApi(WebServices services, std::string token)
    : services_(std::move(services)), token_(std::move(token)) {}

bool WebApi::mayBlock(const WebRequest& request) {
  // Actions, pick lists and the configuration handler wait for other threads
  // (and servers); everything else is a quick read or write of the suites.
  const std::string_view target = request.target;
  const auto path = target.substr(0, target.find('?'));
  auto endsWith = [&](std::string_view tail) {
    return path.size() >= tail.size() && path.substr(path.size() - tail.size()) == tail;
  };
  if (path.rfind("/api/", 0) != 0) return false;
  return endsWith("/run") || endsWith("/tap") || endsWith("/options") ||
         (request.method == "POST" && path == "/api/placements");
}

std::string WebApi::describe(std::exception_ptr error) const {
  if (services_.describeError) return services_.describeError(error);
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

WebResponse WebApi::handle(const WebRequest& request) const {
  try {
    return route(request);
  } catch (const BadRequest& e) {
    return errorResponse(400, e.what());
  } catch (const appintents::IntentInputError& e) {
    return errorResponse(400, e.localizedDescription());
  } catch (const server::InvalidInstanceError& e) {
    return errorResponse(400, e.localizedDescription());
  } catch (const server::InstanceListEditError& e) {
    return errorResponse(409, e.localizedDescription());
  } catch (const HostError& e) {
    return errorResponse(400, e.localizedDescription());
  } catch (...) {
    return errorResponse(500, describe(std::current_exception()));
  }
}

WebResponse WebApi::route(const WebRequest& request) const {
  const auto url = boost::urls::parse_origin_form(request.target);
  if (!url) throw BadRequest("the request target is not a path");
  std::vector<std::string> s;
  for (const auto& segment : url->segments()) s.emplace_back(segment);
  const std::string& m = request.method;
  const bool get = m == "GET" || m == "HEAD";
  const auto n = s.size();
  auto methodNotAllowed = [] { return errorResponse(405, "method not allowed here"); };

  if (n == 0 || (n == 1 && s[0].empty())) return get ? page() : methodNotAllowed();
  if (n == 1 && s[0] == "app.css") {
    return get ? WebResponse{200, "text/css; charset=utf-8", std::string(assets::appCss()), {}}
               : methodNotAllowed();
  }
  if (n == 1 && s[0] == "app.js") {
    return get ? WebResponse{200,
                             "text/javascript; charset=utf-8",
                             std::string(assets::appJs()),
                             {}}
               : methodNotAllowed();
  }
  if (n == 1 && s[0] == "icons.css") {
    return get ? WebResponse{200, "text/css; charset=utf-8", iconStyles(), {}} : methodNotAllowed();
  }
  if (n == 2 && s[0] == "icons") {
    if (!get) return methodNotAllowed();
    for (const auto& icon : assets::icons()) {
      if (std::string(icon.name) + ".svg" == s[1]) {
        return {200, "image/svg+xml", std::string(icon.svg), {}};
      }
    }
    return errorResponse(404, "no such icon");
  }
  if (n < 2 || s[0] != "api") return errorResponse(404, "not found");

  const std::string& area = s[1];
  if (area == "state" && n == 2) return get ? jsonResponse(state()) : methodNotAllowed();
  if (area == "gallery") {
    if (n == 2) return get ? gallery() : methodNotAllowed();
    if (n == 4 && s[3] == "options") return get ? galleryOptions(s[2]) : methodNotAllowed();
  }
  if (area == "placements") {
    if (n == 2) return m == "POST" ? addPlacement(request.body) : methodNotAllowed();
    if (n == 3) return m == "DELETE" ? removePlacement(s[2]) : methodNotAllowed();
    if (n == 4 && s[3] == "tap") return m == "POST" ? tap(s[2], request.body) : methodNotAllowed();
  }
  if (area == "actions") {
    if (n == 2) return get ? actions() : methodNotAllowed();
    if (n == 4 && s[3] == "run")
      return m == "POST" ? runAction(s[2], request.body) : methodNotAllowed();
    if (n == 6 && s[3] == "parameters" && s[5] == "options") {
      return get ? actionOptions(s[2], s[4]) : methodNotAllowed();
    }
  }
  if (area == "servers") {
    if (n == 2) {
      if (get) return servers();
      return m == "POST" ? addServer(request.body) : methodNotAllowed();
    }
    if (n == 3) return m == "DELETE" ? removeServer(s[2]) : methodNotAllowed();
  }
  return errorResponse(404, "not found");
}

WebResponse WebApi::page() const {
  std::string html(assets::indexHtml());
  const auto at = html.find(kTokenPlaceholder);
  if (at == std::string::npos) throw HostError("the page has no place for its token");
  html.replace(at, kTokenPlaceholder.size(), token_);
  return {200, "text/html; charset=utf-8", std::move(html), {}};
}

// ---- watch face ----

json::object WebApi::state() const {
  const auto now = Clock::now();
  json::array placements;
  for (const auto& p : services_.host->snapshot()) {
    json::object o;
    o["id"] = p.placement.id;
    o["kind"] = p.placement.kind;
    o["family"] = familyJson(p.placement.family);
    std::string name = p.placement.kind;
    for (const auto& w : services_.widgets->widgets) {
      if (w.kind() == p.placement.kind) name = platform::l10n::localized(w.displayNameKey());
    }
    o["displayName"] = name;
    const auto instance = configuredInstance(*services_.widgets, p.placement);
    o["instance"] = instance ? json::value(objectJson(*instance)) : json::value();
    o["loading"] = p.loading;
    o["placeholder"] = p.isPlaceholder;
    o["sample"] = p.entry && p.entry->isSample;
    o["problem"] = optionalText(p.problem);
    o["nextReload"] = p.nextReload ? json::value(p.nextReload->iso8601()) : json::value();
    std::string html;
    if (p.entry) {
      try {
        html = renderHtml(p.entry->view(p.environment), now);
      } catch (const std::exception& e) {
        // A view that fails disables only its own placement.
        o["problem"] = std::string("cannot draw: ") + e.what();
      }
    }
    o["html"] = std::move(html);
    placements.push_back(std::move(o));
  }
  return json::object{{"now", now.iso8601()}, {"placements", std::move(placements)}};
}

WebResponse WebApi::tap(const std::string& id, const std::string& body) const {
  const auto request = parseBody(body);
  const auto* button = request.if_contains("button");
  if (!button || !button->is_int64() || button->get_int64() < 0) {
    throw BadRequest("\"button\" must be the button's index, from 0");
  }
  const std::string expected = textField(request, "action", true);

  std::optional<PlacementSnapshot> found;
  for (auto& p : services_.host->snapshot()) {
    if (p.placement.id == id) found = std::move(p);
  }
  if (!found) return errorResponse(404, "no placed widget with id " + id);
  if (!found->entry) return errorResponse(409, "the widget shows nothing to tap");
  const auto buttons = buttonActions(found->entry->view(found->environment));
  const auto index = static_cast<std::size_t>(button->get_int64());
  // The view may have changed since the page drew it: run only what it shows now.
  if (index >= buttons.size() || buttons[index].actionName != expected) {
    return errorResponse(409, "the widget changed since it was drawn; try again");
  }

  json::object out;
  try {
    if (!services_.runButton) UnavailableActionRunner().perform(buttons[index]);
    const auto result = services_.runButton(buttons[index]);
    out["result"] = resultJson(result, Clock::now());
  } catch (...) {
    out["error"] = json::object{{"description", describe(std::current_exception())}};
  }
  // The action asked the host to reload; answer with the timelines it brought.
  out["settled"] = services_.host->waitUntilIdle(services_.settleTimeout);
  out["state"] = state();
  return jsonResponse(out);
}

// ---- gallery and placements ----

WebResponse WebApi::gallery() const {
  json::array list;
  for (const auto& w : services_.widgets->widgets) {
    json::array families;
    for (const auto f : w.families()) families.push_back(familyJson(f));
    list.push_back(json::object{{"kind", w.kind()},
                                {"displayName", platform::l10n::localized(w.displayNameKey())},
                                {"description", platform::l10n::localized(w.descriptionKey())},
                                {"families", std::move(families)}});
  }
  return jsonResponse(list);
}

namespace {

std::optional<INObjectCollection<INObject>> instanceOptions(const WidgetSet& set,
                                                            const INIntent& intent,
                                                            std::chrono::milliseconds timeout) {
  auto* handler = set.extension ? set.extension->handler(intent) : nullptr;
  if (!handler) return std::nullopt;
  using Result = std::pair<std::optional<INObjectCollection<INObject>>, std::exception_ptr>;
  auto promise = std::make_shared<std::promise<Result>>();
  auto future = promise->get_future();
  auto called = std::make_shared<std::atomic<bool>>(false);
  handler->provideOptionsCollection(
      intent, "instance",
      [promise, called](std::optional<INObjectCollection<INObject>> options, std::exception_ptr e) {
        if (called->exchange(true)) return;
        promise->set_value({std::move(options), e});
      });
  if (future.wait_for(timeout) != std::future_status::ready) {
    throw HostError("the configuration handler did not answer in time");
  }
  auto result = future.get();
  if (result.second) std::rethrow_exception(result.second);
  return std::move(result.first);
}

}  // namespace

WebResponse WebApi::galleryOptions(const std::string& kind) const {
  const auto& widget = services_.widgets->widget(kind);
  const auto collection =
      instanceOptions(*services_.widgets, *widget.makeIntent(), services_.optionsTimeout);
  json::array sections;
  if (collection) {
    for (const auto& section : collection->sections()) {
      json::array items;
      for (const auto& item : section.items) items.push_back(objectJson(item));
      sections.push_back(
          json::object{{"title", optionalText(section.title)}, {"items", std::move(items)}});
    }
  }
  return jsonResponse(json::object{{"kind", kind}, {"sections", std::move(sections)}});
}

WebResponse WebApi::addPlacement(const std::string& body) const {
  const auto request = parseBody(body);
  const auto kind = textField(request, "kind", true);
  const auto familyText = textField(request, "family", true);
  const auto instanceId = textField(request, "instance", false);
  const auto family = platform::view::familyNamed(familyText);
  if (!family) throw BadRequest("unknown family \"" + familyText + "\"");
  const auto& widget = services_.widgets->widget(kind);
  requireFamily(widget, *family);
  auto intent = widget.makeIntent();
  if (!instanceId.empty()) {
    // Only a choice the configuration handler offers can be stored.
    const auto options = instanceOptions(*services_.widgets, *intent, services_.optionsTimeout);
    std::optional<INObject> chosen;
    if (options) {
      for (const auto& item : options->allItems()) {
        if (item.identifier() == instanceId) chosen = item;
      }
    }
    if (!chosen) throw BadRequest("no instance " + instanceId + " among the widget's choices");
    intent->setObject("instance", chosen);
  }
  auto store = services_.placements;
  const auto placement = store.add(*services_.widgets, kind, *family, *intent);
  return jsonResponse(json::object{{"id", placement.id}}, 201);
}

WebResponse WebApi::removePlacement(const std::string& id) const {
  auto store = services_.placements;
  if (!store.remove(id)) return errorResponse(404, "no placed widget with id " + id);
  return noContent();
}

// ---- actions ----

WebResponse WebApi::actions() const {
  json::array list;
  if (!services_.intents) return jsonResponse(list);
  for (const auto& info : services_.intents->all()) {
    const auto intent = info.make();
    json::array parameters;
    for (const auto* parameter : intent->parameters()) {
      const auto& spec = parameter->spec();
      json::object p;
      p["name"] = spec.name;
      p["kind"] = appintents::parameterKindName(spec.kind);
      p["optional"] = spec.optional;
      p["title"] = platform::l10n::localized(spec.title);
      p["description"] =
          spec.description ? json::value(platform::l10n::localized(*spec.description)) : nullptr;
      p["stepper"] = spec.stepper;
      p["typeName"] = spec.valueTypeName();
      if (spec.enumType) {
        json::array cases;
        for (const auto& c : spec.enumType->cases) {
          cases.push_back(json::object{{"id", c.rawValue},
                                       {"title", platform::l10n::localized(c.displayTitle)}});
        }
        p["cases"] = std::move(cases);
      }
      parameters.push_back(std::move(p));
    }
    list.push_back(json::object{
        {"name", info.name},
        {"title", platform::l10n::localized(info.title)},
        {"summary", info.summary ? json::value(info.summary->pattern()) : json::value()},
        {"parameters", std::move(parameters)}});
  }
  return jsonResponse(list);
}

WebResponse WebApi::actionOptions(const std::string& action, const std::string& parameter) const {
  if (!services_.intents) return errorResponse(404, "no actions here");
  json::array items;
  for (const auto& item : appintents::pickList(*services_.intents, action, parameter)) {
    json::object o{
        {"id", item.id}, {"title", item.title}, {"subtitle", optionalText(item.subtitle)}};
    if (item.image) o["icon"] = iconClass(*item.image);
    items.push_back(std::move(o));
  }
  return jsonResponse(items);
}

WebResponse WebApi::runAction(const std::string& action, const std::string& body) const {
  if (!services_.intents) return errorResponse(404, "no actions here");
  const auto request = parseBody(body);
  appintents::IntentRequest intentRequest{action, {}};
  if (const auto* given = request.if_contains("parameters")) {
    if (!given->is_object()) throw BadRequest("\"parameters\" must be an object");
    for (const auto& [name, value] : given->get_object()) {
      intentRequest.parameters.emplace_back(std::string(name), appintents::ParameterInput(value));
    }
  }
  try {
    const auto result = appintents::runIntent(*services_.intents, intentRequest);
    return jsonResponse(json::object{{"result", resultJson(result, Clock::now())}});
  } catch (const appintents::IntentInputError&) {
    throw;  // the form was filled wrong: 400
  } catch (...) {
    // The action ran and failed: an answer, shown as the error's description.
    return jsonResponse(
        json::object{{"error", json::object{{"description", describe(std::current_exception())}}}});
  }
}

// ---- servers ----

WebResponse WebApi::servers() const {
  server::InstanceStorage storage;
  const auto instances = storage.instances();
  if (instances.empty()) {
    // Say so when the list is empty because it cannot be read.
    server::decodeStoredInstanceList(
        server::appGroupSuiteOrStandard()->storedObject(server::InstanceStorage::kStorageKey));
  }
  json::array list;
  for (const auto& i : instances) {
    // Never the password: only whether one is set.
    list.push_back(
        json::object{{"id", i.identifier()},
                     {"name", i.name},
                     {"host", i.host},
                     {"port", i.port},
                     {"ssl", i.ssl},
                     {"apiPath", i.apiPath},
                     {"username", i.username},
                     {"passwordSet", !i.password.empty()},
                     {"address", i.displayAddress()},
                     {"icon", iconClass(i.icon.value_or(server::kDefaultInstanceIcon))}});
    // A refused certificate otherwise shows only as an unreachable server.
    if (auto advice = server::OrrinetHomeAPI3::certificateRefusal(i)) {
      list.back().as_object()["certificate"] = std::move(*advice);
    }
  }
  return jsonResponse(list);
}

WebResponse WebApi::addServer(const std::string& body) const {
  const auto request = parseBody(body);
  server::QUIB_Instance instance;
  instance.id = platform::Uuid::random();
  instance.name = textField(request, "name", true);
  instance.host = textField(request, "host", true);
  if (const auto* port = request.if_contains("port"); port && !port->is_null()) {
    if (!port->is_int64() || port->get_int64() < 0 || port->get_int64() > 65535) {
      throw BadRequest("the port is a number from 0 to 65535");
    }
    instance.port = port->get_int64();
  }
  if (const auto* ssl = request.if_contains("ssl"); ssl && !ssl->is_null()) {
    if (!ssl->is_bool()) throw BadRequest("\"ssl\" must be true or false");
    instance.ssl = ssl->get_bool();
  }
  instance.apiPath =
      request.contains("apiPath") ? textField(request, "apiPath", false) : "/control";
  instance.username = textField(request, "username", false);
  instance.password = textField(request, "password", false);
  if (const auto icon = textField(request, "icon", false); !icon.empty()) instance.icon = icon;
  // Checked as `quib instances add` checks it, by the API client's own rule.
  const auto stored = server::appendStoredInstance(std::move(instance));
  // Widgets that show "the first server" may now show another.
  services_.host->reloadAllTimelines();
  return jsonResponse(json::object{{"id", stored.identifier()}}, 201);
}

WebResponse WebApi::removeServer(const std::string& id) const {
  const auto uuid = platform::Uuid::parse(id);
  if (!uuid) throw BadRequest("not an instance id: " + id);
  if (!server::findInstance(server::InstanceStorage().instances(), uuid->uuidString())) {
    return errorResponse(404, "no server with id " + uuid->uuidString());
  }
  server::removeStoredInstance(*uuid);
  services_.host->reloadAllTimelines();
  return noContent();
}

}  // namespace quib::host::web
