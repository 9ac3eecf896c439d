/*
 * Turns statistics JSON into the bounded form the page draws, and turns a fetched server::Stats
 * snapshot into that JSON. statisticsView first checks that the input looks like statistics. It
 * then copies each field through amount, name, series and top, so counts come out finite,
 * non-negative and capped, names come out stripped and cut, and lists come out shortened.
 * statisticsJson writes the keys that statisticsView reads. KeptStatistics holds the last view per
 * id under a mutex and drops the earliest added ids once it passes its limit.
 */
#include "host/web/statistics_view.hpp"

#include <boost/json/array.hpp>
#include <cmath>

#include "platform/text/text.hpp"

namespace quib::host::web {

namespace json = boost::json;

namespace {

// Past this a count means nothing to a reader and loses integer precision
// in the page's numbers.
constexpr double kLargestCount = 9007199254740991.0;  // 2^53 - 1

// A count or a time: finite, from zero, not past kLargestCount. Anything
// else a server sends counts as zero.
double amount(const json::value* v) {
  // A missing key arrives as a null pointer and counts as zero, as do strings, booleans, arrays
  // and objects.
  if (!v) return 0;
  double d = 0;
  if (v->is_int64()) {
    d = static_cast<double>(v->get_int64());
  } else if (v->is_uint64()) {
    d = static_cast<double>(v->get_uint64());
  } else if (v->is_double()) {
    d = v->get_double();
  } else {
    return 0;
  }
  // For example, -3 and NaN both become 0, and 1e300 becomes 2^53 - 1.
  if (!std::isfinite(d) || d < 0) return 0;
  return std::min(d, kLargestCount);
}

json::value number(double d) {
  // Whole values are written as integers, so 12.0 goes out as 12. Every caller passes an amount
  // result, which is at most 2^53 - 1, so the cast fits.
  if (d == std::floor(d)) return json::value(static_cast<std::int64_t>(d));
  return json::value(d);
}

// Text from a server: control characters left out, cut between characters
// to a domain's length. The page sets it as text, never as markup.
std::string name(std::string_view text) {
  // Control characters are removed before the cut, so they do not use up the length limit.
  const std::string plain = platform::text::withoutControls(text);
  return std::string(platform::text::fitColumns(plain, kStatisticsNameLength));
}

const json::array* arrayAt(const json::object& o, std::string_view key) {
  const auto* v = o.if_contains(key);
  return v && v->is_array() ? &v->get_array() : nullptr;
}

// The last points of a series.
json::array series(const json::object& o, std::string_view key) {
  json::array out;
  const auto* list = arrayAt(o, key);
  if (!list) return out;
  // With 60 points and a limit of 48, from is 12, so points 12 through 59 are kept; shorter lists
  // are kept whole. Points that are not numbers become 0 rather than being dropped, so positions
  // do not shift.
  const auto from =
      list->size() > kStatisticsSeriesPoints ? list->size() - kStatisticsSeriesPoints : 0;
  for (std::size_t i = from; i < list->size(); ++i) out.push_back(number(amount(&(*list)[i])));
  return out;
}

// A top list: one-entry objects, name to count; the first entries of it.
json::array top(const json::object& o, std::string_view key) {
  json::array out;
  const auto* list = arrayAt(o, key);
  if (!list) return out;
  for (const auto& item : *list) {
    // Only added entries count toward the limit of 10. Items that are not objects are skipped, and
    // only the first member of each object is used.
    if (out.size() >= kStatisticsTopEntries) break;
    if (!item.is_object()) continue;
    for (const auto& member : item.get_object()) {
      out.push_back(
          json::object{{"name", name(member.key())}, {"count", number(amount(&member.value()))}});
      break;
    }
  }
  return out;
}

json::array upstreams(const json::object& o) {
  // Responses and average times, joined by the upstream's name in the order
  // of the responses list.
  json::array out;
  const auto responses = top(o, "topUpstreamsResponses");
  const auto* times = arrayAt(o, "topUpstreamsAvgTime");
  for (const auto& r : responses) {
    // avgTime stays null when no time entry matches. Both names pass through name() before they
    // are compared, and time entries without exactly one member are skipped.
    json::object u{{"name", r.at("name")}, {"responses", r.at("count")}, {"avgTime", nullptr}};
    if (times) {
      for (const auto& item : *times) {
        if (!item.is_object()) continue;
        const auto& entry = item.get_object();
        if (entry.size() != 1) continue;
        if (name(entry.begin()->key()) == r.at("name").get_string()) {
          u["avgTime"] = number(amount(&entry.begin()->value()));
          break;
        }
      }
    }
    out.push_back(std::move(u));
  }
  return out;
}

json::array countList(const std::vector<server::CountMap<std::int64_t>>& list) {
  json::array out;
  for (const auto& item : list) {
    json::object o;
    // Counts are copied as they are, without clamping; statisticsView applies the bounds when it
    // reads them.
    for (const auto& [key, count] : item) o[key] = count;
    out.push_back(std::move(o));
  }
  return out;
}

json::array countList(const std::vector<server::CountMap<double>>& list) {
  json::array out;
  for (const auto& item : list) {
    json::object o;
    for (const auto& [key, value] : item)
      o[key] = std::isfinite(value) ? json::value(value) : json::value();
    out.push_back(std::move(o));
  }
  return out;
}

json::array doubles(const std::vector<double>& list) {
  json::array out;
  for (const double d : list) out.push_back(std::isfinite(d) ? json::value(d) : json::value());
  return out;
}

}  // namespace

std::optional<json::object> statisticsView(const json::value& data) {
  if (!data.is_object()) return std::nullopt;
  const auto& o = data.get_object();
  // Statistics have their series and their totals; anything else is not.
  if (!arrayAt(o, "dnsQueries") || !o.contains("numDnsQueries")) return std::nullopt;
  json::object out;
  const auto* updated = o.if_contains("updated");
  out["updated"] =
      updated && updated->is_string() ? json::value(name(updated->get_string())) : json::value();
  const auto* units = o.if_contains("timeUnits");
  // Only the first 16 bytes of timeUnits reach name(). A missing or non-string value gives an
  // empty string here, whereas a missing updated gives null.
  out["timeUnits"] = units && units->is_string()
                         ? name(units->get_string().subview(
                               0, std::min<std::size_t>(16, units->get_string().size())))
                         : std::string();
  out["queries"] = series(o, "dnsQueries");
  out["blocked"] = series(o, "blockedFiltering");
  out["numDnsQueries"] = number(amount(o.if_contains("numDnsQueries")));
  out["numBlockedFiltering"] = number(amount(o.if_contains("numBlockedFiltering")));
  out["avgProcessingTime"] = number(amount(o.if_contains("avgProcessingTime")));
  out["topClients"] = top(o, "topClients");
  out["topQueriedDomains"] = top(o, "topQueriedDomains");
  out["topBlockedDomains"] = top(o, "topBlockedDomains");
  out["upstreams"] = upstreams(o);
  return out;
}

json::object statisticsJson(const server::Stats& s) {
  json::object out;
  out["timeUnits"] = s.timeUnits;
  out["numDnsQueries"] = s.numDnsQueries;
  out["numBlockedFiltering"] = s.numBlockedFiltering;
  // A non-finite average is written as 0.
  out["avgProcessingTime"] = std::isfinite(s.avgProcessingTime) ? s.avgProcessingTime : 0.0;
  out["topQueriedDomains"] = countList(s.topQueriedDomains);
  out["topClients"] = countList(s.topClients);
  out["topBlockedDomains"] = countList(s.topBlockedDomains);
  // The upstream lists are written only when the snapshot has them; without them, statisticsView
  // yields empty upstreams.
  if (s.topUpstreamsResponses) out["topUpstreamsResponses"] = countList(*s.topUpstreamsResponses);
  if (s.topUpstreamsAvgTime) out["topUpstreamsAvgTime"] = countList(*s.topUpstreamsAvgTime);
  out["dnsQueries"] = doubles(s.dnsQueries);
  out["blockedFiltering"] = doubles(s.blockedFiltering);
  // updated is written as ISO 8601 text, which statisticsView passes through name().
  if (s.updated) out["updated"] = s.updated->iso8601();
  return out;
}

void KeptStatistics::keep(const std::string& id, json::object view) {
  std::lock_guard lock(mutex_);
  // The second part of the result is true only for a new id. Replacing a kept id leaves its place
  // in order_, so age counts from the first keep. With a limit of 64, keeping a 65th id erases the
  // first-kept id from both containers.
  if (kept_.insert_or_assign(id, std::move(view)).second) {
    order_.push_back(id);
    while (order_.size() > limit_) {
      kept_.erase(order_.front());
      order_.pop_front();
    }
  }
}

std::optional<json::object> KeptStatistics::find(const std::string& id) const {
  std::lock_guard lock(mutex_);
  const auto it = kept_.find(id);
  if (it == kept_.end()) return std::nullopt;
  // The view is copied while the lock is held.
  return it->second;
}

}  // namespace quib::host::web
