/*
 * Implements the entity queries behind action parameters. The instance queries build entity lists
 * from stored instances, putting an "all" entry first when two or more are stored. entities
 * filters that list by id through entitiesMatching, while suggestedEntities and results return it
 * whole. The first generation reads the mirrored Defaults list, and the second reads a fresh
 * InstanceStorage. The service query asks the API for the first stored instance's catalogue on
 * every call.
 */
#include "actions/entities.hpp"

#include "platform/appintents/errors.hpp"
#include "platform/l10n/l10n.hpp"
#include "server/instance_keys.hpp"
#include "server/instance_storage.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::actions {

namespace l10n = platform::l10n;
using server::QUIB_Instance;

namespace {

// The mirrored list exactly as stored: neither sorted nor filtered.
std::vector<QUIB_Instance> storedInstances() {
  return Defaults::get(Defaults::Keys::instances());
}

}  // namespace

// The base Error's message is the type name followed by the case, e.g. "InstanceError.callFailed".
InstanceError::InstanceError(Case c)
    : Error("InstanceError." + std::string(caseName(c))), case_(c) {}

std::string InstanceError::localizedDescription() const {
  // The case is passed as its integer, 0 for noInstancesFound and 1 for callFailed, to build the
  // generic text.
  return appintents::undescribedErrorText("InstanceError", static_cast<int>(case_));
}

const char* caseName(InstanceError::Case c) {
  // Any case other than noInstancesFound maps to "callFailed".
  return c == InstanceError::Case::noInstancesFound ? "noInstancesFound" : "callFailed";
}

// ---- InstanceAppIntentParameter ----

appintents::DisplayRepresentation InstanceAppIntentParameter::displayRepresentation() const {
  // The "all" entry carries no record, so it shows a fixed rack icon and no subtitle. Stored
  // instances show their address and their own icon, or the default icon.
  if (!instance) return {name, std::nullopt, std::string("server.rack")};
  return {name, instance->displayAddress(), instance->icon.value_or(server::kDefaultInstanceIcon)};
}

std::vector<InstanceAppIntentParameter> instanceAppIntentEntities(
    const std::vector<QUIB_Instance>& stored) {
  std::vector<InstanceAppIntentParameter> out;
  // With one instance stored, or none, no "all" entry is offered. With three stored, there are
  // four entries, with "all" first.
  if (stored.size() >= 2) {
    out.push_back({std::string(kAllInstancesId), l10n::localized("All instances"), std::nullopt});
  }
  for (const auto& instance : stored) {
    // identifier() supplies the id that entitiesMatching later compares exactly against the
    // requested identifiers.
    out.push_back({instance.identifier(), instance.name, instance});
  }
  return out;
}

appintents::Awaitable<std::vector<InstanceAppIntentParameter>> InstanceAppIntentQuery::entities(
    std::vector<std::string> identifiers) {
  co_return entitiesMatching(instanceAppIntentEntities(storedInstances()), identifiers);
}

appintents::Awaitable<std::vector<InstanceAppIntentParameter>>
InstanceAppIntentQuery::suggestedEntities() {
  co_return instanceAppIntentEntities(storedInstances());
}

appintents::Awaitable<std::vector<InstanceAppIntentParameter>> InstanceAppIntentQuery::results() {
  co_return instanceAppIntentEntities(storedInstances());
}

// ---- InstanceIntentParameter ----

std::vector<InstanceIntentParameter> instanceIntentEntities(
    const std::vector<QUIB_Instance>& list) {
  std::vector<InstanceIntentParameter> out;
  if (list.size() >= 2) {
    out.push_back(
        {std::string(kAllInstancesId), l10n::localized("All"), l10n::localized("All instances")});
  }
  for (const auto& instance : list) {
    // The subtitle is the raw host field, without a port.
    out.push_back({instance.identifier(), instance.name, instance.host});
  }
  return out;
}

namespace {
// One read of the store serves both the "all" decision and the list, so the
// two cannot disagree when the list changes in between.
std::vector<InstanceIntentParameter> storeEntities() {
  // A new storage is created on each call, so no list is kept between queries.
  server::InstanceStorage storage;
  return instanceIntentEntities(storage.instances());
}
}  // namespace

appintents::Awaitable<std::vector<InstanceIntentParameter>> InstanceIntentParameterQuery::entities(
    std::vector<std::string> identifiers) {
  co_return entitiesMatching(storeEntities(), identifiers);
}

appintents::Awaitable<std::vector<InstanceIntentParameter>>
InstanceIntentParameterQuery::suggestedEntities() {
  co_return storeEntities();
}

appintents::Awaitable<std::vector<InstanceIntentParameter>>
InstanceIntentParameterQuery::results() {
  co_return storeEntities();
}

// ---- BlockedServiceAppIntentParameter ----

appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>>
BlockedServiceAppIntentQuery::suggestedEntities() {
  const auto stored = storedInstances();
  // When nothing is stored, the query makes no API call and returns an empty list.
  if (stored.empty()) co_return std::vector<BlockedServiceAppIntentParameter>{};
  const auto catalogue =
      co_await server::OrrinetHomeAPI3::shared().blockedservicesAll(stored.front());
  std::vector<BlockedServiceAppIntentParameter> out;
  out.reserve(catalogue.blockedServices.size());
  for (const auto& service : catalogue.blockedServices) out.push_back({service.id, service.name});
  co_return out;
}

appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>>
BlockedServiceAppIntentQuery::entities(std::vector<std::string> identifiers) {
  // Each lookup fetches the whole catalogue again and then filters it. An id that is not in the
  // first instance's catalogue is dropped.
  co_return entitiesMatching(co_await suggestedEntities(), identifiers);
}

appintents::Awaitable<std::vector<BlockedServiceAppIntentParameter>>
BlockedServiceAppIntentQuery::results() {
  co_return co_await suggestedEntities();
}

}  // namespace quib::actions
