#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/decoder.hpp"
#include "platform/uuid.hpp"

namespace quib::server {

// An alternative address of an instance for the named Wi-Fi networks. Kept and
// written back unchanged; the base URL never uses it.
struct NetworkOverride {
  std::vector<std::string> ssids;
  std::string host;
  std::int64_t port = 0;
  bool ssl = false;

  bool operator==(const NetworkOverride&) const = default;
  boost::json::value toJson() const;
  static NetworkOverride decode(const platform::json::Decoder& decoder);
};

// One configured server, as the containing application stores it.
struct QUIB_Instance {
  platform::Uuid id;
  std::string name;
  std::optional<std::string> icon;
  std::int64_t positionOrder = 0;
  bool hidden = false;
  std::string host;
  std::string apiPath;
  std::int64_t port = 0;
  bool ssl = false;
  std::string username;
  std::string password;
  std::optional<std::map<std::string, std::string>> headers;
  std::optional<NetworkOverride> networkOverride;

  bool operator==(const QUIB_Instance&) const = default;

  // The canonical upper-case text of `id`, by which users name an instance.
  std::string identifier() const { return id.uuidString(); }

  // "http(s)://" + host (with ":port" after its first component unless the
  // port is 0) + apiPath + "/". Nothing is trimmed or escaped.
  std::string apiBaseURL() const;
  // host, with ":port" after its first component unless the port is 0 or 80.
  std::string displayAddress() const;

  // Keys in declaration order, absent optional fields left out.
  boost::json::value toJson() const;
  static QUIB_Instance decode(const platform::json::Decoder& decoder);
};

// Whether a request URL built from apiBaseURL() is one the API client sends:
// an absolute URI by RFC 3986 whose path starts with "/" after the authority
// and whose port fits in 16 bits. The client and the check before a server is
// stored both use this one rule.
bool isValidRequestUrl(std::string_view text);

// The icon users show when an instance has none.
inline constexpr const char* kDefaultInstanceIcon = "externaldrive";

// The instance list from the UTF-8 JSON bytes the containing application stores.
std::vector<QUIB_Instance> decodeInstanceList(std::string_view json);
std::string encodeInstanceList(const std::vector<QUIB_Instance>& instances);

}  // namespace quib::server

template <>
struct std::hash<quib::server::QUIB_Instance> {
  std::size_t operator()(const quib::server::QUIB_Instance& instance) const noexcept;
};
