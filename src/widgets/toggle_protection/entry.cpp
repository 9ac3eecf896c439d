/*
 * Writes toggle entries and server status records as JSON objects: optionals are emitted only when
 * set, dates go through the platform's ISO 8601 writer, and an entry nests its status in the same
 * shape that globalStatusJson gives on its own.
 */
#include "widgets/toggle_protection/entry.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include "platform/widgetkit/timeline.hpp"

namespace quib::widgets::toggle_protection {

namespace json = boost::json;
using platform::widgetkit::jsonDate;

namespace {

template <class T>
void put(json::object& out, const char* name, const std::optional<T>& value) {
  // A disengaged optional adds no key at all, rather than a null.
  if (value) out[name] = *value;
}

}  // namespace

json::value globalStatusJson(const server::GlobalStatus& status) {
  json::object out;
  json::array addresses;
  // The address list and protectionEnabled are always written, the list as an empty array when
  // there are no addresses.
  for (const auto& a : status.dnsAddresses) addresses.emplace_back(a);
  out["dnsAddresses"] = std::move(addresses);
  put(out, "dnsPort", status.dnsPort);
  put(out, "httpPort", status.httpPort);
  out["protectionEnabled"] = status.protectionEnabled;
  put(out, "protectionDisabledDuration", status.protectionDisabledDuration);
  put(out, "dhcpAvailable", status.dhcpAvailable);
  put(out, "querylogEnabled", status.querylogEnabled);
  put(out, "running", status.running);
  put(out, "version", status.version);
  put(out, "language", status.language);
  if (status.protectionDisabledUntilDate)
    out["protectionDisabledUntilDate"] = jsonDate(*status.protectionDisabledUntilDate);
  return out;
}

json::value ToggleProtectionEntry::toJson() const {
  json::object out;
  out["date"] = jsonDate(date);
  out["instanceName"] = instanceName;
  out["instanceIcon"] = instanceIcon;
  if (status) out["status"] = globalStatusJson(*status);
  if (disabledUntilDate) out["disabledUntilDate"] = jsonDate(*disabledUntilDate);
  // The configuration is written by its own toJson, so its shape is the intent's.
  out["configuration"] = configuration->toJson();
  return out;
}

}  // namespace quib::widgets::toggle_protection
