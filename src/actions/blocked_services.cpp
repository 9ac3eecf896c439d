/*
 * Implements the blocked-services action. perform collects the chosen service ids and names and
 * resolves the instance parameter to stored instances. For each instance, it reads the current
 * blocked list and schedule, applies blockedIdsAfter, and writes the result back. Targets are
 * updated one after another, and the first failure ends the loop as an AppIntentError. On success,
 * it returns a localized dialog naming the services.
 */
#include "actions/blocked_services.hpp"

#include <algorithm>

#include "actions/app_intent_error.hpp"
#include "platform/l10n/l10n.hpp"
#include "platform/log.hpp"
#include "server/instance_keys.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::actions {

namespace l10n = platform::l10n;
using server::QUIB_Instance;

const appintents::AppEnumDescription<BlockAction>& appEnumDescription(BlockAction) {
  static const appintents::AppEnumDescription<BlockAction> description{
      "BlockAction",
      "Action",
      {{BlockAction::block, "block", "block", "Block"},
       {BlockAction::unblock, "unblock", "unblock", "Unblock"}}};
  return description;
}

std::vector<std::string> blockedIdsAfter(std::vector<std::string> current,
                                         const std::vector<std::string>& selected, bool block) {
  // Each selected id costs one linear search. With current {a,b} and selected {b,c}, blocking
  // gives {a,b,c} and unblocking gives {a}.
  if (block) {
    for (const auto& id : selected) {
      if (std::find(current.begin(), current.end(), id) == current.end()) current.push_back(id);
    }
  } else {
    std::erase_if(current, [&](const std::string& id) {
      return std::find(selected.begin(), selected.end(), id) != selected.end();
    });
  }
  return current;
}

appintents::ParameterSummary BlockedServicesAppIntent::parameterSummary() {
  using S = appintents::ParameterSummary;
  return {
      {S::slot("action"), S::text(" "), S::slot("services"), S::text(" on "), S::slot("instance")}};
}

namespace {

std::vector<QUIB_Instance> targetsOf(const InstanceAppIntentParameter& instance) {
  // The all-instances id reads the whole stored list, and any other id uses the instance carried
  // in the parameter. A parameter with neither yields no targets, so perform changes nothing yet
  // still reports success.
  if (instance.id == kAllInstancesId) return Defaults::get(Defaults::Keys::instances());
  if (instance.instance) return {*instance.instance};
  return {};
}

// Read, change, write back with the schedule as it was.
appintents::Awaitable<void> update(QUIB_Instance target, const std::vector<std::string>& selected,
                                   bool block) {
  auto& api = server::OrrinetHomeAPI3::shared();
  const auto current = co_await api.getBlockedServicesSchedule(target);
  // The schedule read from the server is passed on unchanged, so changing the ids leaves it as it
  // was.
  server::BlockedServicesObject next{current.schedule,
                                     blockedIdsAfter(current.ids, selected, block)};
  co_await api.updateBlockedServices(std::move(target), std::move(next));
}

}  // namespace

appintents::Awaitable<appintents::IntentResult> BlockedServicesAppIntent::perform() {
  std::vector<std::string> selected;
  std::vector<std::string> names;
  for (const auto& service : *services) {
    selected.push_back(service.id);
    names.push_back(service.name);
  }
  const bool block = *action == BlockAction::block;

  // Targets updated before a failing one keep their change; nothing is undone.
  for (auto& target : targetsOf(*instance)) {
    try {
      co_await update(std::move(target), selected, block);
    } catch (const AppIntentError&) {
      throw;
    } catch (const std::exception& error) {
      // Exceptions derived from Error give their localized description; any other exception falls
      // back to what().
      const auto* described = dynamic_cast<const Error*>(&error);
      const std::string description =
          described ? described->localizedDescription() : std::string(error.what());
      platform::log::debugPrint(
          platform::log::debugQuoted("BlockedServicesAppIntent | perform() " + description));
      throw AppIntentError::message(description);
    }
  }

  // The names are joined as a localized list, in the order of the services parameter.
  const std::string list = l10n::formatList(names);
  co_return appintents::IntentResult::result(appintents::IntentDialog::localized(
      block ? "Successfully blocked %@." : "Successfully unblocked %@.", {list}));
}

}  // namespace quib::actions
