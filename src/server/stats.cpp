/*
 * Builds a Stats snapshot from a server's "stats" answer by reading each member by key through the
 * decoder's keyed view. Counters, series and the three main top lists use decode. Upstream lists
 * and the update time use decodeIfPresent, so an answer without them still gives a snapshot.
 */
#include "server/stats.hpp"

namespace quib::server {

Stats Stats::decode(const platform::json::Decoder& decoder) {
  using Counts = std::vector<CountMap<std::int64_t>>;
  using Series = std::vector<double>;
  const auto keyed = decoder.keyed();
  Stats stats;
  stats.timeUnits = keyed.decode<std::string>("timeUnits");
  stats.numDnsQueries = keyed.decode<std::int64_t>("numDnsQueries");
  stats.numBlockedFiltering = keyed.decode<std::int64_t>("numBlockedFiltering");
  stats.numReplacedSafebrowsing = keyed.decode<std::int64_t>("numReplacedSafebrowsing");
  stats.numReplacedSafesearch = keyed.decode<std::int64_t>("numReplacedSafesearch");
  stats.numReplacedParental = keyed.decode<std::int64_t>("numReplacedParental");
  stats.avgProcessingTime = keyed.decode<double>("avgProcessingTime");
  stats.topQueriedDomains = keyed.decode<Counts>("topQueriedDomains");
  stats.topClients = keyed.decode<Counts>("topClients");
  stats.topBlockedDomains = keyed.decode<Counts>("topBlockedDomains");
  // An answer without upstream lists leaves these two members unset.
  stats.topUpstreamsResponses = keyed.decodeIfPresent<Counts>("topUpstreamsResponses");
  stats.topUpstreamsAvgTime =
      keyed.decodeIfPresent<std::vector<CountMap<double>>>("topUpstreamsAvgTime");
  stats.dnsQueries = keyed.decode<Series>("dnsQueries");
  stats.blockedFiltering = keyed.decode<Series>("blockedFiltering");
  stats.replacedSafebrowsing = keyed.decode<Series>("replacedSafebrowsing");
  stats.replacedParental = keyed.decode<Series>("replacedParental");
  // The assignment happens even when the key is absent. The nothing it then yields replaces the
  // member's default of the current time, so a decoded snapshot without "updated" carries no time.
  stats.updated = keyed.decodeIfPresent<platform::Date>("updated");
  return stats;
}

}  // namespace quib::server
