/*
 * Reads response bodies as JSON documents, picks the value under an optional key, and words
 * decoding failures as text. readJSON and decodeDocument both require an object or an array at the
 * top level, and each throws its own error type otherwise.
 */
#include "networking/parser.hpp"

namespace quib::networking {

namespace json = platform::json;

boost::json::value readJSON(std::string_view body) {
  return readJSON(body, {});
}

boost::json::value readJSON(std::string_view body, boost::json::storage_ptr storage) {
  boost::json::value value = json::parse(body, std::move(storage));
  // A body such as "42" or "\"ok\"" parses but is refused here, as corrupted data with an empty
  // coding path.
  if (!value.is_object() && !value.is_array()) {
    throw json::DecodingError(json::DecodingError::Kind::dataCorrupted, {},
                              "JSON text did not start with array or object.");
  }
  return value;
}

namespace detail {
void requireDocument(const boost::json::value& value) {
  if (!value.is_object() && !value.is_array()) throw JSONWriteError();
}
}  // namespace detail

const boost::json::value& resolveKeypath(const boost::json::value& value,
                                         const std::optional<std::string>& keypath) {
  // The result refers into value, so it lives only as long as value. With key "data", {"data":
  // {...}} gives the inner object, and key "a.b" looks up the member named literally "a.b". A
  // missing or null member, an empty key or a non-object value gives value itself.
  if (!keypath || keypath->empty() || !value.is_object()) return value;
  const auto* member = value.get_object().if_contains(*keypath);
  if (!member || member->is_null()) return value;
  return *member;
}

std::string decodingFailureLocalizedDescription(const json::DecodingError& error) {
  switch (error.kind()) {
    case json::DecodingError::Kind::keyNotFound:
    case json::DecodingError::Kind::valueNotFound:
      return "The data couldn't be read because it is missing.";
    case json::DecodingError::Kind::typeMismatch:
    case json::DecodingError::Kind::dataCorrupted:
      break;
  }
  // Reached for a type mismatch, for corrupted data, and for any kind the switch does not name.
  return "The data couldn't be read because it isn't in the correct format.";
}

std::optional<std::string> decodingFailureDescription(const std::exception& error) {
  const auto* decoding = dynamic_cast<const json::DecodingError*>(&error);
  if (!decoding) return std::nullopt;
  const std::string localized = decodingFailureLocalizedDescription(*decoding);
  const std::string& debug = decoding->debugDescription();
  switch (decoding->kind()) {
    case json::DecodingError::Kind::typeMismatch:
      // The debug text and the short wording are separated by two blanks.
      return "typeMismatch error: " + debug + "  " + localized;
    case json::DecodingError::Kind::valueNotFound:
      return "valueNotFound error: " + debug + "  " + localized;
    case json::DecodingError::Kind::keyNotFound:
      return "keyNotFound error: " + debug + "  " + localized;
    case json::DecodingError::Kind::dataCorrupted:
      return "dataCorrupted error at: Context(codingPath: [" +
             json::pathText(decoding->codingPath()) + "], debugDescription: \"" + debug +
             "\", underlyingError: nil)  " + localized;
  }
  // Only a kind outside the four handled above gets here.
  return "decoding error: " + localized;
}

}  // namespace quib::networking
