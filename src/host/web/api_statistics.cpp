// The statistics view: per server, what the placed widgets hold, else what
// the host last fetched for the view itself.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <cctype>
#include <map>

#include "host/web/api_context.hpp"
#include "host/web/statistics_view.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::host::web {

namespace json = boost::json;

namespace {

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

json::object serverJson(const server::QUIB_Instance& i) {
  return json::object{{"id", i.identifier()},
                      {"name", i.name},
                      {"address", i.displayAddress()},
                      {"icon", iconClass(i.icon.value_or(server::kDefaultInstanceIcon))}};
}

// co_spawn hands its result over default-constructed first.
platform::runtime::Awaitable<std::optional<server::Stats>> optionalOf(
    platform::runtime::Awaitable<server::Stats> task) {
  co_return co_await std::move(task);
}

}  // namespace

Answer getStatistics(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  const auto listed = api.servers.list();
  const std::string first = listed.empty() ? "" : lowerCase(listed.front().instance.identifier());
  // The newest statistics any placed widget shows, per server. A widget set
  // to no server shows the first.
  std::map<std::string, std::pair<platform::Date, json::object>> held;
  for (const auto& p : api.services.host->snapshot()) {
    if (!p.entry || p.entry->isSample || !p.entry->json.is_object()) continue;
    const auto* data = p.entry->json.get_object().if_contains("data");
    if (!data) continue;
    auto view = statisticsView(*data);
    if (!view) continue;
    // A server that does not say when: the time the widget fetched them.
    if ((*view)["updated"].is_null()) (*view)["updated"] = p.entry->date.iso8601();
    const auto instance = api.placements.configuredInstance(p.placement);
    const auto id = instance && instance->identifier() ? lowerCase(*instance->identifier()) : first;
    if (id.empty()) continue;
    auto [it, added] = held.try_emplace(id, p.entry->date, *view);
    if (!added && it->second.first < p.entry->date) it->second = {p.entry->date, std::move(*view)};
  }
  json::array out;
  for (const auto& l : listed) {
    auto o = serverJson(l.instance);
    const auto id = lowerCase(l.instance.identifier());
    if (const auto it = held.find(id); it != held.end()) {
      o["statistics"] = it->second.second;
      o["source"] = "widget";
    } else if (auto kept = api.statistics.find(id)) {
      o["statistics"] = std::move(*kept);
      o["source"] = "fetched";
    } else {
      o["statistics"] = nullptr;
      o["source"] = nullptr;
    }
    out.push_back(std::move(o));
  }
  co_return jsonResponse(out);
}

Answer refreshStatistics(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  const auto instance = api.servers.find(p[0]);
  if (!instance) throw NotFound("no server with id " + p[0]);
  // The server client runs on the main actor, as the widgets' fetches do.
  auto fetch = server::OrrinetHomeAPI3::shared().getStats(*instance);
  const auto stats = co_await boost::asio::co_spawn(
      platform::runtime::mainActor(), optionalOf(std::move(fetch)), boost::asio::use_awaitable);
  auto view = statisticsView(statisticsJson(*stats));
  if (!view) throw Conflict("the server's answer holds no statistics");
  if ((*view)["updated"].is_null()) (*view)["updated"] = platform::Clock::now().iso8601();
  api.statistics.keep(lowerCase(instance->identifier()), *view);
  auto o = serverJson(*instance);
  o["statistics"] = std::move(*view);
  o["source"] = "fetched";
  co_return jsonResponse(o);
}

}  // namespace quib::host::web
