#pragma once

#include <boost/describe/enum.hpp>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.hpp"

namespace quib::server {

// The error of every server operation. `what()` is the English text;
// `localizedDescription()` the text in the user's language.
class ApiError : public Error {
 public:
  enum class Kind { HttpError, MinimumVersion, InvalidUrl, InvalidAuth, Other };
  BOOST_DESCRIBE_NESTED_ENUM(Kind, HttpError, MinimumVersion, InvalidUrl, InvalidAuth, Other)

  static ApiError httpError(std::int64_t statusCode,
                            std::optional<std::string> message = std::nullopt);
  static ApiError minimumVersion(std::string version);
  static ApiError invalidUrl();
  static ApiError invalidAuth();
  static ApiError other();

  Kind kind() const { return kind_; }
  // HttpError's status code; 0 for the other cases.
  std::int64_t statusCode() const { return statusCode_; }
  // HttpError's message.
  const std::optional<std::string>& message() const { return message_; }
  // MinimumVersion's version text.
  const std::string& version() const { return version_; }

  // The text shown to people, looked up with the English text as its key.
  std::string errorDescription() const;
  std::string localizedDescription() const override { return errorDescription(); }

  // The English text, which is also the lookup key.
  static std::string descriptionKey(Kind kind, std::int64_t statusCode,
                                    const std::optional<std::string>& message,
                                    const std::string& version);

  bool operator==(const ApiError& other) const {
    return kind_ == other.kind_ && statusCode_ == other.statusCode_ && message_ == other.message_ &&
           version_ == other.version_;
  }

 private:
  ApiError(Kind kind, std::int64_t statusCode, std::optional<std::string> message,
           std::string version);

  Kind kind_;
  std::int64_t statusCode_ = 0;
  std::optional<std::string> message_;
  std::string version_;
};

const char* kindName(ApiError::Kind kind);

}  // namespace quib::server
