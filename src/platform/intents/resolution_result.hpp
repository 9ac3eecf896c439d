#pragma once

#include <cstdint>
#include <optional>
#include <vector>

// Resolution results for intent parameters, as the handling protocols return
// them.
//
//   using WidgetInstanceResolutionResult = intents::INObjectResolutionResult<WidgetInstance>;
//   auto r = WidgetInstanceResolutionResult::success(instance);
//   struct WidgetAppearanceResolutionResult : intents::INEnumResolutionResult {
//     static WidgetAppearanceResolutionResult success(WidgetAppearance a) {
//       return {INEnumResolutionResult::success(static_cast<std::int64_t>(a))};
//     }
//   };
namespace quib::platform::intents {

enum class ResolutionKind {
  success,
  disambiguation,
  confirmationRequired,
  needsValue,
  notRequired,
  unsupported,
};

template <class T>
struct ResolutionResult {
  ResolutionKind kind = ResolutionKind::needsValue;
  std::optional<T> value;  // success, confirmationRequired
  std::vector<T> choices;  // disambiguation

  static ResolutionResult success(T resolved) {
    return {ResolutionKind::success, std::move(resolved), {}};
  }
  static ResolutionResult disambiguation(std::vector<T> options) {
    return {ResolutionKind::disambiguation, std::nullopt, std::move(options)};
  }
  static ResolutionResult confirmationRequired(std::optional<T> toConfirm) {
    return {ResolutionKind::confirmationRequired, std::move(toConfirm), {}};
  }
  static ResolutionResult needsValue() { return {ResolutionKind::needsValue, std::nullopt, {}}; }
  static ResolutionResult notRequired() { return {ResolutionKind::notRequired, std::nullopt, {}}; }
  static ResolutionResult unsupported() { return {ResolutionKind::unsupported, std::nullopt, {}}; }

  bool operator==(const ResolutionResult&) const = default;
};

template <class T>
using INObjectResolutionResult = ResolutionResult<T>;
// Enumerations resolve as their raw values.
using INEnumResolutionResult = ResolutionResult<std::int64_t>;
using INBooleanResolutionResult = ResolutionResult<bool>;

}  // namespace quib::platform::intents
