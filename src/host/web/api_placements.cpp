// The watch face, the gallery and the placements.
#include <boost/json/array.hpp>

#include "host/action_runner.hpp"
#include "host/html_renderer.hpp"
#include "host/web/api_context.hpp"
#include "platform/json/encoder.hpp"
#include "platform/l10n/l10n.hpp"

namespace quib::host::web {

namespace json = boost::json;
using platform::Clock;
using platform::Date;

namespace {

// A tap waits for the host to settle by its change notices; this bounds each
// wait, so a notice that does not come never holds the answer longer.
constexpr auto kSettleRecheck = std::chrono::milliseconds(250);

json::value familyJson(platform::view::WidgetFamily family) {
  return json::string(platform::view::familyName(family));
}

// True once the host has nothing to do, false when `timeout` passes first.
platform::runtime::Awaitable<bool> settle(const ApiContext& api,
                                          std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto seen = api.changes.generation();
    if (api.services.host->waitUntilIdle(std::chrono::milliseconds(0))) co_return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= std::chrono::milliseconds(0)) co_return false;
    co_await api.changes.waitPast(seen, std::min(left, kSettleRecheck));
  }
}

}  // namespace

json::object drawnPlacement(const ApiContext& api, const PlacementSnapshot& p, Date now,
                            std::optional<std::string>* timerFreeHtml) {
  json::object o;
  o["id"] = p.placement.id;
  o["kind"] = p.placement.kind;
  o["family"] = familyJson(p.placement.family);
  std::string name = p.placement.kind;
  for (const auto& w : api.services.widgets->widgets) {
    if (w.kind() == p.placement.kind) name = platform::l10n::localized(w.displayNameKey());
  }
  o["displayName"] = name;
  const auto instance = api.placements.configuredInstance(p.placement);
  o[kInstanceParameter] = instance ? json::value(instanceOptionJson(*instance)) : json::value();
  o["placeholder"] = p.isPlaceholder;
  o["sample"] = p.entry && p.entry->isSample;
  o["problem"] = optionalText(p.problem);
  std::string html;
  if (p.entry) {
    try {
      const auto view = p.entry->view(p.environment);
      html = renderHtml(view, now);
      // Only a timer's text follows the clock; drawn at a fixed time, the
      // same view gives the same text whenever it is drawn.
      if (timerFreeHtml && html.find("q-timer") != std::string::npos) {
        *timerFreeHtml = renderHtml(view, platform::Date{});
      }
    } catch (const std::exception& e) {
      // A view that fails disables only its own placement.
      o["problem"] = std::string("cannot draw: ") + e.what();
    }
  }
  o["html"] = std::move(html);
  return o;
}

json::object stateJson(const ApiContext& api) {
  const auto snapshot = api.services.host->snapshot();
  // Read after the snapshot: no entry in it is younger than the time the page
  // sets its clock by, so a countdown never starts above its length.
  const auto now = Clock::now();
  json::array placements;
  for (const auto& p : snapshot) {
    auto o = drawnPlacement(api, p, now, nullptr);
    o["loading"] = p.loading;
    o["nextReload"] = p.nextReload ? json::value(p.nextReload->iso8601()) : json::value();
    placements.push_back(std::move(o));
  }
  return json::object{{"now", now.iso8601()}, {"placements", std::move(placements)}};
}

FaceView faceView(const ApiContext& api) {
  const auto snapshot = api.services.host->snapshot();
  // After the snapshot, as for the whole state.
  FaceView view{Clock::now(), {}};
  view.placements.reserve(snapshot.size());
  for (const auto& p : snapshot) {
    std::optional<std::string> timerFree;
    auto o = drawnPlacement(api, p, view.now, &timerFree);
    ShownPlacement shown{p.placement.id, platform::json::write(o), std::nullopt, p.loading,
                         p.nextReload};
    if (timerFree) {
      o["html"] = std::move(*timerFree);
      shown.key = platform::json::write(o);
    }
    view.placements.push_back(std::move(shown));
  }
  return view;
}

Answer tap(const ApiContext& api, const RouteParameters& p, const WebRequest& request) {
  const auto& id = p[0];
  const auto body = parseBody(request.body);
  const auto* button = body.if_contains("button");
  if (!button || !button->is_int64() || button->get_int64() < 0) {
    throw BadRequest("\"button\" must be the button's index, from 0");
  }
  const std::string expected = textField(body, "action", true);

  std::optional<PlacementSnapshot> found;
  for (auto& s : api.services.host->snapshot()) {
    if (s.placement.id == id) found = std::move(s);
  }
  if (!found) throw NotFound("no placed widget with id " + id);
  if (!found->entry) throw Conflict("the widget shows nothing to tap");
  const auto buttons = buttonActions(found->entry->view(found->environment));
  const auto index = static_cast<std::size_t>(button->get_int64());
  // The view may have changed since the page drew it: run only what it shows now.
  if (index >= buttons.size() || buttons[index].actionName != expected) {
    throw Conflict("the widget changed since it was drawn; try again");
  }

  json::object out;
  std::exception_ptr failure;
  try {
    if (!api.services.runButton) UnavailableActionRunner().perform(buttons[index]);
    const auto result = co_await api.services.runButton(buttons[index]);
    out["result"] = resultJson(result, Clock::now());
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) out["error"] = json::object{{"description", api.describe(failure)}};
  // The action asked the host to reload; answer with what the tapped widget
  // shows once it has. The page hears of every other change from its event
  // stream, so the whole face (megabytes with many widgets) stays home.
  out["settled"] = co_await settle(api, api.services.settleTimeout);
  const auto snapshot = api.services.host->snapshot();
  const auto now = Clock::now();
  out["now"] = now.iso8601();
  out["placement"] = nullptr;  // gone meanwhile
  for (std::size_t i = 0; i < snapshot.size(); ++i) {
    const auto& s = snapshot[i];
    if (s.placement.id != id) continue;
    auto o = drawnPlacement(api, s, now, nullptr);
    o["loading"] = s.loading;
    o["nextReload"] = s.nextReload ? json::value(s.nextReload->iso8601()) : json::value();
    out["index"] = i;
    out["placement"] = std::move(o);
    break;
  }
  co_return jsonResponse(out);
}

Answer getGallery(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  json::array list;
  for (const auto& item : api.placements.gallery()) list.push_back(item.toJson());
  co_return jsonResponse(list);
}

Answer getGalleryOptions(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  const auto& kind = p[0];
  const auto collection = co_await api.placements.options(kind);
  co_return jsonResponse(optionsJson(kind, collection, instanceOptionJson));
}

Answer addPlacement(const ApiContext& api, const RouteParameters&, const WebRequest& request) {
  const auto body = parseBody(request.body);
  const auto kind = textField(body, "kind", true);
  const auto familyText = textField(body, "family", true);
  const auto instanceId = textField(body, kInstanceParameter, false);
  const auto family = platform::view::familyNamed(familyText);
  if (!family) throw BadRequest("unknown family \"" + familyText + "\"");
  const auto placement = co_await api.placements.add(kind, *family, instanceId);
  co_return jsonResponse(json::object{{"id", placement.id}}, 201);
}

Answer removePlacement(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  if (!api.placements.remove(p[0])) throw NotFound("no placed widget with id " + p[0]);
  co_return noContent();
}

}  // namespace quib::host::web
