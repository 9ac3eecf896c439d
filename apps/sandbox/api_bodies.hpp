#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"

// The request and answer bodies of the emulated control API, read strictly: a
// body the real server would refuse is refused here too, with a reason.
namespace quib::sandbox {

// A request body or control command that cannot be used; answered with 400.
class BadRequest : public Error {
 public:
  using Error::Error;
};

struct DayRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const DayRange&) const = default;
};

// Days in the order the schedule lists them: sun, mon, ..., sat.
inline constexpr std::array<std::string_view, 7> kScheduleDays = {"sun", "mon", "tue", "wed",
                                                                  "thu", "fri", "sat"};

struct BlockedServices {
  std::string timeZone;
  std::array<std::optional<DayRange>, 7> days;
  std::vector<std::string> ids;
  bool operator==(const BlockedServices&) const = default;
};

struct ProtectionChange {
  bool enabled = true;
  std::optional<std::int64_t> durationMs;  // only when present in the body
  bool operator==(const ProtectionChange&) const = default;
};

// Parses JSON text into a value; throws BadRequest when it is not JSON.
boost::json::value parseJson(std::string_view text);

// {"enabled":bool,"duration"?:non-negative integer milliseconds}
ProtectionChange parseProtectionChange(std::string_view body);

// {"schedule":{"time_zone":text, "sun"?:{"start":int,"end":int}, ...},"ids":[text...]}
BlockedServices parseBlockedServices(const boost::json::value& value);
boost::json::object toJson(const BlockedServices& blocked);

// Reads a JSON integer (or an integral float) that fits in 64 bits.
std::optional<std::int64_t> asInteger(const boost::json::value& value);

}  // namespace quib::sandbox
