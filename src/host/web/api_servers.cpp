// The servers panel.
#include <boost/json/array.hpp>

#include "host/web/api_context.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::host::web {

namespace json = boost::json;

Answer getServers(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  json::array list;
  for (const auto& listed : api.servers.list()) {
    const auto& i = listed.instance;
    // Never the password: only whether one is set.
    json::object o{{"id", i.identifier()},
                   {"name", i.name},
                   {"host", i.host},
                   {"port", i.port},
                   {"ssl", i.ssl},
                   {"apiPath", i.apiPath},
                   {"username", i.username},
                   {"passwordSet", listed.passwordSet},
                   {"address", i.displayAddress()},
                   {"icon", iconClass(i.icon.value_or(server::kDefaultInstanceIcon))}};
    // A refused certificate otherwise shows only as an unreachable server.
    if (auto advice = server::OrrinetHomeAPI3::certificateRefusal(i)) {
      o["certificate"] = std::move(*advice);
    }
    list.push_back(std::move(o));
  }
  co_return jsonResponse(list);
}

Answer addServer(const ApiContext& api, const RouteParameters&, const WebRequest& request) {
  const auto body = parseBody(request.body);
  server::QUIB_Instance instance;
  instance.name = textField(body, "name", true);
  instance.host = textField(body, "host", true);
  if (const auto* port = body.if_contains("port"); port && !port->is_null()) {
    if (!port->is_int64()) throw BadRequest("the port is a number from 0 to 65535");
    instance.port = port->get_int64();
  }
  if (const auto* ssl = body.if_contains("ssl"); ssl && !ssl->is_null()) {
    if (!ssl->is_bool()) throw BadRequest("\"ssl\" must be true or false");
    instance.ssl = ssl->get_bool();
  }
  instance.apiPath = body.contains("apiPath") ? textField(body, "apiPath", false) : "/control";
  instance.username = textField(body, "username", false);
  instance.password = textField(body, "password", false);
  if (const auto icon = textField(body, "icon", false); !icon.empty()) instance.icon = icon;
  const auto stored = api.servers.add(std::move(instance));
  co_return jsonResponse(json::object{{"id", stored.identifier()}}, 201);
}

Answer removeServer(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  api.servers.remove(p[0]);
  co_return noContent();
}

}  // namespace quib::host::web
