#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

// Intent responses and the integer enumerations behind intent definitions.
//
//   enum class ToggleProtectionWidgetIntentResponseCode : std::int64_t {
//     unspecified, ready, continueInApp, inProgress, success, failure,
//     failureRequiringAppLaunch };
//   auto code = intents::checkedRawValue(raw,
//       ToggleProtectionWidgetIntentResponseCode::failureRequiringAppLaunch);  // nothing for 7
namespace quib::platform::intents {

// The raw value as `E` when it lies in 0...`last`; nothing otherwise (never a
// value outside the declared cases).
template <class E, std::integral I>
requires std::is_enum_v<E> std::optional<E> checkedRawValue(I raw, E last) {
  using U = std::underlying_type_t<E>;
  const auto max = static_cast<std::int64_t>(static_cast<U>(last));
  if constexpr (std::is_signed_v<I>) {
    if (raw < 0) return std::nullopt;
  }
  if (static_cast<std::uint64_t>(raw) > static_cast<std::uint64_t>(max)) return std::nullopt;
  return static_cast<E>(static_cast<U>(raw));
}

// The platform's standard order of intent response codes, 0 to 6.
enum class INIntentResponseCode : std::int64_t {
  unspecified,
  ready,
  continueInApp,
  inProgress,
  success,
  failure,
  failureRequiringAppLaunch,
};

// A user activity passed along with a response; only its type is kept.
struct NSUserActivity {
  std::string activityType;
  bool operator==(const NSUserActivity&) const = default;
};

// Base of a typed response; subclasses add their `code`.
class INIntentResponse {
 public:
  INIntentResponse() = default;
  explicit INIntentResponse(std::optional<NSUserActivity> userActivity)
      : userActivity_(std::move(userActivity)) {}
  virtual ~INIntentResponse() = default;

  const std::optional<NSUserActivity>& userActivity() const { return userActivity_; }

 private:
  std::optional<NSUserActivity> userActivity_;
};

}  // namespace quib::platform::intents
