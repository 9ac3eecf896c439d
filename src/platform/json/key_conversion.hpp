#pragma once

#include <string>
#include <string_view>

namespace quib::platform::json {

// The decoder's snake-case key conversion: "protection_disabled_duration"
// becomes "protectionDisabledDuration". A key without an inner "_" is kept as
// it is; leading and trailing underscores are set aside and put back; empty
// words between doubled underscores vanish.
std::string convertFromSnakeCase(std::string_view key);

// Whether convertFromSnakeCase(key) == name, without building the converted key.
bool convertedKeyEquals(std::string_view key, std::string_view name);

// convertFromSnakeCase(key).size(), without building the converted key.
std::size_t convertedKeyLength(std::string_view key);

}  // namespace quib::platform::json
