#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "networking/logger.hpp"
#include "networking/networking_error.hpp"
#include "networking/parameters.hpp"
#include "platform/http/request.hpp"
#include "platform/reactive/publisher.hpp"

namespace quib::platform::http {
class Session;
}

namespace quib::networking {

enum class HTTPVerb { get, put, patch, post, delete_ };

// The method text sent on the wire ("GET", ...).
std::string_view rawValue(HTTPVerb verb);
// Exactly the five method texts; anything else gives nothing.
std::optional<HTTPVerb> httpVerb(std::string_view rawValue);

enum class NetworkParameterEncoding { urlEncoded, json };

// Header fields by name, walked in the map's own order.
using Headers = std::map<std::string, std::string>;

// One file part of a multipart body.
struct MultipartData {
  MultipartData(std::string name, std::string fileData, std::string fileName, std::string mimeType)
      : name(std::move(name)),
        fileData(std::move(fileData)),
        fileName(std::move(fileName)),
        mimeType(std::move(mimeType)) {}

  std::string name;
  std::string fileData;  // sent unchanged
  std::string fileName;
  std::string mimeType;

  bool operator==(const MultipartData&) const = default;
};

// The section(s) a value contributes to a multipart body with `boundary`: one
// per parameter, one for a file. A name, file name or type that holds a CR, an
// LF or a double quote would end its header early and forge another, so it is
// refused with NetworkingError unableToParseRequest.
std::string buildHttpBodyPart(const Parameters& params, std::string_view boundary);
std::string buildHttpBodyPart(const MultipartData& part, std::string_view boundary);

template <class T>
concept HttpBodyConvertible = requires(const T& value, std::string_view boundary) {
  { buildHttpBodyPart(value, boundary) } -> std::same_as<std::string>;
};

// The parameters' sections, then each file's, then the closing delimiter
// "--boundary--" with no line break after it.
std::string makeMultipartBody(const Parameters& params, const std::vector<MultipartData>& files,
                              std::string_view boundary);

// How far an upload has gone, in bytes.
struct Progress {
  std::uint64_t totalUnitCount = 0;
  std::uint64_t completedUnitCount = 0;
  bool operator==(const Progress&) const = default;
};

// What an upload stream sends: (nothing, progress) while the body goes out,
// then (body, zero progress) for the answer.
using UploadEvent = std::pair<std::optional<std::string>, Progress>;

// The HTTP session the layer's transfers go through unless told otherwise:
// one per process, so connections are reused, with the platform's trust
// (normal verification, else the certificate pinned on first contact),
// driven on the main actor where the layer's calls run.
std::shared_ptr<platform::http::Session> sharedSession();

// One HTTP exchange. Made for one call and shared with the stream it builds,
// which keeps it alive; set the fields before asking for the stream.
class NetworkingRequest : public std::enable_shared_from_this<NetworkingRequest> {
 public:
  static std::shared_ptr<NetworkingRequest> make() {
    return std::shared_ptr<NetworkingRequest>(new NetworkingRequest());
  }

  NetworkParameterEncoding parameterEncoding = NetworkParameterEncoding::urlEncoded;
  std::string baseURL;
  std::string route;  // appended to baseURL as it is
  HTTPVerb httpVerb = HTTPVerb::get;
  Parameters params;
  Headers headers;
  std::optional<std::vector<MultipartData>> multipartData;
  std::shared_ptr<NetworkingLogger> logger = std::make_shared<NetworkingLogger>();
  std::optional<double> timeout;  // seconds; the platform's 60 when absent
  // Upload progress, pushed by hand; never completed.
  platform::reactive::Subject<Progress> progressPublisher;
  std::shared_ptr<platform::http::Session> session;  // sharedSession() when null

  bool isGetRequest() const { return rawValue(httpVerb) == "GET"; }

  // The platform request. Throws NetworkingError unableToParseRequest when the
  // URL does not parse, the parameters cannot be written, a multipart header
  // would be forged, or the timeout is not a positive number.
  platform::http::Request makeURLRequest() const;
  // baseURL + route with the parameters appended as query items (a list gives
  // one "key[]" item per element, then "key" with the whole list).
  std::string makeQueryURL() const;
  std::string makeFormBody() const { return networking::makeFormBody(params); }

  // Logs the answer, then passes the body on for a 2xx status; any other fails
  // with the status's NetworkingError, carrying the body when it is JSON.
  std::string checkResponse(platform::http::Response response, std::string_view url) const;

  // The body of the answer, once. Logged at once; sent when subscribed to.
  platform::reactive::Publisher<std::string> publisher();
  // Progress while the body goes out, then the answer; finishes after it.
  platform::reactive::Publisher<UploadEvent> uploadPublisher();

  // Pushes the upload's progress into progressPublisher.
  void didSendBodyData(std::uint64_t totalBytesSent, std::uint64_t totalBytesExpectedToSend);

 private:
  NetworkingRequest() = default;
  // makeQueryURL(), and whether the result is known to parse as a URL.
  std::pair<std::string, bool> queryURL() const;
  platform::runtime::Awaitable<std::string> perform(
      std::shared_ptr<const platform::http::Request> request);
  std::shared_ptr<platform::http::Session> transport() const;
};

}  // namespace quib::networking
