/*
 * Builds each server's protection state from the toggle-protection placements and carries it as
 * one line of JSON. hostStateFrom reads placements through readEntry, with one Resolved cache per
 * call, keeps each server's latest-dated reading, and lists servers in the instances' order,
 * carrying a pause's start over from the previous state. decodeHostState checks every field and
 * throws through bad at the first wrong one.
 */
#include "desktop/protection_state.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <map>
#include <stdexcept>

#include "platform/text/enum_text.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/instance_resolution.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace quib::desktop {

namespace json = boost::json;
using platform::Date;

namespace {

// One placement's reading, with the date of the entry it came from.
struct Reading {
  // Compared in hostStateFrom: of two readings for one server, the one with the later date is
  // kept.
  Date entryDate;
  ServerState state;
};

// Read from the typed entry: its JSON is built only for a face that shows it.
// An entry with no typed toggle entry behind it (JSON made by hand) is no
// reading; the host only ever holds the provider's own entries.
// The instance each configured one resolves to, resolved once an update: many
// placements show the same few servers, and a server record is not small.
class Resolved {
 public:
  // Holds a reference only, so the vector must outlive this object; hostStateFrom keeps one for
  // the length of a single call.
  explicit Resolved(const std::vector<server::QUIB_Instance>& instances) : instances_(instances) {}

  // Keyed by the configured identifier (nullopt when none). A failed resolution is cached too, so
  // later placements of that server do not retry it.
  const server::QUIB_Instance* operator()(
      const std::optional<widgets::configuration::WidgetInstance>& configured) {
    auto key = configured ? configured->identifier() : std::nullopt;
    auto it = seen_.find(key);
    if (it == seen_.end()) {
      it = seen_
               .emplace(std::move(key),
                        widgets::configuration::resolveInstance(instances_, configured))
               .first;
    }
    // Points into a map node, which stays put as the map grows, so it holds while this object
    // lives.
    return it->second ? &*it->second : nullptr;
  }

 private:
  const std::vector<server::QUIB_Instance>& instances_;
  std::map<std::optional<std::string>, std::optional<server::QUIB_Instance>> seen_;
};

// Nothing for another widget kind, a missing or placeholder entry, an entry that is not the typed
// kind, or a server that does not resolve.
std::optional<Reading> readEntry(const host::PlacementSnapshot& placement, Resolved& resolved) {
  if (placement.placement.kind != widgets::ToggleProtectionWidget().kind) return std::nullopt;
  if (!placement.entry || placement.isPlaceholder) return std::nullopt;
  const auto* entry =
      platform::widgetkit::typedEntry<widgets::toggle_protection::ToggleProtectionEntry>(
          *placement.entry);
  if (!entry) return std::nullopt;
  const auto* instance = resolved(entry->configuration->instance());
  if (!instance) return std::nullopt;

  Reading reading{placement.entry->date, {}};
  auto& state = reading.state;
  state.id = instance->identifier();
  state.name = instance->name;
  // No status reads as unreachable and enabled protection as enabled; otherwise a
  // disabledUntilDate makes it paused with that end, and none makes it disabled.
  if (!entry->status) {
    state.protection = Protection::unreachable;
    return reading;
  }
  if (entry->status->protectionEnabled) {
    state.protection = Protection::enabled;
    return reading;
  }
  state.until = entry->disabledUntilDate;
  state.protection = state.until ? Protection::paused : Protection::disabled;
  return reading;
}

}  // namespace

std::string_view protectionName(Protection protection) {
  return platform::text::enumText(protection, "unreachable");
}

const ServerState* HostState::find(std::string_view id) const {
  for (const auto& s : servers) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

HostState hostStateFrom(const std::vector<host::PlacementSnapshot>& placements,
                        const std::vector<server::QUIB_Instance>& instances,
                        const HostState& previous, Date now, const RefusalLookup& refusal) {
  std::map<std::string, Reading> latest;
  Resolved resolved(instances);
  for (const auto& placement : placements) {
    auto reading = readEntry(placement, resolved);
    if (!reading) continue;
    // Replaced only when strictly later: with equal dates, the placement met first stays.
    auto [it, added] = latest.try_emplace(reading->state.id, *reading);
    if (!added && it->second.entryDate < reading->entryDate) it->second = std::move(*reading);
  }
  HostState out;
  // Walked in the instances' order so the result keeps that order; a server with no reading is
  // left out.
  for (const auto& instance : instances) {
    const auto found = latest.find(instance.identifier());
    if (found == latest.end()) continue;
    ServerState state = std::move(found->second.state);
    // readEntry always sets until for a pause. Example: a previous until of 1000.0 and a new one
    // of 1001.5 are 1.5 seconds apart, so since is kept; a new 1002.0 gives since = now.
    if (state.protection == Protection::paused) {
      const auto* before = previous.find(state.id);
      // The same pause (give or take the second a reload's decoding moves it).
      if (before && before->protection == Protection::paused && before->until && before->since &&
          std::abs(before->until->secondsSince(*state.until)) < 2) {
        state.since = before->since;
      } else {
        state.since = now;
      }
    }
    // An empty lookup leaves certificateRefusal unset.
    if (state.protection == Protection::unreachable && refusal) {
      state.certificateRefusal = refusal(instance);
    }
    out.servers.push_back(std::move(state));
  }
  return out;
}

// Optional fields are omitted when empty, and dates are written as their secondsSinceReferenceDate
// number.
std::string encodeHostState(const HostState& state) {
  json::array servers;
  for (const auto& s : state.servers) {
    json::object o;
    o["id"] = s.id;
    o["name"] = s.name;
    o["state"] = protectionName(s.protection);
    if (s.until) o["until"] = s.until->secondsSinceReferenceDate;
    if (s.since) o["since"] = s.since->secondsSinceReferenceDate;
    if (s.certificateRefusal) o["certificateRefusal"] = *s.certificateRefusal;
    servers.push_back(std::move(o));
  }
  json::object out;
  out["servers"] = std::move(servers);
  // The serializer escapes control characters: the line has no line break.
  return json::serialize(out);
}

namespace {

[[noreturn]] void bad(const std::string& why) {
  throw std::invalid_argument("not a host state: " + why);
}

// A missing optional key gives empty text. A missing required key, a non-string or more than
// kMaxText bytes throws (4096 bytes pass, 4097 do not).
std::string boundedText(const json::object& o, std::string_view key, bool required) {
  const auto* v = o.if_contains(key);
  if (!v) {
    if (required) bad("no " + std::string(key));
    return {};
  }
  if (!v->is_string()) bad(std::string(key) + " is not a text");
  if (v->get_string().size() > kMaxText) bad(std::string(key) + " is too long");
  return std::string(v->get_string());
}

// Any JSON number is taken as seconds. Absence gives nullopt; anything that is not a finite number
// throws.
std::optional<Date> dateAt(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  if (!v) return std::nullopt;
  if (!v->is_number()) bad(std::string(key) + " is not a number");
  const double seconds = v->to_number<double>();
  if (!std::isfinite(seconds)) bad(std::string(key) + " is not finite");
  return Date{seconds};
}

}  // namespace

HostState decodeHostState(std::string_view line) {
  // Deep nesting is refused by the parser's own limit before it costs anything.
  json::parse_options options;
  options.max_depth = 8;
  boost::system::error_code ec;
  const json::value value = json::parse(line, ec, {}, options);
  if (ec) bad(ec.message());
  const auto* root = value.if_object();
  if (!root) bad("not an object");
  const auto* list = root->if_contains("servers");
  if (!list || !list->is_array()) bad("no list of servers");
  // Checked before any item is read, so an oversized list is refused without building servers.
  if (list->get_array().size() > kMaxServers) bad("too many servers");
  HostState state;
  for (const auto& item : list->get_array()) {
    const auto* o = item.if_object();
    if (!o) bad("a server is not an object");
    ServerState s;
    s.id = boundedText(*o, "id", true);
    s.name = boundedText(*o, "name", true);
    const auto name = boundedText(*o, "state", true);
    // The state must be one of the names protectionName writes; the message keeps at most 40 bytes
    // of what was found.
    const auto protection = platform::text::enumFromText<Protection>(name);
    if (!protection) bad("unknown state " + name.substr(0, 40));
    s.protection = *protection;
    s.until = dateAt(*o, "until");
    s.since = dateAt(*o, "since");
    // A present key must hold valid text, so an absent key (nullopt) stays distinct from an empty
    // one.
    if (o->contains("certificateRefusal")) {
      s.certificateRefusal = boundedText(*o, "certificateRefusal", true);
    }
    state.servers.push_back(std::move(s));
  }
  return state;
}

}  // namespace quib::desktop
