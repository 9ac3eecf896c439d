#include "widgets/dashboard/entry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/widgetkit/timeline.hpp"

namespace quib::widgets::dashboard {

namespace json = boost::json;
using platform::Clock;
using platform::widgetkit::jsonDate;
using server::Stats;

namespace {

// Top lists and upstream maps keep their defaults and each series holds a single point of 123. For
// example, noDataSample yields safe search 456 and parental 789.
Stats sampleWith(std::int64_t safeSearch, std::int64_t parental) {
  Stats s;
  s.timeUnits = "";
  s.numDnsQueries = 123456;
  s.numBlockedFiltering = 1234;
  s.numReplacedSafebrowsing = 123;
  s.numReplacedSafesearch = safeSearch;
  s.numReplacedParental = parental;
  s.avgProcessingTime = 420.0;
  s.dnsQueries = {123.0};
  s.blockedFiltering = {123.0};
  s.replacedSafebrowsing = {123.0};
  s.replacedParental = {123.0};
  s.updated = Clock::now();
  return s;
}

// Produces one JSON object per map, in list order, with one key per name; each object is pre-sized
// to its map's entry count.
template <class CountMap>
json::array countList(const std::vector<CountMap>& list) {
  json::array out;
  out.reserve(list.size());
  for (const auto& item : list) {
    json::object o(item.size());
    for (const auto& [name, count] : item) o[name] = count;
    out.push_back(std::move(o));
  }
  return out;
}

// Copies the series into JSON numbers, keeping their order.
json::array numbers(const std::vector<double>& list) {
  return json::array(list.begin(), list.end());
}

}  // namespace

Stats SimpleEntry::noDataSample() {
  return sampleWith(456, 789);
}
Stats SimpleEntry::placeholderSample() {
  return sampleWith(4567, 89);
}

SimpleEntry SimpleEntry::sample(Stats stats) {
  // Marked as a sample here so that the view never shows these numbers as real.
  return SimpleEntry{Clock::now(), std::move(stats), {}, true};
}

json::value statsJson(const Stats& s) {
  json::object out;
  out["timeUnits"] = s.timeUnits;
  out["numDnsQueries"] = s.numDnsQueries;
  out["numBlockedFiltering"] = s.numBlockedFiltering;
  out["numReplacedSafebrowsing"] = s.numReplacedSafebrowsing;
  out["numReplacedSafesearch"] = s.numReplacedSafesearch;
  out["numReplacedParental"] = s.numReplacedParental;
  out["avgProcessingTime"] = s.avgProcessingTime;
  out["topQueriedDomains"] = countList(s.topQueriedDomains);
  out["topClients"] = countList(s.topClients);
  out["topBlockedDomains"] = countList(s.topBlockedDomains);
  // The three top lists are always written, possibly as empty arrays; the two upstream lists
  // appear only when the server supplied them.
  if (s.topUpstreamsResponses) out["topUpstreamsResponses"] = countList(*s.topUpstreamsResponses);
  if (s.topUpstreamsAvgTime) out["topUpstreamsAvgTime"] = countList(*s.topUpstreamsAvgTime);
  out["dnsQueries"] = numbers(s.dnsQueries);
  out["blockedFiltering"] = numbers(s.blockedFiltering);
  out["replacedSafebrowsing"] = numbers(s.replacedSafebrowsing);
  out["replacedParental"] = numbers(s.replacedParental);
  if (s.updated) out["updated"] = jsonDate(*s.updated);
  return out;
}

json::value SimpleEntry::toJson() const {
  json::object out;
  out["date"] = jsonDate(date);
  out["data"] = statsJson(data);
  out["configuration"] = configuration->toJson();
  out["isSample"] = isSample;
  return out;
}

}  // namespace quib::widgets::dashboard
