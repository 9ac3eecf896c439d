/*
 * Turns a failure kind plus its details into an ApiError whose what() is an English sentence. Each
 * static factory calls the private constructor with the kind and only the fields that kind uses:
 * status code 0, no message and an empty version otherwise. The constructor passes the text from
 * descriptionKey to Error. errorDescription later uses that same text as the localization key, so
 * rewording a sentence in descriptionKey also changes the key it is looked up by.
 */
#include "server/api_error.hpp"

#include <boost/describe/enum_to_string.hpp>

#include "platform/l10n/l10n.hpp"

namespace quib::server {

// The Error base is initialised before the members, so descriptionKey reads message and version
// before they are moved into message_ and version_.
ApiError::ApiError(Kind kind, std::int64_t statusCode, std::optional<std::string> message,
                   std::string version)
    : Error(descriptionKey(kind, statusCode, message, version)),
      kind_(kind),
      statusCode_(statusCode),
      message_(std::move(message)),
      version_(std::move(version)) {}

ApiError ApiError::httpError(std::int64_t statusCode, std::optional<std::string> message) {
  return ApiError(Kind::HttpError, statusCode, std::move(message), {});
}
ApiError ApiError::minimumVersion(std::string version) {
  return ApiError(Kind::MinimumVersion, 0, std::nullopt, std::move(version));
}
ApiError ApiError::invalidUrl() {
  return ApiError(Kind::InvalidUrl, 0, std::nullopt, {});
}
ApiError ApiError::invalidAuth() {
  return ApiError(Kind::InvalidAuth, 0, std::nullopt, {});
}
ApiError ApiError::other() {
  return ApiError(Kind::Other, 0, std::nullopt, {});
}

std::string ApiError::descriptionKey(Kind kind, std::int64_t statusCode,
                                     const std::optional<std::string>& message,
                                     const std::string& version) {
  // Example: httpError(404, "Not found") gives "Request failed with HTTP code 404. Error: Not
  // found"; httpError(0, "x") gives the time-out text, and the message is dropped.
  switch (kind) {
    case Kind::HttpError:
      // Code 0 stands for a request that never got an answer.
      if (statusCode == 0) return "Request timed out.";
      if (message) {
        return "Request failed with HTTP code " + std::to_string(statusCode) +
               ". Error: " + *message;
      }
      return "Request failed with HTTP code " + std::to_string(statusCode);
    case Kind::MinimumVersion:
      return "Are you running version " + version + " of Orrinet Home?";
    case Kind::InvalidUrl:
      return "Invalid hostname or port.";
    case Kind::InvalidAuth:
      return "Invalid authentication or privacy setting.";
    // Other leaves the switch and takes the shared fallback text below.
    case Kind::Other:
      break;
  }
  return "Can't reach Orrinet Home.";
}

std::string ApiError::errorDescription() const {
  return platform::l10n::localized(what());
}

const char* kindName(ApiError::Kind kind) {
  // A value that is not among the described enumerators yields "Other".
  return boost::describe::enum_to_string(kind, "Other");
}

}  // namespace quib::server
