#pragma once

#include <boost/json/object.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/request.hpp"
#include "platform/json/decoder.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/api_error.hpp"
#include "server/blocked_services.hpp"
#include "server/global_status.hpp"
#include "server/instance.hpp"
#include "server/stats.hpp"

namespace quib::platform::http {
class CertificatePinStore;
}

namespace quib::server {

// The client of a server's HTTP control API. One process-wide client
// (`shared()`) carries every server request; it holds its HTTP sessions and no
// other state, so any number of operations may be in flight at once from any
// executor. Operations awaited on the main actor are driven there (no thread
// crossed per request); any others by a session thread of their own, so they
// finish whether or not the main actor runs. Operations fail with ApiError,
// except that getGlobalStatus passes the session's TransferError on unchanged.
//
// Certificates are checked normally and, when that fails, accepted only when
// they are the one pinned for that host and port, which the user accepted
// (see certificate_pins.hpp): a self-signed server works once its fingerprint
// was accepted, a changed certificate is refused.
class OrrinetHomeAPI3 {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout = std::chrono::seconds(60);

  // The largest answer taken from each endpoint, far above what a server
  // really sends (a status is well under 1 KiB, statistics with full top lists
  // some tens of KiB, the catalogue about 1 MiB), so that a hostile or broken
  // server cannot make a reload hold gigabytes. A larger answer is refused
  // while it arrives and counts as one that does not decode.
  static constexpr std::size_t kStatusAnswerLimit = std::size_t{64} << 10;     // status, protection
  static constexpr std::size_t kStatsAnswerLimit = std::size_t{4} << 20;       // stats
  static constexpr std::size_t kCatalogueAnswerLimit = std::size_t{16} << 20;  // blocked_services/*

  struct Options {
    // Tests shorten it so a time-out does not take a minute.
    std::chrono::milliseconds requestTimeout = kRequestTimeout;
    // Where pinned certificates are looked up; none: the settings suite's.
    std::shared_ptr<platform::http::CertificatePinStore> pins = nullptr;
    // A PEM bundle of authorities to trust instead of the system's.
    std::string caFile = {};
  };

  static OrrinetHomeAPI3& shared();

  explicit OrrinetHomeAPI3(Options options);
  OrrinetHomeAPI3() : OrrinetHomeAPI3(Options{}) {}
  ~OrrinetHomeAPI3();
  OrrinetHomeAPI3(const OrrinetHomeAPI3&) = delete;
  OrrinetHomeAPI3& operator=(const OrrinetHomeAPI3&) = delete;

  // GET "status".
  platform::runtime::Awaitable<GlobalStatus> getGlobalStatus(QUIB_Instance instance);
  // POST "protection": on, off, or off for `duration` milliseconds.
  platform::runtime::Awaitable<void> setProtection(QUIB_Instance instance, bool enabled,
                                                   std::optional<std::int64_t> duration);
  // GET "stats".
  platform::runtime::Awaitable<Stats> getStats(QUIB_Instance instance);
  // GET "blocked_services/all".
  platform::runtime::Awaitable<BlockedServiceResponse> blockedservicesAll(QUIB_Instance instance);
  // GET "blocked_services/get".
  platform::runtime::Awaitable<BlockedServicesObject> getBlockedServicesSchedule(
      QUIB_Instance instance);
  // PUT "blocked_services/update": replaces the blocked set and schedule.
  platform::runtime::Awaitable<void> updateBlockedServices(QUIB_Instance instance,
                                                           BlockedServicesObject object);

  // The request for `path` below the instance's base URL, with the Basic
  // credentials, "Content-Type" and the instance's own fields; nothing in
  // demonstration mode. Throws ApiError::invalidUrl() for a URL that RFC 3986
  // does not accept.
  std::optional<platform::http::Request> makeAuthorizedRequest(const QUIB_Instance& instance,
                                                               std::string_view path,
                                                               std::string method = "GET") const;

  // When the instance's server showed a certificate that was refused (it is
  // not the pinned one, or the pins could not be read) and no certificate of
  // it was accepted since: the text telling the user so, naming the command
  // that forgets the pin with this instance's ID. Nothing otherwise.
  static std::optional<std::string> certificateRefusal(const QUIB_Instance& instance);
  // The host (as in the URL, IPv6 in brackets) and port the instance's
  // requests connect to, under which its certificate is pinned; nothing when
  // its base URL is not one.
  static std::optional<std::pair<std::string, int>> serverAddress(const QUIB_Instance& instance);

  // Where an instance's requests go, worked out from its address fields
  // (scheme, host, port, API path) and kept per thread under exactly those
  // fields: a reload asking a thousand widgets over a few servers builds and
  // parses each server's URL once, and an edited server, whose fields
  // differ, is worked out afresh. Immutable; safe to keep on any thread.
  struct RequestAddress {
    std::string baseURL;  // apiBaseURL()
    // isValidRequestUrl(baseURL): what it says of the URL of any path of
    // plain segment characters below it.
    bool valid = false;
    std::optional<std::pair<std::string, int>> server;  // serverAddress()
    // "scheme://host:port" when there is a server, else the base URL: what
    // calls to one server are counted by.
    std::string serverKey;
  };
  static std::shared_ptr<const RequestAddress> requestAddress(const QUIB_Instance& instance);
  // How many addresses a thread keeps before it starts over.
  static constexpr std::size_t kKeptAddresses = 256;

  // No request is made for a URL text containing "quietfern", or when the
  // process was launched with "isUITesting".
  static bool isMockMode(std::string_view urlText);

  // Answers are read with the snake-case key conversion.
  static const platform::json::DecoderOptions& decoderOptions();

  // {"enabled":...} with "duration" only for a pause of at least 1 ms.
  static boost::json::object protectionBody(bool enabled, std::optional<std::int64_t> duration);
  // {"schedule":{"time_zone":...,<present days>},"ids":[...]}
  static boost::json::object blockedServicesBody(const BlockedServicesObject& object);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// What the first request to a server needs, readied on a thread of its own
// while a program that is about to ask servers reads its settings: the HTTP
// library set up and, for a program with other reading to do first (a host
// reads its placements), the stored server list read as well. A program that
// reads the list at once leaves it to itself: read ahead, it would only be read
// twice at the same time. Keep the result until the program has started.
enum class ReadAhead { libraryOnly, serverListToo };
platform::runtime::StartAhead readyServerAccessAhead(ReadAhead what = ReadAhead::libraryOnly);

}  // namespace quib::server
