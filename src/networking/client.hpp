#pragma once

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "networking/logger.hpp"
#include "networking/networking_error.hpp"
#include "networking/parameters.hpp"
#include "networking/parser.hpp"
#include "networking/request.hpp"
#include "platform/reactive/publisher.hpp"

namespace quib::networking {

namespace detail {
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {
  using Element = T;
};
}  // namespace detail

// What a call of the client gives, chosen by the result type asked for:
// std::string the body, reactive::Empty nothing, boost::json::value the parsed
// body, a NetworkingJSONDecodable record one decoded record, and a vector of
// such records a list.
template <class R>
concept NetworkingResult =
    std::same_as<R, std::string> || std::same_as<R, platform::reactive::Empty> ||
    std::same_as<R, boost::json::value> ||
    (detail::IsVector<R>::value&& NetworkingJSONDecodable<typename detail::IsVector<R>::Element>) ||
    NetworkingJSONDecodable<R>;

template <class R>
using Stream = platform::reactive::Publisher<R>;

// Stack room for a parsed answer before its arena takes heap blocks.
inline constexpr std::size_t kDocumentScratchBytes = 16 << 10;

// The entry point: settings shared by every call to one server, and one call
// per verb and result shape. Copies share one logger.
class NetworkingClient {
 public:
  explicit NetworkingClient(std::string baseURL, std::optional<double> timeout = std::nullopt)
      : baseURL(std::move(baseURL)), timeout(timeout) {}

  std::optional<std::string> defaultCollectionParsingKeyPath;
  std::string baseURL;
  Headers headers;
  NetworkParameterEncoding parameterEncoding = NetworkParameterEncoding::urlEncoded;
  std::optional<double> timeout;  // seconds
  // The session the client's transfers go through; sharedSession() when null.
  std::shared_ptr<platform::http::Session> session;

  NetworkingLogLevel logLevels() const { return logger_->logLevels(); }
  void setLogLevels(NetworkingLogLevel level) const { logger_->setLogLevels(level); }

  // Requests made from the client's settings, not started.
  std::shared_ptr<NetworkingRequest> makeRequest(HTTPVerb verb, std::string route,
                                                 Parameters params) const;
  std::shared_ptr<NetworkingRequest> getRequest(std::string route, Parameters params = {}) const {
    return makeRequest(HTTPVerb::get, std::move(route), std::move(params));
  }
  std::shared_ptr<NetworkingRequest> postRequest(std::string route, Parameters params = {}) const {
    return makeRequest(HTTPVerb::post, std::move(route), std::move(params));
  }
  std::shared_ptr<NetworkingRequest> putRequest(std::string route, Parameters params = {}) const {
    return makeRequest(HTTPVerb::put, std::move(route), std::move(params));
  }
  std::shared_ptr<NetworkingRequest> patchRequest(std::string route, Parameters params = {}) const {
    return makeRequest(HTTPVerb::patch, std::move(route), std::move(params));
  }
  std::shared_ptr<NetworkingRequest> deleteRequest(std::string route,
                                                   Parameters params = {}) const {
    return makeRequest(HTTPVerb::delete_, std::move(route), std::move(params));
  }

  // The verbs. `keypath` picks the member a record or list is read from (a
  // list falls back to defaultCollectionParsingKeyPath); other shapes ignore it.
  template <NetworkingResult R = std::string>
  Stream<R> get(std::string route, Parameters params = {},
                std::optional<std::string> keypath = std::nullopt) const {
    return call<R>(HTTPVerb::get, std::move(route), std::move(params), std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> post(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const { return call<R>(HTTPVerb::post, std::move(route), std::move(params), std::move(keypath)); }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> put(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const { return call<R>(HTTPVerb::put, std::move(route), std::move(params), std::move(keypath)); }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> patch(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return call<R>(HTTPVerb::patch, std::move(route), std::move(params), std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> delete_(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return call<R>(HTTPVerb::delete_, std::move(route), std::move(params), std::move(keypath));
  }

  // Uploads: the parameters and the file(s) as a multipart body.
  Stream<UploadEvent> post(std::string route, Parameters params, MultipartData file) const;
  Stream<UploadEvent> post(std::string route, Parameters params,
                           std::vector<MultipartData> files) const;
  Stream<UploadEvent> put(std::string route, Parameters params, MultipartData file) const;
  Stream<UploadEvent> put(std::string route, Parameters params,
                          std::vector<MultipartData> files) const;
  Stream<UploadEvent> patch(std::string route, Parameters params, MultipartData file) const;
  Stream<UploadEvent> patch(std::string route, Parameters params,
                            std::vector<MultipartData> files) const;

 private:
  template <class R>
  Stream<R> call(HTTPVerb verb, std::string route, Parameters params,
                 std::optional<std::string> keypath) const {
    auto bytes = makeRequest(verb, std::move(route), std::move(params))->publisher();
    if constexpr (std::is_same_v<R, std::string>) {
      return bytes;
    } else if constexpr (std::is_same_v<R, platform::reactive::Empty>) {
      return bytes.map([](const std::string&) { return platform::reactive::Empty{}; });
    } else if constexpr (std::is_same_v<R, boost::json::value>) {
      return bytes.map([](const std::string& body) { return readJSON(body); });
    } else if constexpr (detail::IsVector<R>::value) {
      using T = typename detail::IsVector<R>::Element;
      auto key = keypath ? keypath : defaultCollectionParsingKeyPath;
      return bytes.map([key](const std::string& body) {
        // The document lives only until the records are built, in an arena
        // that starts on the stack: a typical answer needs no heap block.
        unsigned char scratch[kDocumentScratchBytes];
        boost::json::monotonic_resource arena(scratch, sizeof scratch);
        return NetworkingParser().toModels<T>(readJSON(body, &arena), key);
      });
    } else {
      return bytes.map([keypath](const std::string& body) {
        unsigned char scratch[kDocumentScratchBytes];
        boost::json::monotonic_resource arena(scratch, sizeof scratch);
        return NetworkingParser().toModel<R>(readJSON(body, &arena), keypath);
      });
    }
  }
  Stream<UploadEvent> upload(HTTPVerb verb, std::string route, Parameters params,
                             std::vector<MultipartData> files) const;

  std::shared_ptr<NetworkingLogger> logger_ = std::make_shared<NetworkingLogger>();
};

// For a type that owns a client: the client's calls (uploads aside) offered
// directly. The type gives `NetworkingClient network() const`; each call reads
// it once.
template <class Self>
class NetworkingService {
 public:
  template <NetworkingResult R = std::string>
  Stream<R> get(std::string route, Parameters params = {},
                std::optional<std::string> keypath = std::nullopt) const {
    return self().network().template get<R>(std::move(route), std::move(params),
                                            std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> post(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return self().network().template post<R>(std::move(route), std::move(params),
                                             std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> put(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return self().network().template put<R>(std::move(route), std::move(params),
                                            std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> patch(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return self().network().template patch<R>(std::move(route), std::move(params),
                                              std::move(keypath));
  }
  template <NetworkingResult R = std::string>
  requires(!detail::IsVector<R>::value) Stream<R> delete_(
      std::string route, Parameters params = {}, std::optional<std::string> keypath = std::nullopt)
  const {
    return self().network().template delete_<R>(std::move(route), std::move(params),
                                                std::move(keypath));
  }

 private:
  const Self& self() const { return static_cast<const Self&>(*this); }
};

}  // namespace quib::networking
