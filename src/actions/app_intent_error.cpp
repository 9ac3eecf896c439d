/*
 * Builds AppIntentError values: each factory pairs a case with an English message for the base
 * Error, and localizedDescription produces the localized text for each case.
 */
#include "actions/app_intent_error.hpp"

#include "platform/l10n/l10n.hpp"

namespace quib::actions {

namespace l10n = platform::l10n;

AppIntentError::AppIntentError(Case c, std::string payload, const std::string& english)
    : Error(english), case_(c), payload_(std::move(payload)) {}

AppIntentError AppIntentError::message(std::string text) {
  const std::string english = "Something went wrong: " + text;
  return AppIntentError(Case::message, std::move(text), english);
}

AppIntentError AppIntentError::general() {
  return AppIntentError(Case::general, {}, "Unknown error.");
}

std::string AppIntentError::localizedDescription() const {
  // Only the general case is tested here; any other case is formatted with the payload as the
  // message.
  if (case_ == Case::general) return l10n::localized("Unknown error.");
  return l10n::localizedFormat("Something went wrong: %@", {payload_});
}

const char* caseName(AppIntentError::Case c) {
  return c == AppIntentError::Case::message ? "message" : "general";
}

}  // namespace quib::actions
