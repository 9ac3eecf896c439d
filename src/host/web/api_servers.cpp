// The servers panel.
#include <boost/json/array.hpp>
#include <functional>
#include <string>

#include "host/web/api_context.hpp"
#include "platform/http/certificate_pins.hpp"
#include "server/connection_check.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::host::web {

namespace json = boost::json;

namespace {

// A server as the list shows it: never the password, only whether one is set.
json::object serverJson(const server::QUIB_Instance& i, bool passwordSet) {
  // A server with no icon of its own shows the default icon's class, so every listed server has
  // one.
  json::object o{{"id", i.identifier()},
                 {"name", i.name},
                 {"host", i.host},
                 {"port", i.port},
                 {"ssl", i.ssl},
                 {"apiPath", i.apiPath},
                 {"username", i.username},
                 {"passwordSet", passwordSet},
                 {"address", i.displayAddress()},
                 {"icon", iconClass(i.icon.value_or(server::kDefaultInstanceIcon))}};
  // A refused certificate otherwise shows only as an unreachable server.
  if (auto advice = server::OrrinetHomeAPI3::certificateRefusal(i)) {
    // This key appears only when the client reports a refusal for this server. Otherwise a
    // certificate problem looks like any unreachable server.
    o["certificate"] = std::move(*advice);
  }
  return o;
}

// A null value counts as absent. That is how an edit leaves a field unchanged: {"name": null}
// keeps the stored name.
bool present(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  return v && !v->is_null();
}

// The fields of a server the body carries, onto `instance`; a field that is
// absent or null leaves it as it is.
void applyFields(const json::object& body, server::QUIB_Instance& instance) {
  // Name and host are read as required fields once present. apiPath, username and password below
  // are read as optional.
  if (present(body, "name")) instance.name = textField(body, "name", true);
  if (present(body, "host")) instance.host = textField(body, "host", true);
  if (const auto* port = body.if_contains("port"); port && !port->is_null()) {
    // Only a JSON integer passes. "8080" as text, or 8080.5, is refused with 400 before anything
    // is stored.
    if (!port->is_int64()) throw BadRequest("the port is a number from 0 to 65535");
    instance.port = port->get_int64();
  }
  if (const auto* ssl = body.if_contains("ssl"); ssl && !ssl->is_null()) {
    if (!ssl->is_bool()) throw BadRequest("\"ssl\" must be true or false");
    // Only true or false is accepted. A 1 or "yes" is refused with 400.
    instance.ssl = ssl->get_bool();
  }
  if (present(body, "apiPath")) instance.apiPath = textField(body, "apiPath", false);
  if (present(body, "username")) instance.username = textField(body, "username", false);
  // Absent or null keeps the stored password; "" clears it.
  if (present(body, "password")) instance.password = textField(body, "password", false);
  // An empty icon removes the chosen icon, so the list falls back to the default one. Any other
  // text is stored as the icon's name.
  if (present(body, "icon")) {
    const auto icon = textField(body, "icon", false);
    if (icon.empty()) {
      instance.icon.reset();
    } else {
      instance.icon = icon;
    }
  }
}

// An absent or null flag reads as false. Any other non-boolean value is refused with 400, and the
// reason names the key.
bool flag(const json::object& body, std::string_view key) {
  const auto* v = body.if_contains(key);
  if (!v || v->is_null()) return false;
  if (!v->is_bool()) throw BadRequest("\"" + std::string(key) + "\" must be true or false");
  return v->get_bool();
}

// An absent or null fingerprint gives nullopt. Text that parseFingerprint cannot read is refused
// with 400.
std::optional<std::string> fingerprintField(const json::object& body) {
  if (!present(body, "trustFingerprint")) return std::nullopt;
  const auto text = textField(body, "trustFingerprint", false);
  auto fingerprint = platform::http::parseFingerprint(text);
  if (!fingerprint) {
    throw BadRequest(
        "\"trustFingerprint\" must be a SHA-256 fingerprint: 32 bytes in hex, as \"AB:01:...\"");
  }
  return fingerprint;
}

// Both options are checked here, so a malformed skipTest or trustFingerprint fails before any
// connection is tried.
server::CheckedSaveOptions saveOptions(const json::object& body) {
  server::CheckedSaveOptions options;
  options.skipTest = flag(body, "skipTest");
  options.trustFingerprint = fingerprintField(body);
  return options;
}

// A failure carries its error, plus the fingerprint when the check saw one, so the page can offer
// to trust it. Success carries the version, the protection's name, and pausedUntil only when it is
// set.
json::object checkJson(const server::ConnectionCheck& check) {
  if (!check.ok) {
    json::object o{{"ok", false}, {"error", check.error}};
    if (check.fingerprint) o["fingerprint"] = *check.fingerprint;
    return o;
  }
  json::object o{{"ok", true},
                 {"version", check.version},
                 {"protection", server::protectionName(check.protection)}};
  if (check.pausedUntil) o["pausedUntil"] = check.pausedUntil->iso8601();
  return o;
}

// A save refused for a certificate that wants the user's acceptance: 409 with
// the fingerprint the server showed.
WebResponse refusedSave(const server::CertificateNotAcceptedError& refusal) {
  // The description is the check's own error text.
  const auto& check = refusal.check();
  json::object body{{"error", json::object{{"description", check.error}}}};
  if (check.fingerprint) body["fingerprint"] = *check.fingerprint;
  return jsonResponse(body, 409);
}

}  // namespace

Answer getServers(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  json::array list;
  for (const auto& listed : api.servers.list()) {
    list.push_back(serverJson(listed.instance, listed.passwordSet));
  }
  co_return jsonResponse(list);
}

Answer addServer(const ApiContext& api, const RouteParameters&, const WebRequest& request) {
  const auto body = parseBody(request.body);
  server::QUIB_Instance instance;
  // Name and host are read first as required fields. "/control" is only the default path, and
  // applyFields below may replace it with the body's apiPath.
  instance.name = textField(body, "name", true);
  instance.host = textField(body, "host", true);
  instance.apiPath = "/control";
  applyFields(body, instance);
  const auto options = saveOptions(body);
  std::optional<server::CheckedSave> saved;
  try {
    // Only a refused certificate becomes a 409 answer here. Every other failure of the checked
    // save propagates.
    saved = co_await server::addChecked(api.servers, std::move(instance), options);
  } catch (const server::CertificateNotAcceptedError& refusal) {
    co_return refusedSave(refusal);
  }
  json::object answer{{"id", saved->stored.identifier()}};
  // "test" is included only when the save carries a connection check.
  if (saved->check) answer["test"] = checkJson(*saved->check);
  co_return jsonResponse(answer, 201);
}

Answer editServer(const ApiContext& api, const RouteParameters& p, const WebRequest& request) {
  const auto body = parseBody(request.body);
  // Checked before anything connects: a wrong field is the client's mistake.
  server::QUIB_Instance probe;
  // The body is applied to a blank instance first, so a malformed field throws 400 before
  // editChecked connects or loads anything. The same body is then applied to the stored server
  // through `change`.
  applyFields(body, probe);
  const auto options = saveOptions(body);
  // Named, not temporaries of the co_await expression: GCC 12 destroys such
  // temporaries twice when the awaited call throws.
  std::function<void(server::QUIB_Instance&)> change = [&body](server::QUIB_Instance& i) {
    applyFields(body, i);
  };
  std::string id = p[0];
  std::optional<server::CheckedSave> saved;
  try {
    saved = co_await server::editChecked(api.servers, std::move(id), std::move(change), options);
  } catch (const server::CertificateNotAcceptedError& refusal) {
    co_return refusedSave(refusal);
  }
  // passwordSet comes from the stored password: an empty password counts as none.
  auto answer = serverJson(saved->stored, !saved->stored.password.empty());
  if (saved->check) answer["test"] = checkJson(*saved->check);
  co_return jsonResponse(answer);
}

Answer testServer(const ApiContext& api, const RouteParameters&, const WebRequest& request) {
  const auto body = parseBody(request.body);
  server::QUIB_Instance instance;
  instance.apiPath = "/control";
  // With "id" the test starts from the stored server, otherwise from the given host. The body's
  // fields then overlay either one. The result is only tried here and never saved.
  if (present(body, "id")) {
    auto stored = api.servers.find(textField(body, "id", true));
    if (!stored) throw NotFound("no server with that id");
    instance = std::move(*stored);
  } else {
    instance.host = textField(body, "host", true);
  }
  applyFields(body, instance);
  // A name is not needed to try a server, but the rest is checked as for a save.
  if (instance.name.empty()) instance.name = instance.host;
  server::InstanceDirectory::validate(instance);
  server::ConnectionCheckOptions options;
  // A fingerprint the user accepted lets the check go past a certificate it would otherwise
  // refuse.
  options.acceptedFingerprint = fingerprintField(body);
  const auto check = co_await server::checkConnection(std::move(instance), options);
  co_return jsonResponse(checkJson(check));
}

Answer removeServer(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  // The answer is 204 once remove returns. Whatever happens for an unknown id is decided inside
  // remove.
  api.servers.remove(p[0]);
  co_return noContent();
}

}  // namespace quib::host::web
