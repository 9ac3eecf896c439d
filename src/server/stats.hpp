#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/json/decoder.hpp"

namespace quib::server {

// One statistics snapshot of a server, as its "stats" answer gives it.
struct Stats {
  std::string timeUnits;
  std::int64_t numDnsQueries = 0;
  std::int64_t numBlockedFiltering = 0;
  std::int64_t numReplacedSafebrowsing = 0;
  std::int64_t numReplacedSafesearch = 0;
  std::int64_t numReplacedParental = 0;
  double avgProcessingTime = 0;
  // Each element is a one-entry map: name or address (verbatim) to its count.
  std::vector<std::map<std::string, std::int64_t>> topQueriedDomains;
  std::vector<std::map<std::string, std::int64_t>> topClients;
  std::vector<std::map<std::string, std::int64_t>> topBlockedDomains;
  std::optional<std::vector<std::map<std::string, std::int64_t>>> topUpstreamsResponses;
  std::optional<std::vector<std::map<std::string, double>>> topUpstreamsAvgTime;
  // One point per time unit, oldest first.
  std::vector<double> dnsQueries;
  std::vector<double> blockedFiltering;
  std::vector<double> replacedSafebrowsing;
  std::vector<double> replacedParental;
  // A snapshot made in code is taken now; a decoded one has what the answer says.
  std::optional<platform::Date> updated = platform::Clock::now();

  bool operator==(const Stats&) const = default;

  static Stats decode(const platform::json::Decoder& decoder);
};

}  // namespace quib::server
