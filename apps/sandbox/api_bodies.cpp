/*
 * Turns the emulated API's request bodies into typed values and back, throwing BadRequest with a
 * field path for anything malformed. parseJson reads the text, asInteger accepts any JSON number
 * holding an exact 64-bit integer, and each parser checks a field's type before reading it. toJson
 * writes a BlockedServices so that parsing its result gives an equal value again.
 */
#include "sandbox/api_bodies.hpp"

#include <boost/json/parse.hpp>
#include <cmath>
#include <limits>

namespace quib::sandbox {

namespace json = boost::json;

json::value parseJson(std::string_view text) {
  boost::system::error_code ec;
  // The error_code overload keeps Boost's own exception out; any syntax error becomes a BadRequest
  // carrying its message.
  json::value value = json::parse(text, ec);
  if (ec) throw BadRequest("body is not JSON: " + ec.message());
  return value;
}

std::optional<std::int64_t> asInteger(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    // Unsigned values above the int64 maximum are refused rather than wrapped.
    if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::nullopt;
    return static_cast<std::int64_t>(value.get_uint64());
  }
  if (value.is_double()) {
    double d = value.get_double();
    // 2^63 itself does not fit, hence the strict upper bound.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
  }
  return std::nullopt;
}

ProtectionChange parseProtectionChange(std::string_view body) {
  json::value value = parseJson(body);
  const json::object* object = value.if_object();
  if (!object) throw BadRequest("protection: body must be a JSON object");
  const json::value* enabled = object->if_contains("enabled");
  if (!enabled || !enabled->is_bool())
    throw BadRequest("protection: \"enabled\" must be a boolean");
  ProtectionChange change{enabled->get_bool(), std::nullopt};
  // An absent or null duration leaves durationMs empty. 0 and 2.0 are accepted, while -1, 1.5 or a
  // string is refused.
  if (const json::value* duration = object->if_contains("duration");
      duration && !duration->is_null()) {
    std::optional<std::int64_t> ms = asInteger(*duration);
    if (!ms || *ms < 0)
      throw BadRequest("protection: \"duration\" must be a non-negative integer of milliseconds");
    change.durationMs = ms;
  }
  return change;
}

namespace {

DayRange parseDayRange(const json::value& value, std::string_view day) {
  const json::object* object = value.if_object();
  std::string where = "schedule." + std::string(day);
  if (!object) throw BadRequest(where + " must be an object");
  DayRange range;
  // start is read before end, so a "mon" object missing both reports "schedule.mon.start must be
  // an integer" first.
  for (auto [key, field] : {std::pair{"start", &range.start}, std::pair{"end", &range.end}}) {
    const json::value* v = object->if_contains(key);
    std::optional<std::int64_t> n = v ? asInteger(*v) : std::nullopt;
    if (!n) throw BadRequest(where + "." + key + " must be an integer");
    *field = *n;
  }
  return range;
}

}  // namespace

BlockedServices parseBlockedServices(const json::value& value) {
  const json::object* object = value.if_object();
  if (!object) throw BadRequest("blocked services: body must be a JSON object");
  BlockedServices blocked;

  const json::value* schedule = object->if_contains("schedule");
  if (!schedule || !schedule->is_object())
    throw BadRequest("blocked services: \"schedule\" must be an object");
  const json::object& s = schedule->get_object();
  const json::value* timeZone = s.if_contains("time_zone");
  if (!timeZone || !timeZone->is_string())
    throw BadRequest("blocked services: schedule.time_zone must be a string");
  blocked.timeZone = std::string(timeZone->get_string());
  // Days map by index to kScheduleDays, so days[0] is "sun". A day that is absent or null stays
  // empty, and keys other than time_zone and the seven days are not read.
  for (std::size_t i = 0; i < kScheduleDays.size(); ++i) {
    const json::value* day = s.if_contains(kScheduleDays[i]);
    if (day && !day->is_null()) blocked.days[i] = parseDayRange(*day, kScheduleDays[i]);
  }

  const json::value* ids = object->if_contains("ids");
  if (!ids || !ids->is_array()) throw BadRequest("blocked services: \"ids\" must be a list");
  // Ids keep their order and any duplicates; a single non-string fails the whole body.
  for (const json::value& id : ids->get_array()) {
    if (!id.is_string()) throw BadRequest("blocked services: every id must be a string");
    blocked.ids.emplace_back(id.get_string());
  }
  return blocked;
}

json::object toJson(const BlockedServices& blocked) {
  json::object schedule;
  schedule["time_zone"] = blocked.timeZone;
  for (std::size_t i = 0; i < kScheduleDays.size(); ++i) {
    // Empty days are left out, and parseBlockedServices reads a missing day back as empty.
    if (!blocked.days[i]) continue;
    schedule[kScheduleDays[i]] = {{"start", blocked.days[i]->start}, {"end", blocked.days[i]->end}};
  }
  json::array ids;
  for (const std::string& id : blocked.ids) ids.emplace_back(id);
  json::object out;
  out["schedule"] = std::move(schedule);
  out["ids"] = std::move(ids);
  return out;
}

}  // namespace quib::sandbox
