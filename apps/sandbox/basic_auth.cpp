#include "sandbox/basic_auth.hpp"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>

#include "platform/base64.hpp"

namespace quib::sandbox {

namespace {

bool equalConstantTime(std::string_view a, std::string_view b) {
  // Walk the longer text whole so the time does not tell where they differ.
  std::size_t n = std::max(a.size(), b.size());
  unsigned diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff |= static_cast<unsigned>(x ^ y);
  }
  return diff == 0;
}

}  // namespace

bool BasicAuth::accepts(std::optional<std::string_view> authorization) const {
  if (!authorization) return false;
  std::string_view value = *authorization;
  constexpr std::string_view kScheme = "Basic ";
  // The scheme name is case-insensitive.
  if (!boost::algorithm::istarts_with(value, kScheme)) return false;
  std::optional<std::string> decoded = platform::decodeBase64(value.substr(kScheme.size()));
  if (!decoded) return false;
  return equalConstantTime(*decoded, username_ + ":" + password_);
}

}  // namespace quib::sandbox
