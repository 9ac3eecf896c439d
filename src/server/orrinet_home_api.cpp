#include "server/orrinet_home_api.hpp"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <boost/json/array.hpp>
#include <boost/url/parse.hpp>
#include <mutex>
#include <unordered_map>

#include "platform/base64.hpp"
#include "platform/http/certificate_pins.hpp"
#include "platform/http/session.hpp"
#include "platform/json/encoder.hpp"
#include "platform/launch_arguments.hpp"
#include "platform/log.hpp"
#include "server/instance_storage.hpp"
#include "server/response_text.hpp"
#include "server/samples/samples.hpp"

namespace quib::server {

namespace http = platform::http;
namespace json = boost::json;
namespace log = platform::log;
using platform::runtime::Awaitable;

namespace {

constexpr std::string_view kMockHostMarker = "quietfern";
constexpr const char* kUITestingArgument = "isUITesting";

void logText(std::string_view text) {
  if (log::isEnabled()) log::debugPrint(log::debugQuoted(text));
}

// The answer's body as a debug line: it is copied and repaired only when the
// line goes somewhere, which on a reload of many widgets is most of the cost.
void logBody(const std::string& body) {
  if (log::isEnabled()) logText(detail::utf8Text(body));
}

// Our session only ever answers with an HTTP status; anything else is not an
// HTTP response.
bool isHttpResponse(const http::Response& response) {
  return response.statusCode >= 100 && response.statusCode <= 999;
}

template <class T>
T decodeAnswer(std::string_view text) {
  try {
    return platform::json::decode<T>(text, OrrinetHomeAPI3::decoderOptions());
  } catch (const platform::json::DecodingError&) {
    throw ApiError::other();
  }
}

// A refused certificate is something the user can settle, and the only place
// the operations can say how is the log: name the command with this server's ID.
std::optional<std::string> refusalText(const http::TransferError& error,
                                       const QUIB_Instance& instance) {
  if (error.refusedCertificateOf().empty()) return std::nullopt;
  const auto reason = error.code() == http::url_error::serverCertificateUntrusted
                          ? http::PinRefusal::differs
                          : http::PinRefusal::unreadable;
  return http::certificateRefusalMessage(reason, error.refusedCertificateOf(),
                                         instance.identifier());
}

void logRefusal(const http::TransferError& error, const QUIB_Instance& instance,
                std::string_view operation) {
  if (auto text = refusalText(error, instance)) {
    logText("OrrinetHomeAPI3 | " + std::string(operation) + " " + *text);
  }
}

// A path of plain segment characters (letters, digits, "_", "-", inner "/")
// cannot move the end of the authority of a base URL ending in "/", nor make
// its text unreadable: such a request URL is valid exactly when its base is.
bool isPlainPath(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  return std::all_of(path.begin(), path.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '/';
  });
}

http::Request limited(http::Request request, std::size_t maxResponseBytes) {
  request.maxResponseBytes = maxResponseBytes;
  return request;
}

// The body, or nothing when it cannot be written.
std::string writeBody(const json::object& body) {
  try {
    return platform::json::write(body);
  } catch (const platform::json::EncodingError&) {
    return {};
  }
}

}  // namespace

struct OrrinetHomeAPI3::Impl {
  // The runtime is made before any session, so that it outlives them: one of
  // them is driven by its main actor.
  explicit Impl(Options opts)
      : options(std::move(opts)), mainActor(platform::runtime::mainActor()) {}

  static http::Session::Options sessionOptions(const Options& client) {
    http::Session::Options options;
    options.trust = http::CertificateTrust::trustOnFirstUse;
    options.pins = client.pins;
    options.caFile = client.caFile;
    return options;
  }

  // A caller on the main actor gets the session driven there: its request and
  // its answer never cross a thread, and the main actor is running (the
  // caller is on it). Any other caller gets the session with a thread of its
  // own, which works whether or not anyone runs the main actor. Each is made
  // on first use: a process that never asks from one side has no such session.
  http::Session& session() {
    if (platform::runtime::isOnMainActor()) {
      std::call_once(onMainMade, [this] {
        auto o = sessionOptions(options);
        o.executor = mainActor;
        onMain = std::make_unique<http::Session>(std::move(o));
      });
      return *onMain;
    }
    std::call_once(onThreadMade,
                   [this] { onThread = std::make_unique<http::Session>(sessionOptions(options)); });
    return *onThread;
  }

  // Sends the request; every way of not getting a 200 answer becomes Other.
  Awaitable<http::Response> sendExpectingOk(http::Request request, const QUIB_Instance& instance,
                                            std::string_view operation) {
    http::Response response;
    try {
      response = co_await session().send(std::move(request));
    } catch (const http::TransferError& error) {
      logRefusal(error, instance, operation);
      throw ApiError::other();
    }
    if (!isHttpResponse(response) || response.statusCode != 200) throw ApiError::other();
    co_return response;
  }

  Options options;
  platform::runtime::Executor mainActor;
  std::once_flag onMainMade;
  std::once_flag onThreadMade;
  std::unique_ptr<http::Session> onMain;
  std::unique_ptr<http::Session> onThread;
};

OrrinetHomeAPI3& OrrinetHomeAPI3::shared() {
  static OrrinetHomeAPI3 client;
  return client;
}

OrrinetHomeAPI3::OrrinetHomeAPI3(Options options) : impl_(std::make_unique<Impl>(options)) {}

OrrinetHomeAPI3::~OrrinetHomeAPI3() = default;

const platform::json::DecoderOptions& OrrinetHomeAPI3::decoderOptions() {
  static const platform::json::DecoderOptions options{.convertFromSnakeCase = true};
  return options;
}

bool OrrinetHomeAPI3::isMockMode(std::string_view urlText) {
  return urlText.find(kMockHostMarker) != std::string_view::npos ||
         platform::LaunchArguments::contains(kUITestingArgument);
}

std::optional<http::Request> OrrinetHomeAPI3::makeAuthorizedRequest(const QUIB_Instance& instance,
                                                                    std::string_view path,
                                                                    std::string method) const {
  const auto address = requestAddress(instance);
  std::string url;
  url.reserve(address->baseURL.size() + path.size());
  url.append(address->baseURL).append(path);
  if (isMockMode(url)) return std::nullopt;
  if (!(isPlainPath(path) ? address->valid : isValidRequestUrl(url))) throw ApiError::invalidUrl();

  http::Request request(std::move(url), std::move(method));
  request.timeout = impl_->options.requestTimeout;
  auto& fields = request.headerFields;
  fields.push_back({"Authorization", "Basic " + platform::encodeBase64(instance.username + ":" +
                                                                       instance.password)});
  fields.push_back({"Content-Type", "application/json"});
  if (instance.headers) {
    for (const auto& [name, value] : *instance.headers) {
      auto existing = std::find_if(fields.begin(), fields.end(), [&wanted = name](const auto& f) {
        return boost::algorithm::iequals(f.name, wanted);
      });
      // Added, never replacing: the credentials stay whatever the instance adds.
      if (existing != fields.end()) {
        existing->value += "," + value;
      } else {
        fields.push_back({name, value});
      }
    }
  }
  return request;
}

json::object OrrinetHomeAPI3::protectionBody(bool enabled, std::optional<std::int64_t> duration) {
  json::object body;
  body["enabled"] = enabled;
  if (!enabled && duration && *duration >= 1) body["duration"] = *duration;
  return body;
}

json::object OrrinetHomeAPI3::blockedServicesBody(const BlockedServicesObject& object) {
  const auto& schedule = object.schedule;
  json::object scheduleObject;
  scheduleObject["time_zone"] = schedule.timeZone;
  const std::pair<const char*, const std::optional<ScheduleDayRange>*> days[] = {
      {"sun", &schedule.sun}, {"mon", &schedule.mon}, {"tue", &schedule.tue},
      {"wed", &schedule.wed}, {"thu", &schedule.thu}, {"fri", &schedule.fri},
      {"sat", &schedule.sat}};
  for (const auto& [key, range] : days) {
    if (*range)
      scheduleObject[key] = json::object{{"start", (*range)->start}, {"end", (*range)->end}};
  }
  json::array ids;
  ids.reserve(object.ids.size());
  for (const auto& id : object.ids) ids.emplace_back(id);
  json::object body;
  body["schedule"] = std::move(scheduleObject);
  body["ids"] = std::move(ids);
  return body;
}

Awaitable<GlobalStatus> OrrinetHomeAPI3::getGlobalStatus(QUIB_Instance instance) {
  auto request = makeAuthorizedRequest(instance, "status");
  if (!request) co_return decodeAnswer<GlobalStatus>(samples::status());

  // A transfer error reaches the caller as the session reported it, except
  // that an answer refused for its size is one that does not decode, and a
  // refused certificate names this instance in its advice.
  http::Response response;
  try {
    response = co_await impl_->session().send(limited(std::move(*request), kStatusAnswerLimit));
  } catch (const http::TransferError& error) {
    if (error.code() == http::url_error::dataLengthExceedsMaximum) throw ApiError::other();
    auto text = refusalText(error, instance);
    if (!text) throw;
    logText("OrrinetHomeAPI3 | getGlobalStatus " + *text);
    throw http::TransferError(error.code(), *text, error.detail(), error.refusedCertificateOf());
  }
  if (!isHttpResponse(response)) throw ApiError::other();
  if (response.statusCode == 200) {
    logText("OrrinetHomeAPI3 | getGlobalStatus success");
    logText("Request below:");
    logBody(response.body);
    co_return decodeAnswer<GlobalStatus>(response.body);
  }
  if (response.statusCode == 401) {
    logText("OrrinetHomeAPI3 | getGlobalStatus 401 code");
    logBody(response.body);
    throw ApiError::invalidAuth();
  }
  logBody(response.body);
  if (log::isEnabled()) log::debugPrint(std::to_string(response.statusCode));
  throw ApiError::httpError(response.statusCode);
}

Awaitable<void> OrrinetHomeAPI3::setProtection(QUIB_Instance instance, bool enabled,
                                               std::optional<std::int64_t> duration) {
  auto request = makeAuthorizedRequest(instance, "protection", "POST");
  if (!request) co_return;
  request->body = writeBody(protectionBody(enabled, duration));
  co_await impl_->sendExpectingOk(limited(std::move(*request), kStatusAnswerLimit), instance,
                                  "setProtection");
  logText("OrrinetHomeAPI3 | setProtection success");
}

Awaitable<Stats> OrrinetHomeAPI3::getStats(QUIB_Instance instance) {
  auto request = makeAuthorizedRequest(instance, "stats");
  if (!request) co_return decodeAnswer<Stats>(samples::stats());
  const http::Response response = co_await impl_->sendExpectingOk(
      limited(std::move(*request), kStatsAnswerLimit), instance, "getStats");
  co_return decodeAnswer<Stats>(response.body);
}

Awaitable<BlockedServiceResponse> OrrinetHomeAPI3::blockedservicesAll(QUIB_Instance instance) {
  auto request = makeAuthorizedRequest(instance, "blocked_services/all");
  if (!request) co_return decodeAnswer<BlockedServiceResponse>(samples::blockedServicesAll());
  const http::Response response = co_await impl_->sendExpectingOk(
      limited(std::move(*request), kCatalogueAnswerLimit), instance, "blockedservicesAll");
  logText("OrrinetHomeAPI3 | blockedservicesAll success");
  logText("Request below:");
  logBody(response.body);
  co_return decodeAnswer<BlockedServiceResponse>(response.body);
}

Awaitable<BlockedServicesObject> OrrinetHomeAPI3::getBlockedServicesSchedule(
    QUIB_Instance instance) {
  auto request = makeAuthorizedRequest(instance, "blocked_services/get");
  if (!request) co_return decodeAnswer<BlockedServicesObject>(samples::blockedServicesSchedule());
  const http::Response response = co_await impl_->sendExpectingOk(
      limited(std::move(*request), kCatalogueAnswerLimit), instance, "getBlockedServicesSchedule");
  logText("OrrinetHomeAPI3 | getBlockedServicesSchedule success");
  logText("Request below:");
  logBody(response.body);
  co_return decodeAnswer<BlockedServicesObject>(response.body);
}

Awaitable<void> OrrinetHomeAPI3::updateBlockedServices(QUIB_Instance instance,
                                                       BlockedServicesObject object) {
  auto request = makeAuthorizedRequest(instance, "blocked_services/update", "PUT");
  if (!request) co_return;
  const json::object body = blockedServicesBody(object);
  if (log::isEnabled()) log::debugPrint(detail::debugForm(body));
  request->body = writeBody(body);
  co_await impl_->sendExpectingOk(limited(std::move(*request), kStatusAnswerLimit), instance,
                                  "updateBlockedServices");
}

namespace {

// The fields a request address is worked out from, as the key it is kept
// under; looked up by a view of an instance's fields, without copying them.
struct AddressFields {
  bool ssl;
  std::int64_t port;
  std::string_view host;
  std::string_view apiPath;
  bool operator==(const AddressFields&) const = default;
};

struct AddressKey {
  bool ssl;
  std::int64_t port;
  std::string host;
  std::string apiPath;
  AddressFields fields() const { return {ssl, port, host, apiPath}; }
};

struct AddressHash {
  using is_transparent = void;
  std::size_t operator()(const AddressFields& f) const noexcept {
    std::size_t h = std::hash<std::string_view>{}(f.host);
    const auto mix = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    mix(std::hash<std::string_view>{}(f.apiPath));
    mix(std::hash<std::int64_t>{}(f.port));
    mix(f.ssl ? 1 : 0);
    return h;
  }
  std::size_t operator()(const AddressKey& k) const noexcept { return (*this)(k.fields()); }
};

struct AddressEqual {
  using is_transparent = void;
  static AddressFields view(const AddressFields& f) { return f; }
  static AddressFields view(const AddressKey& k) { return k.fields(); }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) == view(b);
  }
};

std::optional<std::pair<std::string, int>> parsedServer(const std::string& baseURL, bool ssl) {
  const auto url = boost::urls::parse_uri(baseURL);
  if (!url || !url->has_authority()) return std::nullopt;
  int port = ssl ? 443 : 80;
  if (url->has_port()) port = static_cast<int>(url->port_number());
  return std::pair{std::string(url->encoded_host()), port};
}

std::shared_ptr<const OrrinetHomeAPI3::RequestAddress> workedOut(const QUIB_Instance& instance) {
  auto address = std::make_shared<OrrinetHomeAPI3::RequestAddress>();
  address->baseURL = instance.apiBaseURL();
  address->valid = isValidRequestUrl(address->baseURL);
  address->server = parsedServer(address->baseURL, instance.ssl);
  if (address->server) {
    address->serverKey = std::string(instance.ssl ? "https://" : "http://") +
                         address->server->first + ":" + std::to_string(address->server->second);
  } else {
    address->serverKey = address->baseURL;
  }
  return address;
}

}  // namespace

std::shared_ptr<const OrrinetHomeAPI3::RequestAddress> OrrinetHomeAPI3::requestAddress(
    const QUIB_Instance& instance) {
  // Per thread: no lock on the provider path, and each thread's own few
  // servers. Started over when full, so a list of many servers costs memory
  // in proportion to the limit, not to what was ever asked.
  thread_local std::unordered_map<AddressKey, std::shared_ptr<const RequestAddress>, AddressHash,
                                  AddressEqual>
      kept;
  const AddressFields fields{instance.ssl, instance.port, instance.host, instance.apiPath};
  if (const auto it = kept.find(fields); it != kept.end()) return it->second;
  auto address = workedOut(instance);
  if (kept.size() >= kKeptAddresses) kept.clear();
  kept.emplace(AddressKey{instance.ssl, instance.port, instance.host, instance.apiPath}, address);
  return address;
}

std::optional<std::pair<std::string, int>> OrrinetHomeAPI3::serverAddress(
    const QUIB_Instance& instance) {
  return requestAddress(instance)->server;
}

std::optional<std::string> OrrinetHomeAPI3::certificateRefusal(const QUIB_Instance& instance) {
  try {
    const auto address = serverAddress(instance);
    if (!address) return std::nullopt;
    const auto& [host, port] = *address;
    const auto refusal = http::lastCertificateRefusal(host, port);
    if (!refusal) return std::nullopt;
    return http::certificateRefusalMessage(refusal->reason, http::pinKey(host, port),
                                           instance.identifier());
  } catch (const std::exception&) {
    return std::nullopt;  // nothing to tell when the record cannot be read
  }
}

platform::runtime::StartAhead readyServerAccessAhead(ReadAhead what) {
  std::vector<std::function<void()>> steps{http::initialiseLibrary};
  if (what == ReadAhead::serverListToo)
    steps.emplace_back([] { InstanceStorage().sharedInstances(); });
  return platform::runtime::StartAhead(std::move(steps));
}

}  // namespace quib::server
