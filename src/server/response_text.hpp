#pragma once

#include <boost/json/value.hpp>
#include <string>
#include <string_view>

// How the API client writes answers and request bodies into the debug log.
namespace quib::server::detail {

// The bytes as UTF-8 text, each ill-formed subpart replaced by one U+FFFD
// (platform::text::validUtf8).
std::string utf8Text(std::string_view bytes);

// A JSON value in the platform's debug form of dictionaries and arrays:
// ["schedule": ["time_zone": "Local"], "ids": ["a", "b"]]; [:] for an empty
// object, texts quoted and escaped, numbers plain, null as nil.
std::string debugForm(const boost::json::value& value);

}  // namespace quib::server::detail
