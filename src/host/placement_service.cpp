/*
 * Implements PlacementService over a WidgetSet and a PlacementStore. Lookups and removal read the
 * store's list afresh on each call, while options, add, timeline and snapshot turn the
 * callback-based configuration handler and providers into awaitables. asyncCallback is the bridge:
 * it races the first callback against a steady_timer, hands the outcome to the awaiting coroutine
 * once, posted to that coroutine's executor, and ends a silent callee with CallbackTimeoutError.
 * serve decodes a placement's stored configuration and builds the provider context used by
 * timeline, snapshot and placeholder. The JSON helpers shape gallery items, instances and option
 * lists for both faces.
 */
#include "host/placement_service.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <mutex>

#include "platform/l10n/l10n.hpp"
#include "platform/uuid.hpp"

namespace quib::host {

namespace asio = boost::asio;
namespace json = boost::json;
using platform::intents::INIntent;
using platform::intents::INObject;
using platform::intents::INObjectCollection;
using platform::runtime::Awaitable;
using platform::widgetkit::AnyEntry;
using platform::widgetkit::AnyTimeline;
using platform::widgetkit::TimelineProviderContext;

namespace {

// Begins an operation, given the callback that it must call with the result.
template <class T>
using Starter = std::function<void(std::function<void(T)>)>;

// Awaits an operation that reports through a plain callback: `start` gets the
// callback, which may be called from any thread, and more than once (calls
// after the first are ignored). The caller resumes on its own executor, with
// CallbackTimeoutError when no call came within `timeout`.
template <class T, class Token>
auto asyncCallback(Starter<T> start, std::chrono::milliseconds timeout, std::string what,
                   Token&& token) {
  // The completion signature (exception_ptr, T) makes use_awaitable rethrow a set exception in the
  // awaiting coroutine, or else yield the T.
  return asio::async_initiate<Token, void(std::exception_ptr, T)>(
      [](auto handler, Starter<T> start, std::chrono::milliseconds timeout, std::string what) {
        using Handler = decltype(handler);
        // The handler's associated executor, which is the coroutine's for use_awaitable, runs both
        // the timer and the posted completion.
        const asio::any_io_executor executor = asio::get_associated_executor(handler);
        // Shared by the start callback, the timer and the posted completion. The mutex guards
        // handler, which may be taken from several threads at once; handler is empty once it has
        // been taken.
        struct State {
          State(Handler handler, const asio::any_io_executor& executor)
              : handler(std::move(handler)), timer(executor) {}
          std::mutex mutex;
          std::optional<Handler> handler;
          asio::steady_timer timer;
        };
        auto state = std::make_shared<State>(std::move(handler), executor);
        // Hands the outcome to the waiting caller once; false when it already has one.
        auto finish = [state, executor](std::exception_ptr error, T value) {
          std::optional<Handler> taken;
          {
            std::lock_guard lock(state->mutex);
            if (state->handler) {
              taken.emplace(std::move(*state->handler));
              state->handler.reset();
            }
          }
          // A late or repeated call, for example a provider answering after the timeout, finds the
          // handler gone and drops its value.
          if (!taken) return;
          // Posting instead of calling inline resumes the caller on its own executor even when the
          // callback came from a foreign thread. Cancelling the timer makes its pending wait end
          // with an error, which the wait handler ignores.
          asio::post(executor, [state, handler = std::move(*taken), error,
                                value = std::move(value)]() mutable {
            state->timer.cancel();
            std::move(handler)(error, std::move(value));
          });
        };
        state->timer.expires_after(timeout);
        state->timer.async_wait([finish, what, timeout](boost::system::error_code ec) {
          // Any error code, including the cancellation from a finished call, means the call is not
          // timed out.
          if (ec) return;
          // The message truncates to whole seconds: 75000 ms reads "within 75 s", and 1500 ms
          // reads "within 1 s".
          finish(std::make_exception_ptr(CallbackTimeoutError(
                     what + " did not answer within " +
                     std::to_string(
                         std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                     " s")),
                 T{});
        });
        // A start that throws at once completes the wait with that exception instead of letting it
        // escape the initiation; the armed timer is then cancelled by the posted completion.
        try {
          start([finish](T value) { finish(nullptr, std::move(value)); });
        } catch (...) {
          finish(std::current_exception(), T{});
        }
      },
      token, std::move(start), timeout, std::move(what));
}

template <class T>
Awaitable<T> awaitCallback(Starter<T> start, std::chrono::milliseconds timeout, std::string what) {
  co_return co_await asyncCallback<T>(std::move(start), timeout, std::move(what),
                                      asio::use_awaitable);
}

using Options = std::optional<INObjectCollection<INObject>>;
using OptionsAnswer = std::pair<Options, std::exception_ptr>;

// A missing text becomes JSON null instead of an absent key.
json::value optionalText(const std::optional<std::string>& text) {
  return text ? json::value(*text) : json::value();
}

}  // namespace

json::object GalleryItem::toJson() const {
  json::array familyNames;
  // Families are written by name, in the order the widget lists them.
  for (const auto f : families) familyNames.push_back(json::string(platform::view::familyName(f)));
  return json::object{{"kind", kind},
                      {"displayName", displayName},
                      {"description", description},
                      {"families", std::move(familyNames)}};
}

// A missing identifier, subtitle or image is written as null, so every key is always present.
json::object instanceJson(const INObject& object) {
  return json::object{
      {"identifier", optionalText(object.identifier())},
      {"display", object.displayString()},
      {"subtitle", optionalText(object.subtitleString())},
      {"image", object.displayImage() ? json::value(object.displayImage()->systemImageName)
                                      : json::value()}};
}

json::object optionsJson(std::string_view kind,
                         const std::optional<INObjectCollection<INObject>>& collection,
                         const std::function<json::object(const INObject&)>& item) {
  json::array sections;
  // With no collection the result still has a sections key, holding an empty array.
  if (collection) {
    for (const auto& section : collection->sections()) {
      json::array items;
      for (const auto& choice : section.items) items.push_back(item(choice));
      sections.push_back(
          json::object{{"title", optionalText(section.title)}, {"items", std::move(items)}});
    }
  }
  return json::object{
      {"kind", kind}, {"parameter", kInstanceParameter}, {"sections", std::move(sections)}};
}

PlacementService::PlacementService(const WidgetSet& widgets, PlacementStore store,
                                   std::chrono::milliseconds callbackTimeout)
    : widgets_(widgets), store_(std::move(store)), callbackTimeout_(callbackTimeout) {}

// One item per widget, in the set's order; the name and description are localized at call time.
std::vector<GalleryItem> PlacementService::gallery() const {
  std::vector<GalleryItem> items;
  for (const auto& w : widgets_.widgets) {
    items.push_back({w.kind(), platform::l10n::localized(w.displayNameKey()),
                     platform::l10n::localized(w.descriptionKey()), w.families()});
  }
  return items;
}

std::vector<Placement> PlacementService::placements() const {
  return store_.placements();
}

std::optional<Placement> PlacementService::find(std::string_view id) const {
  // Reads the whole stored list and returns the first placement whose id matches, ignoring letter
  // case.
  for (auto& p : store_.placements()) {
    if (boost::algorithm::iequals(p.id, id)) return std::move(p);
  }
  return std::nullopt;
}

Placement PlacementService::resolve(std::string_view idOrStart) const {
  // An exact match is tried first, so an id that is also the start of a longer id resolves to
  // itself.
  if (auto p = find(idOrStart)) return std::move(*p);
  std::vector<Placement> matches;
  // An empty start skips prefix matching, so it cannot match every placement. With the ids 3FA1…
  // and 3F9C…, the start "3f" matches both and is refused as ambiguous, while "3fa" resolves to
  // the first.
  if (!idOrStart.empty()) {
    for (auto& p : store_.placements()) {
      if (boost::algorithm::istarts_with(p.id, idOrStart)) matches.push_back(std::move(p));
    }
  }
  if (matches.size() == 1) return std::move(matches.front());
  const std::string id(idOrStart);
  if (matches.size() > 1) {
    std::string ids;
    for (const auto& p : matches) ids += (ids.empty() ? "" : ", ") + p.id;
    throw AmbiguousPlacementError("the id " + id +
                                  " is the start of more than one placed widget's (" + ids +
                                  "); give more of it");
  }
  throw UnknownPlacementError("no placed widget with id " + id);
}

bool PlacementService::remove(std::string_view id) const {
  const auto found = find(id);
  if (!found) return false;
  // store_ is const in this const method, so the removal runs on a copy, using the stored spelling
  // of the id found.
  auto store = store_;
  return store.remove(found->id);
}

std::optional<INObject> PlacementService::configuredInstance(const Placement& placement) const {
  // Takes the first widget of the placement's kind that decodes the stored configuration; nothing
  // when none does.
  for (const auto& w : widgets_.widgets) {
    if (w.kind() != placement.kind) continue;
    if (const auto intent = w.decodeIntent(placement.configuration)) {
      return intent->anyObjectForKey(kInstanceParameter);
    }
  }
  return std::nullopt;
}

Awaitable<Options> PlacementService::options(std::string kind) const {
  // An unknown kind throws HostError here. With no extension, or no handler for the intent,
  // nothing is returned without waiting.
  const auto& widget = widgets_.widget(kind);
  std::shared_ptr<INIntent> intent = widget.makeIntent();
  auto* handler = widgets_.extension ? widgets_.extension->handler(*intent) : nullptr;
  if (!handler) co_return std::nullopt;
  // The extension and the intent stay alive until the handler has answered.
  // Arguments of a coroutine are passed as named values: GCC 12 destroys a
  // temporary passed by value into one twice.
  Starter<OptionsAnswer> start = [extension = widgets_.extension, intent,
                                  handler](std::function<void(OptionsAnswer)> done) {
    handler->provideOptionsCollection(
        *intent, kInstanceParameter,
        [done = std::move(done)](Options options, std::exception_ptr error) {
          // The handler's two-part answer is packed into one pair to fit the Starter's
          // single-value callback; the error is rethrown after the caller resumes.
          done({std::move(options), error});
        });
  };
  std::string what = "the configuration handler";
  auto answer =
      co_await awaitCallback<OptionsAnswer>(std::move(start), callbackTimeout_, std::move(what));
  if (answer.second) std::rethrow_exception(answer.second);
  co_return std::move(answer.first);
}

Awaitable<Placement> PlacementService::add(std::string kind, platform::view::WidgetFamily family,
                                           std::string instanceId) const {
  const auto& widget = widgets_.widget(kind);
  // Refused before anything is asked of the configuration handler.
  requireFamily(widget, family);
  // A fresh intent; an empty instanceId leaves the instance parameter unset.
  auto intent = widget.makeIntent();
  if (!instanceId.empty()) {
    // Configurations name instances by their canonical UUID text.
    const auto uuid = platform::Uuid::parse(instanceId);
    // Text that parses as a UUID is compared in its canonical form, so any letter case matches;
    // other text is compared as given.
    const std::string wanted = uuid ? uuid->uuidString() : instanceId;
    // Only a choice the configuration handler offers can be stored.
    const auto offered = co_await options(kind);
    if (!offered) throw HostError("the widget \"" + kind + "\" offers no instance choice");
    std::optional<INObject> chosen;
    // When several offered items share the identifier, the last one is stored.
    for (const auto& item : offered->allItems()) {
      if (item.identifier() == wanted) chosen = item;
    }
    if (!chosen) {
      throw HostError("no instance " + instanceId + " among the choices of \"" + kind + "\"");
    }
    intent->setObject(kInstanceParameter, chosen);
  }
  // A copy, because store_ is const in this const method.
  auto store = store_;
  co_return store.add(widgets_, kind, family, *intent);
}

platform::view::Environment PlacementService::environmentFor(const Placement& placement,
                                                             platform::view::Environment base) {
  // Only the family is replaced; everything else comes from base.
  base.widgetFamily = placement.family;
  return base;
}

namespace {

// All that one provider call needs; each Starter captures its own copy.
struct Served {
  std::shared_ptr<platform::widgetkit::AnyTimelineProvider> provider;
  std::shared_ptr<INIntent> configuration;
  TimelineProviderContext context;
  std::string what;
};

// Throws HostError for an unknown kind or a configuration that does not decode. A new provider is
// made for every call.
Served serve(const WidgetSet& set, const Placement& placement,
             const platform::view::Environment& base) {
  const auto& widget = set.widget(placement.kind);
  std::shared_ptr<INIntent> configuration = widget.decodeIntent(placement.configuration);
  if (!configuration) {
    throw HostError("the stored configuration of " + placement.id + " is not a " +
                    widget.intentClassName());
  }
  TimelineProviderContext context;
  context.family = placement.family;
  context.environment = PlacementService::environmentFor(placement, base);
  return {widget.makeProvider(), std::move(configuration), context,
          "the provider of " + widget.kind()};
}

}  // namespace

// The placement and environment are taken by value, so the coroutine frame holds its own copies
// across suspension.
Awaitable<AnyTimeline> PlacementService::timeline(Placement placement,
                                                  platform::view::Environment environment) const {
  auto s = serve(widgets_, placement, environment);
  Starter<AnyTimeline> start = [s](std::function<void(AnyTimeline)> done) {
    s.provider->getTimeline(s.configuration, s.context, std::move(done));
  };
  co_return co_await awaitCallback<AnyTimeline>(std::move(start), callbackTimeout_, s.what);
}

Awaitable<AnyEntry> PlacementService::snapshot(Placement placement,
                                               platform::view::Environment environment) const {
  auto s = serve(widgets_, placement, environment);
  Starter<AnyEntry> start = [s](std::function<void(AnyEntry)> done) {
    s.provider->getSnapshot(s.configuration, s.context, std::move(done));
  };
  co_return co_await awaitCallback<AnyEntry>(std::move(start), callbackTimeout_, s.what);
}

// Unlike timeline and snapshot, this answers synchronously, with no timeout.
AnyEntry PlacementService::placeholder(const Placement& placement,
                                       const platform::view::Environment& environment) const {
  const auto s = serve(widgets_, placement, environment);
  return s.provider->placeholder(s.context);
}

}  // namespace quib::host
