#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_error.hpp"
#include "host/placement_store.hpp"
#include "host/widget_set.hpp"
#include "platform/intents/in_object.hpp"
#include "platform/intents/in_object_collection.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/view/environment.hpp"
#include "platform/widgetkit/intent_configuration.hpp"

// What both faces do with placements: the gallery, the instances a widget can
// show, placing one with a chosen instance, finding and removing placements,
// and asking a placement's provider once. The CLI and the web face only parse
// and print around it.
//
//   PlacementService service(widgets);
//   const auto options = co_await service.options("DashboardWidget");
//   const auto placed = co_await service.add("DashboardWidget", family, instanceId);
//
// Callbacks of the configuration handler and the providers may come from any
// thread; the awaiting coroutine resumes on its own executor. The bundled
// providers fetch on the main actor: await them where it runs (runBlocking
// drives it for the CLI).
namespace quib::host {

// The configuration parameter by which a widget names the server it shows.
inline constexpr const char* kInstanceParameter = "instance";

// No placement has the id asked for.
class UnknownPlacementError : public HostError {
 public:
  using HostError::HostError;
};

// The start of an id that more than one placement's id starts with.
class AmbiguousPlacementError : public HostError {
 public:
  using HostError::HostError;
};

// The configuration handler or a provider gave no answer in time.
class CallbackTimeoutError : public HostError {
 public:
  using HostError::HostError;
};

struct GalleryItem {
  std::string kind;
  std::string displayName;  // localized
  std::string description;  // localized
  std::vector<platform::view::WidgetFamily> families;

  boost::json::object toJson() const;
};

// An instance a configuration names or offers, as both faces print it:
// identifier, display, subtitle and image (the symbol name).
boost::json::object instanceJson(const platform::intents::INObject& object);

// The instances a widget of `kind` may be configured with, as both faces
// print them: {"kind", "parameter", "sections": [{"title", "items"}]}, each
// item written by `item` (instanceJson, or a face's own richer form of it).
boost::json::object optionsJson(
    std::string_view kind,
    const std::optional<platform::intents::INObjectCollection<platform::intents::INObject>>&
        collection,
    const std::function<boost::json::object(const platform::intents::INObject&)>& item =
        instanceJson);

class PlacementService {
 public:
  // Longer than the API client's own time-out, so a slow server ends as a
  // failed fetch before the call is given up.
  static constexpr std::chrono::milliseconds kDefaultCallbackTimeout = std::chrono::seconds(75);

  // `widgets` must outlive the service.
  explicit PlacementService(const WidgetSet& widgets, PlacementStore store = PlacementStore(),
                            std::chrono::milliseconds callbackTimeout = kDefaultCallbackTimeout);

  std::vector<GalleryItem> gallery() const;
  std::vector<Placement> placements() const;

  // The placement with exactly this id, in either letter case.
  std::optional<Placement> find(std::string_view id) const;
  // The placement with this id or, as version-control tools take commit ids,
  // the one whose id starts with it (any letter case). UnknownPlacementError,
  // AmbiguousPlacementError.
  Placement resolve(std::string_view idOrStart) const;
  // False when there is no placement with exactly this id (either letter case).
  bool remove(std::string_view id) const;

  // The instance a placement's configuration names; nothing for "the first
  // server" or a configuration that cannot be read.
  std::optional<platform::intents::INObject> configuredInstance(const Placement& placement) const;

  // The instances the configuration handler offers a widget of `kind`;
  // nothing when no handler offers any. HostError for an unknown kind,
  // CallbackTimeoutError, or the handler's own failure.
  platform::runtime::Awaitable<
      std::optional<platform::intents::INObjectCollection<platform::intents::INObject>>>
  options(std::string kind) const;

  // Places a widget; `instanceId` (canonical or any letter case; empty: the
  // first server) must be among the handler's options. The family is checked
  // before the handler is asked. HostError for what cannot be placed.
  platform::runtime::Awaitable<Placement> add(std::string kind, platform::view::WidgetFamily family,
                                              std::string instanceId) const;

  // One call of a placement's provider, as a host would make it. HostError when
  // its configuration cannot be read; CallbackTimeoutError.
  platform::runtime::Awaitable<platform::widgetkit::AnyTimeline> timeline(
      Placement placement, platform::view::Environment environment) const;
  platform::runtime::Awaitable<platform::widgetkit::AnyEntry> snapshot(
      Placement placement, platform::view::Environment environment) const;
  platform::widgetkit::AnyEntry placeholder(const Placement& placement,
                                            const platform::view::Environment& environment) const;

  // The environment a placement's views get: `base` with its family.
  static platform::view::Environment environmentFor(const Placement& placement,
                                                    platform::view::Environment base);

 private:
  const WidgetSet& widgets_;
  PlacementStore store_;
  std::chrono::milliseconds callbackTimeout_;
};

}  // namespace quib::host
