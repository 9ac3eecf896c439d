/*
 * Keeps placements as a list of dictionaries under one key of a named suite; each dictionary holds
 * an id, a kind, a family name and an archived configuration. Reads skip entries that lack a field
 * or name an unknown family. Writes pass the suite's update a function that turns the stored value
 * into the new one, and refuse to replace a stored value that is not a list. Ids are compared in
 * canonical UUID text, so any letter case of a UUID finds its entry. Also holds the by-kind widget
 * lookup and the family check that add and PlacementService share.
 */
#include "host/placement_store.hpp"

#include <algorithm>

#include "host/host_error.hpp"
#include "platform/uuid.hpp"

namespace quib::host {
namespace {

using platform::plist::Array;
using platform::plist::Bytes;
using platform::plist::Dictionary;
using platform::plist::Value;

// A stored entry's field of type T, or null; const as the entry is.
template <class T, class D>
auto* fieldOf(D& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() ? nullptr : it->second.template getIf<T>();
}

// The stored entry as a placement, or nothing when it is not one. From a
// const entry the fields are copied, from a mutable one they are moved out.
template <class V>
std::optional<Placement> placementFrom(V& value) {
  auto* d = value.template getIf<Dictionary>();
  if (!d) return std::nullopt;
  auto* id = fieldOf<std::string>(*d, "id");
  auto* kind = fieldOf<std::string>(*d, "kind");
  const auto* familyName = fieldOf<std::string>(*d, "family");
  auto* configuration = fieldOf<Bytes>(*d, "configuration");
  // An entry missing any of the four fields, or holding one of another type, is skipped instead of
  // failing the read.
  if (!id || !kind || !familyName || !configuration) return std::nullopt;
  const auto family = platform::view::familyNamed(*familyName);
  // An unknown family name also skips the entry.
  if (!family) return std::nullopt;
  return Placement{std::move(*id), std::move(*kind), *family, std::move(*configuration)};
}

std::optional<Placement> readEntry(const Value& value) {
  return placementFrom(value);
}
// For a list read only to be turned into placements: no copy of the ids,
// kinds and configurations.
std::optional<Placement> takeEntry(Value& value) {
  return placementFrom(value);
}

// The inverse of placementFrom. The family is written by name, so familyNamed can read it back.
Value writeEntry(const Placement& p) {
  return Dictionary{{"id", p.id},
                    {"kind", p.kind},
                    {"family", std::string(platform::view::familyName(p.family))},
                    {"configuration", p.configuration}};
}

// The stored list as it is; something other than a list is refused rather
// than overwritten.
Array storedArray(const std::optional<Value>& stored) {
  // Nothing stored yet starts an empty list.
  if (!stored) return {};
  const auto* array = stored->getIf<Array>();
  if (!array) {
    throw HostError(std::string("the stored \"") + PlacementStore::kPlacementsKey +
                    "\" entry is not a list; not changing it");
  }
  return *array;
}

// A UUID is normalised through uuidString; any other text is returned unchanged and matches only
// when spelled exactly.
std::string canonicalId(const std::string& id) {
  if (const auto uuid = platform::Uuid::parse(id)) return uuid->uuidString();
  return id;
}

}  // namespace

// Exact match on kind. The error lists every known kind, joined with ", ".
const platform::widgetkit::IntentConfiguration& WidgetSet::widget(std::string_view kind) const {
  for (const auto& w : widgets) {
    if (w.kind() == kind) return w;
  }
  std::string known;
  for (const auto& w : widgets) known += (known.empty() ? "" : ", ") + w.kind();
  throw HostError("no widget of kind \"" + std::string(kind) + "\" (known: " + known + ")");
}

void requireFamily(const platform::widgetkit::IntentConfiguration& widget,
                   platform::view::WidgetFamily family) {
  if (widget.supports(family)) return;
  std::string offered;
  for (const auto f : widget.families()) {
    offered += (offered.empty() ? "" : ", ") + std::string(platform::view::familyName(f));
  }
  throw HostError("the widget \"" + widget.kind() + "\" does not support the family " +
                  std::string(platform::view::familyName(family)) + " (it offers " + offered + ")");
}

// The suite is opened once, at construction.
PlacementStore::PlacementStore() : suite_(platform::Suite::open(kSuiteName)) {}

std::vector<Placement> PlacementStore::placements() const {
  std::vector<Placement> out;
  auto stored = suite_->storedObject(kPlacementsKey);
  if (!stored) return out;
  // Unlike storedArray, a stored value that is not a list yields no placements here instead of an
  // error.
  auto* array = stored->getIf<Array>();
  if (!array) return out;
  out.reserve(array->size());
  // stored is a local value, so its entries can be moved out instead of copied.
  for (auto& entry : *array) {
    if (auto p = takeEntry(entry)) out.push_back(std::move(*p));
  }
  return out;
}

std::optional<Placement> PlacementStore::placement(const std::string& id) const {
  const auto wanted = canonicalId(id);
  // Ids written by add are already canonical, so an exact comparison with the canonical id is
  // enough.
  for (auto& p : placements()) {
    if (p.id == wanted) return std::move(p);
  }
  return std::nullopt;
}

Placement PlacementStore::add(const WidgetSet& widgets, const std::string& kind,
                              platform::view::WidgetFamily family,
                              const platform::intents::INIntent& configuration) {
  const auto& widget = widgets.widget(kind);
  requireFamily(widget, family);
  if (configuration.intentClassName() != widget.intentClassName()) {
    throw HostError("the widget \"" + kind + "\" is configured by " + widget.intentClassName() +
                    ", not by " + configuration.intentClassName());
  }
  // The new id is a random UUID in canonical form. The kind, family and intent class are checked
  // before the suite is touched, so a refused placement writes nothing.
  Placement placement{platform::Uuid::random().uuidString(), kind, family,
                      configuration.archivedData()};
  suite_->update(kPlacementsKey, [&](std::optional<Value> stored) -> std::optional<Value> {
    auto array = storedArray(stored);
    array.push_back(writeEntry(placement));
    return Value(std::move(array));
  });
  return placement;
}

bool PlacementStore::remove(const std::string& id) {
  const auto wanted = canonicalId(id);
  bool removed = false;
  suite_->update(kPlacementsKey, [&](std::optional<Value> stored) -> std::optional<Value> {
    // Nothing stored is returned unchanged, and removed stays false.
    if (!stored) return stored;
    auto array = storedArray(stored);
    const auto before = array.size();
    // Every entry with this id is removed; entries that cannot be read are kept.
    std::erase_if(array, [&](const Value& v) {
      const auto p = readEntry(v);
      return p && p->id == wanted;
    });
    removed = array.size() != before;
    return Value(std::move(array));
  });
  return removed;
}

bool PlacementStore::setConfiguration(const std::string& id,
                                      const platform::intents::INIntent& configuration) {
  const auto wanted = canonicalId(id);
  bool found = false;
  suite_->update(kPlacementsKey, [&](std::optional<Value> stored) -> std::optional<Value> {
    if (!stored) return stored;
    auto array = storedArray(stored);
    // Every entry with this id gets the new configuration; entries that cannot be read are left as
    // they are.
    for (auto& v : array) {
      auto p = readEntry(v);
      if (p && p->id == wanted) {
        p->configuration = configuration.archivedData();
        v = writeEntry(*p);
        found = true;
      }
    }
    return Value(std::move(array));
  });
  return found;
}

}  // namespace quib::host
