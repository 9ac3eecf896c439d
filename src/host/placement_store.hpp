#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/widget_set.hpp"
#include "platform/intents/in_intent.hpp"
#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"
#include "platform/view/widget_family.hpp"

// The placed widgets, kept in the host's own suite so that the CLI and a
// running host see the same list.
//
//   PlacementStore store;                      // suite "quib.host" of QUIB_HOME
//   auto p = store.add(widgets, "DashboardWidget", WidgetFamily::accessoryInline,
//                      *intent);               // HostError for an unsupported family
//   for (const auto& placed : store.placements()) ...
namespace quib::host {

struct Placement {
  std::string id;  // canonical UUID text
  std::string kind;
  platform::view::WidgetFamily family = platform::view::WidgetFamily::accessoryRectangular;
  // The configuration intent's archive.
  platform::plist::Bytes configuration;

  bool operator==(const Placement&) const = default;
};

// HostError naming the families on offer when `widget` does not support `family`.
void requireFamily(const platform::widgetkit::IntentConfiguration& widget,
                   platform::view::WidgetFamily family);

class PlacementStore {
 public:
  static constexpr const char* kSuiteName = "quib.host";
  static constexpr const char* kPlacementsKey = "placements";

  PlacementStore();
  explicit PlacementStore(std::shared_ptr<platform::Suite> suite) : suite_(std::move(suite)) {}

  // In the order they were placed. Entries that cannot be read are left out
  // here (and kept in storage, untouched).
  std::vector<Placement> placements() const;
  std::optional<Placement> placement(const std::string& id) const;

  // Places a widget of `kind` in `family` with `configuration`. HostError for
  // an unknown kind, a family the widget does not support, or a configuration
  // of another intent class.
  Placement add(const WidgetSet& widgets, const std::string& kind,
                platform::view::WidgetFamily family,
                const platform::intents::INIntent& configuration);
  // False when there is no such placement. The id is matched in either letter case.
  bool remove(const std::string& id);
  // Replaces the stored configuration of a placement; false when it is gone.
  bool setConfiguration(const std::string& id, const platform::intents::INIntent& configuration);

 private:
  std::shared_ptr<platform::Suite> suite_;
};

}  // namespace quib::host
