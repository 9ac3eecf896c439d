#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, section 4, with padding), as HTTP Basic
// credentials and the servers' icon texts use it.
namespace quib::platform {

std::string encodeBase64(std::string_view bytes);

// Strict: the standard alphabet only, a length that is a multiple of four, and
// "=" only as the one or two last characters. Anything else gives nothing.
std::optional<std::string> decodeBase64(std::string_view text);

}  // namespace quib::platform
