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

// The platform's standard order of intent response codes, raw values 0...6.
enum class DashboardWidgetIntentResponseCode : std::int64_t {
  unspecified,
  ready,
  continueInApp,
  inProgress,
  success,
  failure,
  failureRequiringAppLaunch,
};
enum class ToggleProtectionWidgetIntentResponseCode : std::int64_t {
  unspecified,
  ready,
  continueInApp,
  inProgress,
  success,
  failure,
  failureRequiringAppLaunch,
};
enum class DisableButtonsWidgetIntentResponseCode : std::int64_t {
  unspecified,
  ready,
  continueInApp,
  inProgress,
  success,
  failure,
  failureRequiringAppLaunch,
};

// The code of that raw value; nothing outside 0...6.
template <class Code>
std::optional<Code> responseCode(std::int64_t rawValue) {
  return platform::intents::checkedRawValue(rawValue, Code::failureRequiringAppLaunch);
}

namespace detail {

// What the three responses share: a code and the activity passed on to the
// platform, archived under "code" and "userActivity".
template <class Code, const char* ClassName>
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

 protected:
  // Nothing for a code outside 0...6 or fields of the wrong type.
  template <class Response>
  static std::optional<Response> decodeAs(const platform::archive::KeyedUnarchiver& u) {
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
    : public detail::WidgetIntentResponse<DashboardWidgetIntentResponseCode,
                                          detail::kDashboardResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
  static std::optional<DashboardWidgetIntentResponse> decode(
      const platform::archive::KeyedUnarchiver& u) {
    return decodeAs<DashboardWidgetIntentResponse>(u);
  }
};

class ToggleProtectionWidgetIntentResponse
    : public detail::WidgetIntentResponse<ToggleProtectionWidgetIntentResponseCode,
                                          detail::kToggleResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
  static std::optional<ToggleProtectionWidgetIntentResponse> decode(
      const platform::archive::KeyedUnarchiver& u) {
    return decodeAs<ToggleProtectionWidgetIntentResponse>(u);
  }
};

class DisableButtonsWidgetIntentResponse
    : public detail::WidgetIntentResponse<DisableButtonsWidgetIntentResponseCode,
                                          detail::kDisableButtonsResponseName> {
 public:
  using WidgetIntentResponse::WidgetIntentResponse;
  static std::optional<DisableButtonsWidgetIntentResponse> decode(
      const platform::archive::KeyedUnarchiver& u) {
    return decodeAs<DisableButtonsWidgetIntentResponse>(u);
  }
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
