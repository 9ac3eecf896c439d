#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "server/stats.hpp"

// A server's statistics as the statistics view draws them. What a server
// sends is bounded here, before it reaches the page: the series to their
// last points, the top lists to their first entries, names to a domain's
// length, numbers to finite values from zero.
namespace quib::host::web {

inline constexpr std::size_t kStatisticsSeriesPoints = 48;
inline constexpr std::size_t kStatisticsTopEntries = 10;
inline constexpr std::size_t kStatisticsNameLength = 253;

// From the statistics' JSON form (as a widget's entry carries them, or as
// statisticsJson makes it); nothing when it is not statistics at all.
//   {"updated", "timeUnits", "queries": [..], "blocked": [..], "numDnsQueries",
//    "numBlockedFiltering", "avgProcessingTime", "topClients": [{"name","count"}],
//    "topQueriedDomains", "topBlockedDomains", "upstreams": [{"name","responses","avgTime"}]}
std::optional<boost::json::object> statisticsView(const boost::json::value& data);

// The JSON form of a snapshot the host fetched itself.
boost::json::object statisticsJson(const server::Stats& stats);

// The last statistics fetched per server, the oldest dropped past a limit.
// Any thread.
class KeptStatistics {
 public:
  explicit KeptStatistics(std::size_t limit = 64) : limit_(limit) {}
  void keep(const std::string& id, boost::json::object view);
  std::optional<boost::json::object> find(const std::string& id) const;

 private:
  mutable std::mutex mutex_;
  std::size_t limit_;
  std::map<std::string, boost::json::object> kept_;
  std::deque<std::string> order_;
};

}  // namespace quib::host::web
