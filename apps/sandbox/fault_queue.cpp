/*
 * Parses, validates and serialises the Fault records that tests post, and picks the first queued
 * fault that matches a request. Fault::fromJson rejects unknown keys before reading any field,
 * treats null values as absent and refuses combinations it cannot apply. FaultQueue::take hands
 * out a one-shot copy and counts the stored entry down, removing it when it reaches zero.
 */
#include "sandbox/fault_queue.hpp"

#include <algorithm>

#include "sandbox/api_bodies.hpp"

namespace quib::sandbox {

namespace json = boost::json;

namespace {

// Long enough for any client time-out, short enough that a typo does not hang a test run.
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;

// Called only after the key is known to be present; both bounds are inclusive, so "count": 0 fails
// and "status": 599 passes.
std::int64_t integerField(const json::object& object, std::string_view key, std::int64_t min,
                          std::int64_t max) {
  std::optional<std::int64_t> n = asInteger(object.at(key));
  if (!n || *n < min || *n > max)
    throw BadRequest("fault: \"" + std::string(key) + "\" must be an integer from " +
                     std::to_string(min) + " to " + std::to_string(max));
  return *n;
}

std::string stringField(const json::object& object, std::string_view key) {
  const json::value& v = object.at(key);
  if (!v.is_string()) throw BadRequest("fault: \"" + std::string(key) + "\" must be a string");
  return std::string(v.get_string());
}

}  // namespace

Fault Fault::fromJson(const json::value& value) {
  const json::object* object = value.if_object();
  if (!object) throw BadRequest("fault: must be a JSON object");
  static constexpr std::string_view kKnown[] = {"path", "method",      "count",   "status",
                                                "body", "contentType", "delayMs", "drop"};
  for (const auto& [key, v] : *object) {
    if (std::find(std::begin(kKnown), std::end(kKnown), key) == std::end(kKnown))
      throw BadRequest("fault: unknown key \"" + std::string(key) + "\"");
  }
  // A key given as null counts as missing, so {"status":null} leaves status unset rather than
  // failing.
  auto has = [&](std::string_view key) {
    const json::value* v = object->if_contains(key);
    return v && !v->is_null();
  };

  Fault fault;
  if (!has("path")) throw BadRequest("fault: \"path\" is required");
  fault.path = stringField(*object, "path");
  while (!fault.path.empty() && fault.path.front() == '/') fault.path.erase(0, 1);
  // Leading slashes were stripped just above, so "/status" becomes "status", while "/" or "///"
  // ends up empty and is rejected here.
  if (fault.path.empty()) throw BadRequest("fault: \"path\" must name an API path or \"*\"");
  if (has("method")) fault.method = stringField(*object, "method");
  if (has("count")) fault.count = static_cast<int>(integerField(*object, "count", 1, 1'000'000));
  if (has("status")) fault.status = static_cast<int>(integerField(*object, "status", 100, 599));
  if (has("body")) fault.body = stringField(*object, "body");
  if (has("contentType")) fault.contentType = stringField(*object, "contentType");
  if (has("delayMs"))
    fault.delay = std::chrono::milliseconds(integerField(*object, "delayMs", 0, kMaxDelayMs));
  if (has("drop")) {
    const json::value& drop = object->at("drop");
    if (!drop.is_bool()) throw BadRequest("fault: \"drop\" must be a boolean");
    fault.drop = drop.get_bool();
  }
  // Delay together with drop is allowed, but drop together with status or body is not, since
  // nothing is sent after a drop.
  if (fault.drop && fault.replacesAnswer())
    throw BadRequest("fault: a dropped connection has no status or body");
  return fault;
}

json::object Fault::toJson() const {
  json::object out;
  out["path"] = path;
  if (method) out["method"] = *method;
  out["count"] = count;
  if (status) out["status"] = *status;
  if (body) out["body"] = *body;
  // contentType is echoed only when a status or body would use it.
  if (replacesAnswer()) out["contentType"] = contentType;
  out["delayMs"] = delay.count();
  out["drop"] = drop;
  return out;
}

std::optional<Fault> FaultQueue::take(std::string_view method, std::string_view path) {
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    // Exact, case-sensitive match on path and, when one is set, on method; "*" matches any path.
    if (it->path != "*" && it->path != path) continue;
    if (it->method && *it->method != method) continue;
    // The returned copy says count 1 because it covers this single request; the stored entry keeps
    // the remaining count.
    Fault applied = *it;
    applied.count = 1;
    // The erased iterator is not used again, because the function returns right away.
    if (--it->count == 0) faults_.erase(it);
    return applied;
  }
  return std::nullopt;
}

}  // namespace quib::sandbox
