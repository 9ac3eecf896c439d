#pragma once

#include <boost/container/flat_map.hpp>
#include <boost/container/small_vector.hpp>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/json/decoder.hpp"

namespace quib::server {

// One element of a top list: the server sends a one-entry object, name or
// address (verbatim) to its count. Kept flat, with room for that one entry in
// place, so that a list of many elements holds no heap node per element.
template <class V>
using CountMap =
    boost::container::flat_map<std::string, V, std::less<>,
                               boost::container::small_vector<std::pair<std::string, V>, 1>>;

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
  std::vector<CountMap<std::int64_t>> topQueriedDomains;
  std::vector<CountMap<std::int64_t>> topClients;
  std::vector<CountMap<std::int64_t>> topBlockedDomains;
  std::optional<std::vector<CountMap<std::int64_t>>> topUpstreamsResponses;
  std::optional<std::vector<CountMap<double>>> topUpstreamsAvgTime;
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

namespace quib::platform::json {

// As a std::map: member names verbatim, the last of equal names wins.
template <class T, class Compare, class Container>
struct Decodable<boost::container::flat_map<std::string, T, Compare, Container>> {
  static boost::container::flat_map<std::string, T, Compare, Container> decode(const Decoder& d) {
    d.requireNonNull("Dictionary");
    if (!d.value().is_object()) d.typeMismatch("Dictionary");
    const auto& object = d.value().get_object();
    boost::container::flat_map<std::string, T, Compare, Container> result;
    result.reserve(object.size());
    for (const auto& member : object) {
      const std::string_view key = member.key();
      result.insert_or_assign(std::string(key), d.child(key, member.value()).template decode<T>());
    }
    return result;
  }
};

}  // namespace quib::platform::json
