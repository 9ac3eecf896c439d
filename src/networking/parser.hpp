#pragma once

#include <boost/json/value.hpp>
#include <concepts>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/json/decoder.hpp"

namespace quib::networking {

// A parsed value that cannot be written back as a JSON document (a bare text,
// number, flag or null).
class JSONWriteError : public Error {
 public:
  JSONWriteError() : Error("Invalid top-level type in JSON write.") {}
};

// Reads a response body as JSON. Only an object or an array is a document; any
// other text fails with the decoder's "data corrupted" error.
boost::json::value readJSON(std::string_view body);
// As readJSON, with the document's memory from `storage`, which must outlive it.
boost::json::value readJSON(std::string_view body, boost::json::storage_ptr storage);

// Decodes T from a parsed document with the platform decoder and its
// snake-case key conversion. Only an object or an array is a document; any
// other value fails with JSONWriteError, as writing it back as one would.
template <class T>
requires platform::json::JsonDecodable<T> T decodeDocument(const boost::json::value& value);

// How a record is built from a parsed JSON value. Every type the platform
// decoder can read gets decodeDocument; specialise for another.
template <class T>
struct NetworkingJSONDecoding {
  static T decode(const boost::json::value& value) requires platform::json::JsonDecodable<T> {
    return decodeDocument<T>(value);
  }
};

template <class T>
concept NetworkingJSONDecodable = requires(const boost::json::value& value) {
  { NetworkingJSONDecoding<T>::decode(value) } -> std::same_as<T>;
};

// The value under `keypath` when it names a non-null top-level member of an
// object; the whole value otherwise. The key is one member name, never split.
const boost::json::value& resolveKeypath(const boost::json::value& value,
                                         const std::optional<std::string>& keypath);

struct NetworkingParser {
  template <NetworkingJSONDecodable T>
  T toModel(const boost::json::value& value, const std::optional<std::string>& keypath) const {
    return NetworkingJSONDecoding<T>::decode(resolveKeypath(value, keypath));
  }

  // Anything but an array (after the key) is an empty list; the first element
  // that fails fails the whole list.
  template <NetworkingJSONDecodable T>
  std::vector<T> toModels(const boost::json::value& value,
                          const std::optional<std::string>& keypath) const {
    const auto& resolved = resolveKeypath(value, keypath);
    std::vector<T> models;
    if (!resolved.is_array()) return models;
    const auto& array = resolved.get_array();
    models.reserve(array.size());
    for (const auto& element : array) models.push_back(NetworkingJSONDecoding<T>::decode(element));
    return models;
  }
};

// The text that tells what a decoding failure was ("keyNotFound error: ...");
// nothing for an error that is not a decoding failure.
std::optional<std::string> decodingFailureDescription(const std::exception& error);
// The platform's short wording of a decoding failure.
std::string decodingFailureLocalizedDescription(const platform::json::DecodingError& error);

namespace detail {
void requireDocument(const boost::json::value& value);
}

template <class T>
requires platform::json::JsonDecodable<T> T decodeDocument(const boost::json::value& value) {
  // Writing the document out and reading it back would give the very same
  // value, so the decoder reads the parsed one directly.
  detail::requireDocument(value);
  platform::json::DecoderOptions options;
  options.convertFromSnakeCase = true;
  return platform::json::decodeValue<T>(value, options);
}

}  // namespace quib::networking
