#pragma once

#include <string>
#include <string_view>

#include "platform/appintents/app_enum.hpp"
#include "platform/appintents/app_intent.hpp"
#include "platform/error.hpp"

// Opens the containing application on one of its tabs through its deep link.
namespace quib::actions {

namespace appintents = platform::appintents;

// Raw values are the deep links.
enum class LaunchAppEnum { dashboard, statistics, querylog };
const appintents::AppEnumDescription<LaunchAppEnum>& appEnumDescription(LaunchAppEnum);

// No text of its own: people see the platform's generic one.
class GenericError : public Error {
 public:
  enum class Case { unvalidURL };
  explicit GenericError(Case c) : Error("GenericError.unvalidURL"), case_(c) {}
  Case errorCase() const { return case_; }
  std::string localizedDescription() const override;

 private:
  Case case_;
};

const char* caseName(GenericError::Case c);

// The deep link as a URL; GenericError::unvalidURL when it is not one.
std::string launchURL(std::string_view deepLink);

class LaunchAppIntent : public appintents::AppIntent {
 public:
  static constexpr std::string_view kName = "LaunchAppIntent";
  static constexpr std::string_view title = "Launch App";
  static constexpr bool runsOnMainActor = true;

  // What to open (the open action's target).
  appintents::IntentParameter<LaunchAppEnum> target{this, {"target", "Target"}};

  // Hands the link to a fresh environment's open-URL action and returns a
  // result opening the same URL, saying whether the desktop took it.
  appintents::Awaitable<appintents::IntentResult> perform() override;
};

}  // namespace quib::actions
