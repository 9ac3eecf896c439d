#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quib::platform {

// A UUID whose text form is the canonical upper-case 8-4-4-4-12 grouping.
class Uuid {
 public:
  Uuid() = default;  // the nil UUID
  static Uuid random();
  // Accepts either letter case; anything else gives nothing.
  static std::optional<Uuid> parse(std::string_view text);

  std::string uuidString() const;
  const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace quib::platform

template <>
struct std::hash<quib::platform::Uuid> {
  std::size_t operator()(const quib::platform::Uuid& u) const noexcept;
};
