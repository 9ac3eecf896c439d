#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "actions/entities.hpp"
#include "platform/appintents/app_enum.hpp"
#include "platform/appintents/app_intent.hpp"

// Blocks or unblocks chosen services of the blocked-services catalogue on one
// server or on all of them, keeping each server's schedule as it was.
namespace quib::actions {

enum class BlockAction { block, unblock };
const appintents::AppEnumDescription<BlockAction>& appEnumDescription(BlockAction);

// A server's blocked list after the change: blocking appends each selected id
// the list does not hold yet, in the order selected; unblocking removes every
// element equal to a selected id. Ids compare as exact texts.
std::vector<std::string> blockedIdsAfter(std::vector<std::string> current,
                                         const std::vector<std::string>& selected, bool block);

class BlockedServicesAppIntent : public appintents::AppIntent {
 public:
  static constexpr std::string_view kName = "BlockedServicesAppIntent";
  static constexpr std::string_view title = "Toggle Blocked Services";
  static constexpr bool runsOnMainActor = false;
  static appintents::ParameterSummary parameterSummary();

  appintents::IntentParameter<InstanceAppIntentParameter> instance{
      this, {"instance", "Instance", "Specify which instance to control."}};
  appintents::IntentParameter<std::vector<BlockedServiceAppIntentParameter>> services{
      this, {"services", "Services", "Specify which service(s) to toggle."}};
  appintents::IntentParameter<BlockAction> action{
      this, {"action", "Action", "Block or unblock the selected services."}};

  // Any failure but its own reaches people as AppIntentError::message with the
  // failure's description.
  appintents::Awaitable<appintents::IntentResult> perform() override;
};

}  // namespace quib::actions
