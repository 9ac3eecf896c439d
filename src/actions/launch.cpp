/*
 * Maps each tab case to its deep link through one static enum description, checks that the link
 * parses as a URI, and opens it. perform() reads the target's raw value and validates it through
 * launchURL. It then hands the link to a fresh environment's open-URL action and returns that
 * outcome together with an open-URL intent for the same string.
 */
#include "actions/launch.hpp"

#include <boost/url/parse.hpp>

#include "platform/appintents/errors.hpp"
#include "platform/appintents/open_url.hpp"

namespace quib::actions {

const appintents::AppEnumDescription<LaunchAppEnum>& appEnumDescription(LaunchAppEnum) {
  // Built once, on the first call. Each entry pairs a case with its name, its raw value (the deep
  // link) and its display title.
  static const appintents::AppEnumDescription<LaunchAppEnum> description{
      "LaunchAppEnum",
      "QUIB's tabs",
      {{LaunchAppEnum::dashboard, "dashboard", "quib://tab/dashboard", "Dashboard"},
       {LaunchAppEnum::statistics, "statistics", "quib://tab/statistics", "Statistics"},
       {LaunchAppEnum::querylog, "querylog", "quib://tab/querylog", "Query Log"}}};
  return description;
}

std::string GenericError::localizedDescription() const {
  return appintents::undescribedErrorText("GenericError", static_cast<int>(case_));
}

const char* caseName(GenericError::Case) {
  // GenericError has only the one case, so the name never depends on the argument.
  return "unvalidURL";
}

std::string launchURL(std::string_view deepLink) {
  // The check runs before anything is opened, so an invalid link throws out of perform() with
  // nothing opened.
  if (!boost::urls::parse_uri(deepLink)) throw GenericError(GenericError::Case::unvalidURL);
  return std::string(deepLink);
}

appintents::Awaitable<appintents::IntentResult> LaunchAppIntent::perform() {
  const std::string url = launchURL(appintents::enumDescription<LaunchAppEnum>().rawValue(*target));
  auto outcome = appintents::freshEnvironmentOpenURL()(url);
  co_return appintents::IntentResult::result(appintents::OpenURLIntent{url}, std::move(outcome));
}

}  // namespace quib::actions
