/*
 * Holds the emulated server's changeable answers. Seeds::parse checks the four seed texts;
 * ServerState copies them into live fields on construction and on reset, and the mutators change
 * those fields while keeping every blocked id listed in the catalogue. Protection is an enabled
 * flag plus an optional pause end, and each reader compares that end with Clock::now() at the
 * moment of the call. The start time is taken once at construction and is kept across reset.
 */
#include "sandbox/server_state.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

namespace quib::sandbox {

namespace json = boost::json;
using platform::Clock;
using platform::Date;

namespace {

// Any BadRequest raised here is rethrown with the seed's name; for example the text "[]" gives
// "seed status: not a JSON object".
json::object parseObject(std::string_view text, std::string_view what) {
  try {
    json::value value = parseJson(text);
    if (!value.is_object()) throw BadRequest("not a JSON object");
    return std::move(value.get_object());
  } catch (const BadRequest& e) {
    throw BadRequest("seed " + std::string(what) + ": " + e.what());
  }
}

// Tolerant of shape: a missing or non-array "blocked_services" yields an empty set, and entries
// that are not objects or lack a string "id" are skipped.
std::unordered_set<std::string> catalogueIds(const json::object& catalogue) {
  std::unordered_set<std::string> ids;
  const json::value* services = catalogue.if_contains("blocked_services");
  if (!services || !services->is_array()) return ids;
  for (const json::value& service : services->get_array()) {
    const json::object* object = service.if_object();
    if (!object) continue;
    if (const json::value* id = object->if_contains("id"); id && id->is_string())
      ids.emplace(id->get_string());
  }
  return ids;
}

// Checks ids in the order of blocked.ids and reports the first one missing from the catalogue;
// returns nullopt when all are known or the set is empty.
std::optional<std::string> firstUnknownId(const BlockedServices& blocked,
                                          const json::object& catalogue) {
  std::unordered_set<std::string> known = catalogueIds(catalogue);
  for (const std::string& id : blocked.ids)
    if (!known.contains(id)) return id;
  return std::nullopt;
}

bool isProtectionKey(std::string_view key) {
  return key == "protection_enabled" || key == "protection_disabled_duration";
}

}  // namespace

Seeds Seeds::parse(std::string_view status, std::string_view stats, std::string_view catalogue,
                   std::string_view blocked) {
  Seeds seeds;
  seeds.status = parseObject(status, "status");
  seeds.stats = parseObject(stats, "stats");
  seeds.catalogue = parseObject(catalogue, "catalogue");
  try {
    // Errors from parseBlockedServices get the seed's name as a prefix.
    seeds.blocked = parseBlockedServices(parseObject(blocked, "blocked services"));
  } catch (const BadRequest& e) {
    throw BadRequest(std::string("seed blocked services: ") + e.what());
  }
  // Checked only after all four texts have parsed, against the seed catalogue.
  if (auto unknown = firstUnknownId(seeds.blocked, seeds.catalogue))
    throw BadRequest("seed blocked services: id \"" + *unknown + "\" is not in the catalogue");
  return seeds;
}

ServerState::ServerState(Seeds seeds)
    : seeds_(std::move(seeds)),
      startTimeMs_(static_cast<std::int64_t>(std::floor(Clock::now().unixSeconds() * 1000))) {
  reset();
}

void ServerState::reset() {
  status_ = seeds_.status;
  stats_ = seeds_.stats;
  catalogue_ = seeds_.catalogue;
  blocked_ = seeds_.blocked;
  const json::value* enabled = status_.if_contains("protection_enabled");
  // Protection starts on unless the seed holds the bool false; a missing key or a non-bool value
  // such as "yes" counts as on.
  enabled_ = !enabled || !enabled->is_bool() || enabled->get_bool();
  pauseEnd_.reset();
}

bool ServerState::protectionEnabled() const {
  // While a pause is set, protection reads as on once the clock reaches its end, whatever enabled_
  // holds.
  if (pauseEnd_) return Clock::now() >= *pauseEnd_;
  return enabled_;
}

std::int64_t ServerState::remainingPauseMs() const {
  if (!pauseEnd_) return 0;
  // For example 1500.2 ms remaining gives 1501, and a pause already past gives 0.
  double remaining = pauseEnd_->secondsSince(Clock::now()) * 1000;
  // Rounded up, so a pause that has not ended never reads as 0.
  return remaining > 0 ? static_cast<std::int64_t>(std::ceil(remaining)) : 0;
}

std::optional<Date> ServerState::pauseEnd() const {
  // A pause whose end has passed reads as no pause.
  if (pauseEnd_ && Clock::now() < *pauseEnd_) return pauseEnd_;
  return std::nullopt;
}

json::object ServerState::status() const {
  // Every other key comes from status_ unchanged; these three are always computed at the moment of
  // the call.
  json::object out = status_;
  out["protection_enabled"] = protectionEnabled();
  out["protection_disabled_duration"] = remainingPauseMs();
  out["start_time"] = startTimeMs_;
  return out;
}

void ServerState::setProtection(const ProtectionChange& change) {
  // Any running pause is cleared first, so enabling ends it. A duration of 0 or less, or none,
  // means off with no end; 30000 means off until now plus 30 s.
  pauseEnd_.reset();
  enabled_ = change.enabled;
  if (!change.enabled && change.durationMs && *change.durationMs > 0)
    pauseEnd_ = Clock::now().addingSeconds(static_cast<double>(*change.durationMs) / 1000);
}

void ServerState::updateBlocked(BlockedServices blocked) {
  if (auto unknown = firstUnknownId(blocked, catalogue_))
    throw BadRequest("blocked services: unknown service id \"" + *unknown + "\"");
  blocked_ = std::move(blocked);
}

void ServerState::replaceCatalogue(json::object catalogue) {
  // Keep the blocked set consistent with what the catalogue still lists.
  std::unordered_set<std::string> known = catalogueIds(catalogue);
  // For example, blocked ids {a, b} with a new catalogue listing only a become {a}; the rest of
  // the blocked value is kept.
  std::erase_if(blocked_.ids, [&](const std::string& id) { return !known.contains(id); });
  catalogue_ = std::move(catalogue);
}

void ServerState::mergeStatus(const json::object& fields) {
  // All keys are checked before any is written, so a rejected merge changes nothing.
  for (const auto& [key, value] : fields)
    if (isProtectionKey(key) || key == "start_time")
      throw BadRequest("status: \"" + std::string(key) + "\" is set by the server itself");
  // Keys already present are overwritten and the others are kept.
  for (const auto& [key, value] : fields) status_[key] = value;
}

}  // namespace quib::sandbox
