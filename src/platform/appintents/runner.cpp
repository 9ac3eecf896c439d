/*
 * Turns a request's named inputs into an action's parameter values and runs it. parseAll reads
 * each input, text or JSON, into a Parsed value per parameter without touching the intent. Entity
 * ids are then resolved through the entity type's query (assignResolved) or, when none were given,
 * values are assigned directly (assignPlain); checkRequired follows, and only then perform(). The
 * blocking forms spawn work on the background executor and wait for it, so the intent and the
 * locals the work points into stay alive while it runs.
 */
#include "platform/appintents/runner.hpp"

#include <boost/json/array.hpp>
#include <charconv>
#include <cmath>
#include <limits>

#include "platform/l10n/l10n.hpp"
#include "platform/runtime/tasks.hpp"

namespace quib::platform::appintents {
namespace {

namespace json = boost::json;

// A given value once read, before its entity ids are resolved.
struct Absent {};
// single is true only for an entity parameter; a list keeps false even with one id, so it is later
// assigned as a vector.
struct EntityIds {
  std::vector<std::string> ids;
  bool single = true;  // one entity, not a list
};
using Parsed = std::variant<Absent, bool, std::int64_t, Date, EntityIds, EnumValue>;

// parameter points into the intent that parseAll was given and is only valid while that intent
// lives.
struct Assignment {
  AnyIntentParameter* parameter = nullptr;
  Parsed value;
};

std::string inQuotes(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Never returns, so the switch cases that call it need no break or return after it.
[[noreturn]] void refuse(const ParameterSpec& spec, const std::string& why) {
  throw IntentInputError("parameter " + inQuotes(spec.name) + " " + why);
}

std::string choices(const EnumTypeInfo& type) {
  std::string out;
  for (const auto& c : type.cases) {
    if (!out.empty()) out += ", ";
    out += c.rawValue;
  }
  return out;
}

// Keeps the found case's raw value, not the text as given.
EnumValue enumCase(const ParameterSpec& spec, std::string_view text) {
  const auto* found = spec.enumType->find(text);
  if (!found) refuse(spec, "takes one of " + choices(*spec.enumType) + ", not " + inQuotes(text));
  return EnumValue{found->rawValue};
}

// Strips spaces and tabs at both ends, so " b " becomes "b" and all-blank text becomes empty.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

Parsed absentOrRefuse(const ParameterSpec& spec) {
  // An entity list never counts as absent: empty text or null makes an empty list, even when the
  // list is required.
  if (spec.kind == ParameterKind::entityList) return EntityIds{{}, false};
  if (!spec.optional) refuse(spec, "needs a value (" + spec.valueTypeName() + ")");
  return Absent{};
}

Parsed parseText(const ParameterSpec& spec, const std::string& text) {
  if (text.empty()) return absentOrRefuse(spec);
  switch (spec.kind) {
    case ParameterKind::flag:
      if (text == "true") return true;
      if (text == "false") return false;
      refuse(spec, "takes true or false, not " + inQuotes(text));
    case ParameterKind::integer: {
      std::int64_t number = 0;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
      // The range check comes first, so 99999999999999999999 is reported as out of range rather
      // than as not a whole number.
      if (ec == std::errc::result_out_of_range) refuse(spec, "is out of range: " + text);
      // from_chars stops at the first non-digit, so "12abc" parses 12 and is refused here by the
      // end check.
      if (ec != std::errc() || end != text.data() + text.size()) {
        refuse(spec, "takes a whole number, not " + inQuotes(text));
      }
      return number;
    }
    case ParameterKind::date:
      if (auto date = Date::parseIso8601(text)) return *date;
      refuse(spec,
             "takes a date and time in ISO 8601 (2026-12-13T10:00:00Z), not " + inQuotes(text));
    case ParameterKind::entity:
      return EntityIds{{text}, true};
    case ParameterKind::entityList: {
      EntityIds list{{}, false};
      std::string_view rest = text;
      // Splits on every comma: "a, b" gives a and b, while "a,,b" or a trailing comma yields an
      // empty id and is refused.
      for (;;) {
        const auto comma = rest.find(',');
        const auto id = trimmed(rest.substr(0, comma));
        if (id.empty()) refuse(spec, "has an empty id in " + inQuotes(text));
        list.ids.emplace_back(id);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
      return list;
    }
    case ParameterKind::enumeration:
      return enumCase(spec, text);
  }
  // Reached only for a kind value outside the cases above.
  refuse(spec, "cannot be given");
}

// Accepts any JSON number that is a whole value within int64: 7.0 gives 7, while 7.5 or an
// unsigned above the int64 maximum gives nothing.
std::optional<std::int64_t> jsonInteger(const json::value& value) {
  if (value.is_int64()) return value.get_int64();
  if (value.is_uint64()) {
    if (value.get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(value.get_uint64());
  }
  if (value.is_double()) {
    const double d = value.get_double();
    // 2^63 itself does not fit; everything below it that is whole does.
    if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
        d < 9223372036854775808.0) {
      return static_cast<std::int64_t>(d);
    }
  }
  return std::nullopt;
}

Parsed parseJson(const ParameterSpec& spec, const json::value& value) {
  // null means absent, like empty text; a value of the wrong JSON type breaks out of the switch to
  // throwWrongKind.
  if (value.is_null()) return absentOrRefuse(spec);
  switch (spec.kind) {
    case ParameterKind::flag:
      if (value.is_bool()) return value.get_bool();
      break;
    case ParameterKind::integer:
      if (auto number = jsonInteger(value)) return *number;
      break;
    case ParameterKind::date:
      // A date string goes through the text parser, so an empty string also counts as absent.
      if (value.is_string()) return parseText(spec, std::string(value.get_string()));
      if (value.is_number()) {
        const double seconds = value.to_number<double>();
        if (std::isfinite(seconds)) return Date{seconds};
      }
      break;
    case ParameterKind::entity:
      if (value.is_string()) return EntityIds{{std::string(value.get_string())}, true};
      break;
    case ParameterKind::entityList:
      if (value.is_array()) {
        EntityIds list{{}, false};
        for (const auto& item : value.get_array()) {
          if (!item.is_string()) refuse(spec, "takes a list of ids");
          list.ids.emplace_back(item.get_string());
        }
        return list;
      }
      break;
    case ParameterKind::enumeration:
      if (value.is_string()) return enumCase(spec, std::string_view(value.get_string()));
      break;
  }
  detail::throwWrongKind(spec);
}

// Checks every input before any is assigned, so a rejected request leaves the intent as it was.
// Repeats are caught by comparing parameter pointers against all earlier entries.
std::vector<Assignment> parseAll(
    AppIntent& intent, const std::vector<std::pair<std::string, ParameterInput>>& inputs) {
  std::vector<Assignment> out;
  for (const auto& [name, input] : inputs) {
    auto* parameter = intent.parameter(name);
    if (!parameter) throw IntentInputError("no parameter named " + inQuotes(name));
    for (const auto& earlier : out) {
      if (earlier.parameter == parameter)
        throw IntentInputError(inQuotes(name) + " is given twice");
    }
    const auto& spec = parameter->spec();
    Parsed value = std::holds_alternative<std::string>(input)
                       ? parseText(spec, std::get<std::string>(input))
                       : parseJson(spec, std::get<json::value>(input));
    out.push_back({parameter, std::move(value)});
  }
  return out;
}

// Only a non-empty id list needs a query; empty lists and all other values are assigned as they
// are.
bool needsQuery(const std::vector<Assignment>& assignments) {
  for (const auto& a : assignments) {
    if (const auto* ids = std::get_if<EntityIds>(&a.value); ids && !ids->ids.empty()) return true;
  }
  return false;
}

// Values that need no query.
std::optional<ParameterValue> plainValue(const Parsed& value) {
  if (std::holds_alternative<Absent>(value)) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&value)) return ParameterValue(*b);
  if (const auto* i = std::get_if<std::int64_t>(&value)) return ParameterValue(*i);
  if (const auto* d = std::get_if<Date>(&value)) return ParameterValue(*d);
  if (const auto* e = std::get_if<EnumValue>(&value)) return ParameterValue(*e);
  // Reached only for EntityIds, and callers pass only empty ones, so this is the empty list they
  // stand for.
  return ParameterValue(std::vector<AnyEntity>{});  // an empty list
}

// The entities of `ids`, in the order given; an id that resolves to nothing
// is refused by name.
Awaitable<std::vector<AnyEntity>> resolveIds(const ParameterSpec& spec,
                                             std::vector<std::string> ids) {
  // All ids go to one query call; the result is matched back in the given order, so a repeated id
  // repeats its entity and extra entities returned are ignored.
  const auto found = co_await spec.entityType->entitiesFor(ids);
  std::vector<AnyEntity> out;
  for (const auto& id : ids) {
    const AnyEntity* match = nullptr;
    for (const auto& entity : found) {
      if (entity.id() == id) {
        match = &entity;
        break;
      }
    }
    if (!match) {
      throw IntentInputError("parameter " + inQuotes(spec.name) + ": no " +
                             l10n::localized(spec.entityType->typeDisplayRepresentation.name) +
                             " has the id " + inQuotes(id));
    }
    out.push_back(*match);
  }
  co_return out;
}

// Runs after assignment, so it judges the values the intent holds then, not only what was given.
void checkRequired(const AppIntent& intent) {
  for (const auto* parameter : intent.parameters()) {
    if (!parameter->spec().optional && !parameter->hasValue()) {
      detail::throwMissing(parameter->spec());
    }
  }
}

void assignPlain(const std::vector<Assignment>& assignments) {
  for (const auto& a : assignments) a.parameter->assign(plainValue(a.value));
}

// Takes the assignments by value so they live in the coroutine frame across each co_await; one
// query runs per entity parameter, in order.
Awaitable<void> assignResolved(std::vector<Assignment> assignments) {
  for (auto& a : assignments) {
    const auto* ids = std::get_if<EntityIds>(&a.value);
    if (!ids || ids->ids.empty()) {
      a.parameter->assign(plainValue(a.value));
      continue;
    }
    auto entities = co_await resolveIds(a.parameter->spec(), ids->ids);
    if (ids->single) {
      // front() has an element: a single entity has exactly one id, and resolveIds returns one
      // entity per id or throws.
      a.parameter->assign(ParameterValue(std::move(entities.front())));
    } else {
      a.parameter->assign(ParameterValue(std::move(entities)));
    }
  }
}

template <class T>
Awaitable<void> storeInto(Awaitable<T> task, std::optional<T>* out) {
  out->emplace(co_await std::move(task));
}

// "The runtime's task context": a task on the background executor, waited for.
template <class T>
T runInTaskContext(Awaitable<T> task) {
  std::optional<T> out;
  runtime::spawn(runtime::backgroundExecutor(), storeInto(std::move(task), &out)).wait();
  // If the task ended without storing a value, the caller gets CancellationError instead of
  // reading an empty optional.
  if (!out) throw runtime::CancellationError();
  return std::move(*out);
}

void runInTaskContext(Awaitable<void> task) {
  runtime::spawn(runtime::backgroundExecutor(), std::move(task)).wait();
}

const IntentTypeInfo& findAction(const IntentRegistry& registry, std::string_view name) {
  const auto* info = registry.find(name);
  if (!info) throw IntentInputError("no action named " + inQuotes(name));
  return *info;
}

}  // namespace

// Unlike runIntent it always goes through assignResolved, which still assigns plain values without
// a query when a parameter has no ids.
Awaitable<void> fillParameters(AppIntent& intent,
                               std::vector<std::pair<std::string, ParameterInput>> inputs) {
  co_await assignResolved(parseAll(intent, inputs));
  checkRequired(intent);
}

// The spec is taken by value so it stays in the coroutine frame while suggestedEntities is
// awaited.
Awaitable<std::vector<PickListItem>> pickList(ParameterSpec parameter) {
  std::vector<PickListItem> items;
  if (parameter.kind == ParameterKind::enumeration) {
    for (const auto& c : parameter.enumType->cases) {
      items.push_back({c.rawValue, l10n::localized(c.displayTitle), std::nullopt, std::nullopt});
    }
    co_return items;
  }
  if (parameter.kind != ParameterKind::entity && parameter.kind != ParameterKind::entityList) {
    refuse(parameter, "takes a " + parameter.valueTypeName() + "; it has no pick list");
  }
  for (const auto& entity : co_await parameter.entityType->suggestedEntities()) {
    const auto& display = entity.displayRepresentation();
    items.push_back({entity.id(), display.title, display.subtitle, display.image});
  }
  co_return items;
}

IntentResult runIntent(const IntentRegistry& registry, const IntentRequest& request) {
  const auto& type = findAction(registry, request.actionName);
  const auto intent = type.make();
  auto assignments = parseAll(*intent, request.parameters);
  // Queries run in the task context; a request without entity ids (a
  // widget's toggle button) needs none.
  if (needsQuery(assignments)) {
    runInTaskContext(assignResolved(std::move(assignments)));
  } else {
    assignPlain(assignments);
  }
  checkRequired(*intent);
  // A main-actor action runs through runBlocking; any other runs on the background executor, like
  // the query step.
  if (type.runsOnMainActor) return runtime::runBlocking(intent->perform());
  return runInTaskContext(intent->perform());
}

std::vector<PickListItem> pickList(const IntentRegistry& registry, std::string_view actionName,
                                   std::string_view parameterName) {
  const auto& type = findAction(registry, actionName);
  // A fresh instance is made only to reach the parameter's spec.
  const auto intent = type.make();
  const auto* parameter = intent->parameter(parameterName);
  if (!parameter) {
    throw IntentInputError("the action " + inQuotes(actionName) + " has no parameter named " +
                           inQuotes(parameterName));
  }
  return runInTaskContext(pickList(parameter->spec()));
}

}  // namespace quib::platform::appintents
