#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/archive/keyed_archive.hpp"
#include "platform/intents/intent_response.hpp"
#include "platform/intents/resolution_result.hpp"
#include "widgets/configuration/intents.hpp"

// Responses, response codes and resolution results of the configuration
// intents. Nothing here handles an intent, so nothing creates a response; they
// exist so stored definitions and hosts find every class they name.
namespace quib::widgets::configuration {

// The platform's standard response codes (raw values 0...6), under the names
// the intent definitions give them.
using DashboardWidgetIntentResponseCode = platform::intents::INIntentResponseCode;
using ToggleProtectionWidgetIntentResponseCode = platform::intents::INIntentResponseCode;
using DisableButtonsWidgetIntentResponseCode = platform::intents::INIntentResponseCode;

// The code of that raw value; nothing outside 0...6.
template <class Code>
std::optional<Code> responseCode(std::int64_t rawValue) {
  return platform::intents::checkedRawValue(rawValue, Code::failureRequiringAppLaunch);
}

namespace detail {

// What the three responses share: a code and the activity passed on to the
// platform, archived under "code" and "userActivity". `Response` is the
// response class itself, which decode() makes.
template <class Response, class Code, const char* ClassName>
class WidgetIntentResponse : public platform::intents::INIntentResponse {
 public:
  using CodeType = Code;
  static constexpr const char* kArchiveClassName = ClassName;

  WidgetIntentResponse() = default;
  WidgetIntentResponse(Code code, std::optional<platform::intents::NSUserActivity> userActivity)
      : INIntentResponse(std::move(userActivity)), code(code) {}

  Code code = Code::unspecified;

  void encode(platform::archive::KeyedArchiver& archiver) const {
    archiver.encode("code", static_cast<std::int64_t>(code));
    if (userActivity()) archiver.encode("userActivity", userActivity()->activityType);
  }

  // Nothing for a code outside 0...6 or fields of the wrong type.
  static std::optional<Response> decode(const platform::archive::KeyedUnarchiver& u) {
    const auto raw = u.decode("code");
    if (!raw) return Response();
    const auto integer = raw->asInt64();
    if (!integer) return std::nullopt;
    const auto code = responseCode<Code>(*integer);
    if (!code) return std::nullopt;
    std::optional<platform::intents::NSUserActivity> activity;
    if (const auto stored = u.decode("userActivity")) {
      const auto* type = stored->getIf<std::string>();
      if (!type) return std::nullopt;
      activity = platform::intents::NSUserActivity{*type};
    }
    return Response(*code, std::move(activity));
  }
};

inline constexpr char kDashboardResponseName[] = "DashboardWidgetIntentResponse";
inline constexpr char kToggleResponseName[] = "ToggleProtectionWidgetIntentResponse";
inline constexpr char kDisableButtonsResponseName[] = "DisableButtonsWidgetIntentResponse";

}  // namespace detail

class DashboardWidgetIntentResponse
    : public detail::WidgetIntentResponse<DashboardWidgetIntentResponse,
                                          DashboardWidgetIntentResponseCode,
                                          detail::kDashboardResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
};

class ToggleProtectionWidgetIntentResponse
    : public detail::WidgetIntentResponse<ToggleProtectionWidgetIntentResponse,
                                          ToggleProtectionWidgetIntentResponseCode,
                                          detail::kToggleResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
};

class DisableButtonsWidgetIntentResponse
    : public detail::WidgetIntentResponse<DisableButtonsWidgetIntentResponse,
                                          DisableButtonsWidgetIntentResponseCode,
                                          detail::kDisableButtonsResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
};

// Success with one instance, disambiguation among several, confirmation of an
// optional one.
using WidgetInstanceResolutionResult = platform::intents::INObjectResolutionResult<WidgetInstance>;

// Enumeration results carry the raw value.
struct WidgetAppearanceResolutionResult : platform::intents::INEnumResolutionResult {
  static WidgetAppearanceResolutionResult success(WidgetAppearance appearance) {
    return {
        platform::intents::INEnumResolutionResult::success(static_cast<std::int64_t>(appearance))};
  }
  static WidgetAppearanceResolutionResult confirmationRequired(
      std::optional<WidgetAppearance> appearance) {
    return {platform::intents::INEnumResolutionResult::confirmationRequired(
        appearance ? std::optional<std::int64_t>(static_cast<std::int64_t>(*appearance))
                   : std::nullopt)};
  }
};

}  // namespace quib::widgets::configuration
