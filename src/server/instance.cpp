/*
 * Builds the request and display addresses of a configured server and converts servers and their
 * network overrides to and from JSON. The host may carry a path after its first "/", and the port
 * goes after that first component, so host "nas/dns" with port 3000 becomes "nas:3000/dns".
 * Request URLs are judged by Boost.URL parsing plus two rules of their own: a path right after the
 * authority must start with "/", and the port must fit in 16 bits. An instance's hash is the hash
 * of its JSON text.
 */
#include "server/instance.hpp"

#include <boost/json.hpp>
#include <boost/url/parse.hpp>

#include "platform/json/encodable.hpp"
#include "platform/json/encoder.hpp"

namespace quib::server {
namespace {

// Splits at every "/" and keeps empty pieces, so "a//b" gives "a", "", "b". A host without "/"
// gives one piece, which means front() in hostWithPort always has an element.
std::vector<std::string> splitAtSlash(const std::string& host) {
  std::vector<std::string> components;
  std::size_t start = 0;
  for (;;) {
    const auto slash = host.find('/', start);
    // When no slash is left, npos as the count takes the rest of the string.
    components.push_back(host.substr(start, slash == std::string::npos ? slash : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return components;
}

// Appends ":port" to the first piece and joins the pieces back with "/". For example, ("nas/dns",
// 3000) gives "nas:3000/dns".
std::string hostWithPort(const std::string& host, std::int64_t port) {
  auto components = splitAtSlash(host);
  components.front() += ":" + std::to_string(port);
  std::string joined;
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i) joined += '/';
    joined += components[i];
  }
  return joined;
}

}  // namespace

boost::json::value NetworkOverride::toJson() const {
  return boost::json::object{
      {"ssids", platform::json::encodeValue(ssids)}, {"host", host}, {"port", port}, {"ssl", ssl}};
}

NetworkOverride NetworkOverride::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  NetworkOverride result;
  result.ssids = keyed.decode<std::vector<std::string>>("ssids");
  result.host = keyed.decode<std::string>("host");
  result.port = keyed.decode<std::int64_t>("port");
  result.ssl = keyed.decode<bool>("ssl");
  return result;
}

std::string QUIB_Instance::apiBaseURL() const {
  const std::string address = port != 0 ? hostWithPort(host, port) : host;
  return std::string(ssl ? "https" : "http") + "://" + address + apiPath + "/";
}

// Boost.URL 1.81 also takes a path that does not start with "/" straight after
// the authority ("h:80:3000/x", "h:http/x"), which the RFC forbids and which
// would hide a mistyped port.
bool isValidRequestUrl(std::string_view text) {
  const auto url = boost::urls::parse_uri(text);
  if (!url) return false;
  const auto path = url->encoded_path();
  if (url->has_authority() && !path.empty() && path.front() != '/') return false;
  const auto port = url->port();
  // More than five digits cannot fit in 16 bits. Checking the length first also keeps stoul from
  // throwing out_of_range on a long run of digits.
  if (port.size() > 5) return false;
  // "70000" passes the length test and is refused here.
  if (!port.empty() && std::stoul(std::string(port)) > 65535) return false;
  return true;
}

std::string QUIB_Instance::displayAddress() const {
  // Ports 0 and 80 are left out whatever ssl says, so an https server on port 80 shows only its
  // host.
  if (port == 0 || port == 80) return host;
  return hostWithPort(host, port);
}

boost::json::value QUIB_Instance::toJson() const {
  boost::json::object object;
  // Thirteen is the number of keys when every optional field is present.
  object.reserve(13);
  object["id"] = id.uuidString();
  object["name"] = name;
  // An absent optional field writes no key, and decode reads a missing key back as absent, so the
  // record round-trips.
  if (icon) object["icon"] = *icon;
  object["positionOrder"] = positionOrder;
  object["hidden"] = hidden;
  object["host"] = host;
  object["apiPath"] = apiPath;
  object["port"] = port;
  object["ssl"] = ssl;
  object["username"] = username;
  object["password"] = password;
  if (headers) object["headers"] = platform::json::encodeValue(*headers);
  if (networkOverride) object["networkOverride"] = networkOverride->toJson();
  return object;
}

QUIB_Instance QUIB_Instance::decode(const platform::json::Decoder& decoder) {
  const auto keyed = decoder.keyed();
  QUIB_Instance result;
  result.id = keyed.decode<platform::Uuid>("id");
  result.name = keyed.decode<std::string>("name");
  result.icon = keyed.decodeIfPresent<std::string>("icon");
  result.positionOrder = keyed.decode<std::int64_t>("positionOrder");
  result.hidden = keyed.decode<bool>("hidden");
  result.host = keyed.decode<std::string>("host");
  result.apiPath = keyed.decode<std::string>("apiPath");
  result.port = keyed.decode<std::int64_t>("port");
  result.ssl = keyed.decode<bool>("ssl");
  result.username = keyed.decode<std::string>("username");
  result.password = keyed.decode<std::string>("password");
  result.headers = keyed.decodeIfPresent<std::map<std::string, std::string>>("headers");
  result.networkOverride = keyed.decodeIfPresent<NetworkOverride>("networkOverride");
  return result;
}

std::vector<QUIB_Instance> decodeInstanceList(std::string_view json) {
  return platform::json::decode<std::vector<QUIB_Instance>>(json);
}

std::string encodeInstanceList(const std::vector<QUIB_Instance>& instances) {
  return platform::json::write(platform::json::encodeValue(instances));
}

}  // namespace quib::server

// Keys are inserted in a fixed order and headers is an ordered map, so equal instances produce the
// same text and the same hash.
std::size_t std::hash<quib::server::QUIB_Instance>::operator()(
    const quib::server::QUIB_Instance& instance) const noexcept {
  // Every field takes part, through the record's JSON text.
  return std::hash<std::string>{}(quib::platform::json::write(instance.toJson()));
}
