/*
 * Routes requests to the emulated control API or to the sandbox's own control endpoints. accept
 * handles API paths only: it records the request and takes a queued fault or, failing that, a
 * chaos draw, returning a Plan with its delay, drop flag and any replacement answer. answer checks
 * the target and Basic authentication, then dispatches to answerApi, which reads and changes
 * ServerState, or to answerControl, which manages the fault queue, chaos mode, request log and
 * state. A BadRequest thrown below answer becomes a 400 carrying its message.
 */
#include "sandbox/router.hpp"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include "platform/json/encoder.hpp"

namespace quib::sandbox {

namespace json = boost::json;

namespace {

HttpResponse jsonResponse(int status, const json::value& value) {
  return {status, {{"Content-Type", "application/json"}}, platform::json::write(value)};
}

HttpResponse textResponse(int status, std::string text) {
  return {status, {{"Content-Type", "text/plain; charset=utf-8"}}, std::move(text) + "\n"};
}

HttpResponse methodNotAllowed(std::string allowed) {
  HttpResponse response = textResponse(405, "method not allowed");
  response.headers.emplace_back("Allow", std::move(allowed));
  return response;
}

HttpResponse unauthorized() {
  HttpResponse response = textResponse(401, "unauthorized");
  response.headers.emplace_back("WWW-Authenticate", "Basic realm=\"quib-sandbox\"");
  return response;
}

// The request target split into its decoded path and the optional "path" query parameter that
// filters the request log.
struct Target {
  std::string path;  // percent-decoded
  std::optional<std::string> pathParam;
};

std::optional<Target> parseTarget(std::string_view target) {
  auto url = boost::urls::parse_origin_form(target);
  if (!url) return std::nullopt;
  Target out{std::string(url->path()), std::nullopt};
  // "?path=status" gives "status"; a bare "?path" with no value leaves pathParam empty.
  if (auto it = url->params().find("path"); it != url->params().end() && (*it).has_value)
    out.pathParam = std::string((*it).value);
  return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  // substr clamps to the text's length, so a text shorter than prefix simply compares unequal.
  return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

// Joins the non-empty segments, each with one leading slash: "//dns//x/" gives "/dns/x", and "" or
// "/" gives "". A segment may hold only letters, digits and -_.~, and "." or ".." is refused.
std::string normalisePathPiece(std::string_view piece) {
  std::string out;
  std::size_t i = 0;
  while (i < piece.size()) {
    while (i < piece.size() && piece[i] == '/') ++i;
    std::size_t end = piece.find('/', i);
    if (end == std::string_view::npos) end = piece.size();
    if (end > i) {
      std::string_view segment = piece.substr(i, end - i);
      for (char c : segment) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_' || c == '.' || c == '~';
        if (!ok) throw BadRequest("path \"" + std::string(piece) + "\": unusable character");
      }
      if (segment == "." || segment == "..")
        throw BadRequest("path \"" + std::string(piece) + "\": dot segments are not allowed");
      out += '/';
      out += segment;
    }
    i = end;
  }
  return out;
}

Router::Router(Config config, Seeds seeds) : config_(std::move(config)), state_(std::move(seeds)) {}

// Returns an empty Plan for unparseable targets, control paths and paths outside apiBase.
// Authentication is not checked here, so every API request is logged and can use up a fault
// whatever its credentials.
Plan Router::accept(const HttpRequest& request) {
  std::optional<Target> target = parseTarget(request.target);
  if (!target || startsWith(target->path, kControlBase) ||
      !startsWith(target->path, config_.apiBase))
    return {};
  // apiBase ends in "/", so "/dns/control/status" gives "status", the form that faults and the log
  // use.
  std::string path = target->path.substr(config_.apiBase.size());
  log_.record(path, request);
  std::optional<Fault> fault = faults_.take(request.method, path);
  // Queued faults win; chaos is drawn only when none matched, so a matched fault consumes no
  // random draw.
  if (!fault && chaos_) fault = chaos_->drawRequestFault();
  if (!fault) return {};
  Plan plan{fault->delay, fault->drop, std::nullopt};
  // Without status or body the Plan carries only delay and drop, and the normal answer is used;
  // with only a body the status defaults to 200.
  if (fault->replacesAnswer())
    plan.response = HttpResponse{fault->status.value_or(200),
                                 {{"Content-Type", fault->contentType}},
                                 fault->body.value_or("")};
  return plan;
}

HttpResponse Router::answer(const HttpRequest& request) {
  std::optional<Target> target = parseTarget(request.target);
  if (!target) return textResponse(400, "bad request target");
  // Control is tested first, so a path under kControlBase is handled as control even if it also
  // starts with apiBase.
  bool control = startsWith(target->path, kControlBase);
  bool api = !control && startsWith(target->path, config_.apiBase);
  if (!control && !api) return textResponse(404, "not found");
  // Credentials are checked for both API and control paths, before any state is read or changed.
  if (!config_.auth.accepts(request.header("Authorization"))) return unauthorized();
  try {
    if (control)
      return answerControl(request, std::string_view(target->path).substr(kControlBase.size()),
                           target->pathParam);
    return answerApi(request, std::string_view(target->path).substr(config_.apiBase.size()));
  } catch (const BadRequest& e) {
    return textResponse(400, e.what());
  }
}

HttpResponse Router::answerApi(const HttpRequest& request, std::string_view path) {
  const std::string& method = request.method;
  // Each API path accepts exactly one method; any other gets 405 with that method in Allow.
  auto only = [&](std::string_view allowed) { return method == allowed; };

  if (path == "status") {
    if (!only("GET")) return methodNotAllowed("GET");
    return jsonResponse(200, state_.status());
  }
  if (path == "protection") {
    if (!only("POST")) return methodNotAllowed("POST");
    state_.setProtection(parseProtectionChange(request.body));
    return textResponse(200, "OK");
  }
  if (path == "stats") {
    if (!only("GET")) return methodNotAllowed("GET");
    return jsonResponse(200, state_.stats());
  }
  if (path == "blocked_services/all") {
    if (!only("GET")) return methodNotAllowed("GET");
    return jsonResponse(200, state_.catalogue());
  }
  if (path == "blocked_services/get") {
    if (!only("GET")) return methodNotAllowed("GET");
    return jsonResponse(200, toJson(state_.blocked()));
  }
  if (path == "blocked_services/update") {
    if (!only("PUT")) return methodNotAllowed("PUT");
    state_.updateBlocked(parseBlockedServices(parseJson(request.body)));
    return textResponse(200, "OK");
  }
  return textResponse(404, "not found");
}

HttpResponse Router::answerControl(const HttpRequest& request, std::string_view path,
                                   std::optional<std::string> pathFilter) {
  const std::string& method = request.method;
  if (path == "faults") {
    if (method == "POST") {
      // One fault or a list of them; a bad entry adds none.
      json::value body = parseJson(request.body);
      std::vector<Fault> added;
      if (body.is_array()) {
        for (const json::value& item : body.get_array()) added.push_back(Fault::fromJson(item));
      } else {
        added.push_back(Fault::fromJson(body));
      }
      // Entries are added only after every one has parsed; the answer reports the queue length
      // after adding.
      for (Fault& fault : added) faults_.add(std::move(fault));
      return jsonResponse(200, json::object{{"pending", faults_.pending().size()}});
    }
    if (method == "GET") {
      json::array list;
      for (const Fault& fault : faults_.pending()) list.push_back(fault.toJson());
      return jsonResponse(200, list);
    }
    if (method == "DELETE") {
      faults_.clear();
      return textResponse(200, "OK");
    }
    return methodNotAllowed("GET, POST, DELETE");
  }
  if (path == "chaos") {
    if (method == "POST") {
      // POST replaces any running chaos mode, so counts start again at zero and the generator
      // restarts from the seed.
      chaos_.emplace(ChaosSettings::fromJson(parseJson(request.body)));
      return jsonResponse(200, chaos_->toJson());
    }
    // The body is JSON null when chaos mode is off.
    if (method == "GET") return jsonResponse(200, chaos_ ? json::value(chaos_->toJson()) : nullptr);
    if (method == "DELETE") {
      // The final settings and counts are captured before the mode is removed, so a soak can read
      // what was drawn.
      json::value last = chaos_ ? json::value(chaos_->toJson()) : nullptr;
      chaos_.reset();
      return jsonResponse(200, last);
    }
    return methodNotAllowed("GET, POST, DELETE");
  }
  if (path == "requests") {
    // pathFilter is the decoded ?path= value; without it, every recorded request is listed.
    if (method == "GET") return jsonResponse(200, log_.toJson(pathFilter));
    if (method == "DELETE") {
      log_.clear();
      return textResponse(200, "OK");
    }
    return methodNotAllowed("GET, DELETE");
  }
  if (path == "state") {
    if (method == "GET") return stateJson();
    if (method == "PATCH") {
      patchState(request.body);
      return stateJson();
    }
    return methodNotAllowed("GET, PATCH");
  }
  if (path == "reset") {
    if (method != "POST") return methodNotAllowed("POST");
    // Returns everything to its starting point: emulated state, queued faults, chaos mode and the
    // request log.
    state_.reset();
    faults_.clear();
    chaos_.reset();
    log_.clear();
    return textResponse(200, "OK");
  }
  return textResponse(404, "not found");
}

HttpResponse Router::stateJson() const {
  json::array faults;
  for (const Fault& fault : faults_.pending()) faults.push_back(fault.toJson());
  std::size_t services = 0;
  // The number of catalogue entries, read from its "blocked_services" array, or 0 when that key is
  // missing or not an array.
  if (const json::value* list = state_.catalogue().if_contains("blocked_services");
      list && list->is_array())
    services = list->get_array().size();
  json::object out;
  out["status"] = state_.status();
  out["blocked"] = toJson(state_.blocked());
  out["catalogue_services"] = services;
  out["faults"] = std::move(faults);
  out["recorded_requests"] = log_.entries().size();
  return jsonResponse(200, out);
}

void Router::patchState(const std::string& body) {
  json::value value = parseJson(body);
  const json::object* patch = value.if_object();
  if (!patch) throw BadRequest("state: body must be a JSON object");
  // Only status, stats, catalogue and blocked are accepted, each as an object; status is merged,
  // stats and catalogue are replaced, and blocked is updated.
  for (const auto& [key, v] : *patch) {
    if (key != "status" && key != "stats" && key != "catalogue" && key != "blocked")
      throw BadRequest("state: unknown key \"" + std::string(key) + "\"");
    if (!v.is_object()) throw BadRequest("state: \"" + std::string(key) + "\" must be an object");
  }
  // Check everything before changing anything, so a bad patch leaves the state as it was.
  ServerState next = state_;
  if (const json::value* v = patch->if_contains("status")) next.mergeStatus(v->get_object());
  if (const json::value* v = patch->if_contains("stats")) next.replaceStats(v->get_object());
  if (const json::value* v = patch->if_contains("catalogue"))
    next.replaceCatalogue(v->get_object());
  if (const json::value* v = patch->if_contains("blocked"))
    next.updateBlocked(parseBlockedServices(*v));
  // Reached only when every step on the copy succeeded; a BadRequest from any of them leaves
  // state_ as it was.
  state_ = std::move(next);
}

}  // namespace quib::sandbox
