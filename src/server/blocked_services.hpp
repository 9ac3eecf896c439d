#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/decoder.hpp"

namespace quib::server {

// One service of the server's catalogue.
struct OrrinetHomeBlockedService {
  std::string id;
  std::string name;
  std::string iconSvg;  // Base64 text of an SVG document
  std::vector<std::string> rules;
  std::optional<std::string> groupId;

  bool operator==(const OrrinetHomeBlockedService&) const = default;
  static OrrinetHomeBlockedService decode(const platform::json::Decoder& decoder);
};

struct OrrinetHomeBlockedServiceGroup {
  std::string id;

  bool operator==(const OrrinetHomeBlockedServiceGroup&) const = default;
  static OrrinetHomeBlockedServiceGroup decode(const platform::json::Decoder& decoder);
};

// The "blocked_services/all" answer: the catalogue.
struct BlockedServiceResponse {
  std::vector<OrrinetHomeBlockedService> blockedServices;
  std::optional<std::vector<OrrinetHomeBlockedServiceGroup>> groups;

  bool operator==(const BlockedServiceResponse&) const = default;
  static BlockedServiceResponse decode(const platform::json::Decoder& decoder);
};

// One day's range, carried as the server gives it.
struct ScheduleDayRange {
  std::int64_t start = 0;
  std::int64_t end = 0;

  bool operator==(const ScheduleDayRange&) const = default;
  static ScheduleDayRange decode(const platform::json::Decoder& decoder);
};

// When the block applies; a day without a range has none.
struct BlockedServicesSchedule {
  std::string timeZone;
  std::optional<ScheduleDayRange> sun;
  std::optional<ScheduleDayRange> mon;
  std::optional<ScheduleDayRange> tue;
  std::optional<ScheduleDayRange> wed;
  std::optional<ScheduleDayRange> thu;
  std::optional<ScheduleDayRange> fri;
  std::optional<ScheduleDayRange> sat;

  bool operator==(const BlockedServicesSchedule&) const = default;
  static BlockedServicesSchedule decode(const platform::json::Decoder& decoder);
};

// The blocked set and its schedule ("blocked_services/get" and "/update").
struct BlockedServicesObject {
  BlockedServicesSchedule schedule;
  std::vector<std::string> ids;  // in the server's order

  bool operator==(const BlockedServicesObject&) const = default;
  static BlockedServicesObject decode(const platform::json::Decoder& decoder);
};

}  // namespace quib::server
