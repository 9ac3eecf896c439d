/*
 * Builds 16-byte UUIDs from Boost's random generator or parses them strictly from hyphenated hex.
 * It writes them back out through Boost in upper case.
 */
#include "platform/uuid.hpp"

#include <algorithm>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>

namespace quib::platform {

Uuid Uuid::random() {
  // thread_local gives each thread its own generator, so calls from different threads never share
  // its state.
  thread_local boost::uuids::random_generator generator;
  const boost::uuids::uuid u = generator();
  Uuid result;
  std::copy(u.begin(), u.end(), result.bytes_.begin());
  return result;
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
  // Only the hyphenated 36-character form is a UUID text; braces and other
  // spellings that a lenient parser would take are refused.
  if (text.size() != 36) return std::nullopt;
  Uuid result;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // Hyphens must sit exactly at 8, 13, 18 and 23, and the other 32 characters form hex pairs.
    // With the length fixed at 36, the loop fills all 16 bytes.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int hi = nibble(text[i]);
    const int lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // The high nibble comes first, so "A7" gives 0xA7.
    result.bytes_[byte++] = static_cast<std::uint8_t>(hi << 4 | lo);
    i += 2;
  }
  return result;
}

std::string Uuid::uuidString() const {
  boost::uuids::uuid u{};
  std::copy(bytes_.begin(), bytes_.end(), u.begin());
  std::string text = boost::uuids::to_string(u);
  // to_string writes lower-case hex, and upper-casing it gives the form the class promises.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

}  // namespace quib::platform

std::size_t std::hash<quib::platform::Uuid>::operator()(
    const quib::platform::Uuid& u) const noexcept {
  // Folds in each byte, in order, with an xor and then a multiply, so equal UUIDs always hash
  // alike.
  std::size_t h = 14695981039346656037ull;
  for (auto b : u.bytes()) h = (h ^ b) * 1099511628211ull;
  return h;
}
