#pragma once

#include <string>

#include "platform/error.hpp"

namespace quib::actions {

// The actions' own error with a text for people: "Something went wrong: "
// followed by the message, or "Unknown error.".
class AppIntentError : public Error {
 public:
  enum class Case { message, general };

  static AppIntentError message(std::string text);
  static AppIntentError general();

  Case errorCase() const { return case_; }
  // The message case's text.
  const std::string& payload() const { return payload_; }

  std::string localizedDescription() const override;

 private:
  AppIntentError(Case c, std::string payload, const std::string& english);

  Case case_;
  std::string payload_;
};

const char* caseName(AppIntentError::Case c);

}  // namespace quib::actions
