// The actions panel: what there is, pick lists, and running one.
#include <boost/json/array.hpp>

#include "host/html_renderer.hpp"
#include "host/web/action_calls.hpp"
#include "host/web/api_context.hpp"
#include "platform/appintents/errors.hpp"
#include "platform/l10n/l10n.hpp"

namespace quib::host::web {

namespace json = boost::json;
namespace appintents = platform::appintents;
using platform::Clock;

// Builds the object the page shows for a finished action. "kind" is always set. Dialog text,
// snippet HTML, URL and open outcome are each added only when the result carries them, so a
// missing part has no key at all rather than a null. The snippet is drawn at `now`, so any timer
// in it counts from that moment.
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

// With no action registry this answers an empty list. The other two handlers here answer 404 in
// that case.
Answer getActions(const ApiContext& api, const RouteParameters&, const WebRequest&) {
  json::array list;
  if (!api.services.intents) co_return jsonResponse(list);
  for (const auto& info : api.services.intents->all()) {
    // An action is made only so its parameter specs can be read. Nothing is run.
    const auto intent = info.make();
    json::array parameters;
    for (const auto* parameter : intent->parameters()) {
      const auto& spec = parameter->spec();
      json::object p;
      p["name"] = spec.name;
      p["kind"] = appintents::parameterKindName(spec.kind);
      p["optional"] = spec.optional;
      p["title"] = platform::l10n::localized(spec.title);
      // A parameter with no description sends null, so the page always finds the key.
      p["description"] =
          spec.description ? json::value(platform::l10n::localized(*spec.description)) : nullptr;
      p["stepper"] = spec.stepper;
      p["typeName"] = spec.valueTypeName();
      // Only enum parameters get "cases". Each case gives its raw value as the id the client sends
      // back, with its localized title.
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
  co_return jsonResponse(list);
}

// p[0] is the action's name and p[1] is the parameter's name, in that order. An item without a
// subtitle gets null. The "icon" key is added only when the item has an image.
Answer getActionOptions(const ApiContext& api, const RouteParameters& p, const WebRequest&) {
  if (!api.services.intents) throw NotFound("no actions here");
  json::array items;
  for (const auto& item : co_await pickListAsync(*api.services.intents, p[0], p[1])) {
    json::object o{
        {"id", item.id}, {"title", item.title}, {"subtitle", optionalText(item.subtitle)}};
    if (item.image) o["icon"] = iconClass(*item.image);
    items.push_back(std::move(o));
  }
  co_return jsonResponse(items);
}

Answer runAction(const ApiContext& api, const RouteParameters& p, const WebRequest& request) {
  if (!api.services.intents) throw NotFound("no actions here");
  // When "parameters" is absent, the action runs with no inputs. Each member of the object becomes
  // one input, in the order the body lists them.
  const auto body = parseBody(request.body);
  appintents::IntentRequest intentRequest{p[0], {}};
  if (const auto* given = body.if_contains("parameters")) {
    if (!given->is_object()) throw BadRequest("\"parameters\" must be an object");
    for (const auto& [name, value] : given->get_object()) {
      intentRequest.parameters.emplace_back(std::string(name), appintents::ParameterInput(value));
    }
  }
  // Only IntentInputError escapes as an error status. Any other exception thrown while the action
  // runs is kept here and answered with status 200 and an "error" object, so the page shows it as
  // an outcome of the run.
  std::exception_ptr failure;
  try {
    const auto result = co_await runIntentAsync(*api.services.intents, std::move(intentRequest));
    co_return jsonResponse(json::object{{"result", resultJson(result, Clock::now())}});
  } catch (const appintents::IntentInputError&) {
    throw;  // the form was filled wrong: 400
  } catch (...) {
    // This also covers failures thrown by perform() itself. The description comes from the
    // context's describe().
    failure = std::current_exception();
  }
  // The action ran and failed: an answer, shown as the error's description.
  co_return jsonResponse(
      json::object{{"error", json::object{{"description", api.describe(failure)}}}});
}

}  // namespace quib::host::web
