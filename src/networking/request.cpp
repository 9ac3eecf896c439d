#include "networking/request.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <cmath>
#include <limits>

#include "networking/parser.hpp"
#include "platform/http/session.hpp"
#include "platform/json/encoder.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/uuid.hpp"

namespace quib::networking {

namespace http = platform::http;
namespace reactive = platform::reactive;
using platform::runtime::Awaitable;

namespace {

constexpr std::string_view kCRLF = "\r\n";

// A CR or LF ends a part's header line, a double quote its quoted value.
void requireHeaderSafe(std::string_view text) {
  if (text.find_first_of(std::string_view("\r\n\"\0", 4)) != std::string_view::npos) {
    throw NetworkingError::unableToParseRequest();
  }
}

void setHeader(http::HeaderFields& fields, const std::string& name, const std::string& value) {
  for (auto& field : fields) {
    if (boost::algorithm::iequals(field.name, name)) {
      field = {name, value};
      return;
    }
  }
  fields.push_back({name, value});
}

bool parsesAsURL(std::string_view text) {
  return boost::urls::parse_uri(text).has_value();
}

}  // namespace

std::string_view rawValue(HTTPVerb verb) {
  switch (verb) {
    case HTTPVerb::get:
      return "GET";
    case HTTPVerb::put:
      return "PUT";
    case HTTPVerb::patch:
      return "PATCH";
    case HTTPVerb::post:
      return "POST";
    case HTTPVerb::delete_:
      return "DELETE";
  }
  return "GET";
}

std::optional<HTTPVerb> httpVerb(std::string_view text) {
  for (const auto verb :
       {HTTPVerb::get, HTTPVerb::put, HTTPVerb::patch, HTTPVerb::post, HTTPVerb::delete_}) {
    if (rawValue(verb) == text) return verb;
  }
  return std::nullopt;
}

std::string buildHttpBodyPart(const Parameters& params, std::string_view boundary) {
  std::string body;
  for (const auto& [key, value] : params) {
    requireHeaderSafe(key);
    body.append("--").append(boundary).append(kCRLF);
    body.append("Content-Disposition: form-data; name=\"").append(key).append("\"");
    body.append(kCRLF).append(kCRLF);
    body.append(value.description()).append(kCRLF);
  }
  return body;
}

std::string buildHttpBodyPart(const MultipartData& part, std::string_view boundary) {
  requireHeaderSafe(part.name);
  requireHeaderSafe(part.fileName);
  requireHeaderSafe(part.mimeType);
  std::string body;
  body.reserve(part.fileData.size() + part.name.size() + part.fileName.size() + 128);
  body.append("--").append(boundary).append(kCRLF);
  body.append("Content-Disposition: form-data; name=\"").append(part.name);
  body.append("\"; filename=\"").append(part.fileName).append("\"").append(kCRLF);
  body.append("Content-Type: ").append(part.mimeType).append(kCRLF).append(kCRLF);
  body.append(part.fileData).append(kCRLF);
  return body;
}

std::string makeMultipartBody(const Parameters& params, const std::vector<MultipartData>& files,
                              std::string_view boundary) {
  std::string body = buildHttpBodyPart(params, boundary);
  for (const auto& file : files) body += buildHttpBodyPart(file, boundary);
  body.append("--").append(boundary).append("--");
  return body;
}

std::shared_ptr<http::Session> sharedSession() {
  static const auto session = [] {
    http::Session::Options options;
    options.trust = http::CertificateTrust::trustOnFirstUse;
    // The layer's calls run on the main actor: driven there, a call is
    // answered without a hop to another thread and back.
    options.executor = platform::runtime::mainActor();
    return std::make_shared<http::Session>(options);
  }();
  return session;
}

std::string NetworkingRequest::makeQueryURL() const {
  return queryURL().first;
}

std::pair<std::string, bool> NetworkingRequest::queryURL() const {
  std::string text = baseURL + route;
  auto parsed = boost::urls::parse_uri(text);
  if (!parsed) return {std::move(text), false};
  boost::urls::url url(*parsed);
  // Items are encoded as form values are (blank as %20, "+", "&", "=" and the
  // brackets of list names escaped), so any server reads them back the same
  // and the URL stays valid query text.
  std::string query(url.encoded_query());
  auto append = [&query](std::string_view name, std::string_view value) {
    if (!query.empty()) query.push_back('&');
    query += formEncode(name);
    query.push_back('=');
    query += formEncode(value);
  };
  for (const auto& [key, value] : params) {
    if (value.isList()) {
      const std::string listKey = key + "[]";
      for (const auto& element : value.list()) append(listKey, element.description());
    }
    append(key, value.description());
  }
  // No items at all still sets an empty query: the URL ends in "?".
  url.set_encoded_query(query);
  return {std::string(url.buffer()), true};
}

http::Request NetworkingRequest::makeURLRequest() const {
  const bool get = isGetRequest();
  // A URL that does not parse is refused rather than sent somewhere else. One
  // built from a parsed URL with encoded items added is known to parse.
  auto [text, parses] = get ? queryURL() : std::pair{baseURL + route, false};
  if (!parses && !parsesAsURL(text)) throw NetworkingError::unableToParseRequest();

  http::Request request;
  request.url = std::move(text);
  request.timeout = std::chrono::seconds(60);
  const bool encodedBody = !get && !multipartData;
  if (encodedBody) {
    request.headerFields.push_back(
        {"Content-Type", parameterEncoding == NetworkParameterEncoding::json
                             ? "application/json"
                             : "application/x-www-form-urlencoded"});
  }
  request.method = std::string(rawValue(httpVerb));
  for (const auto& [name, value] : headers) setHeader(request.headerFields, name, value);
  if (timeout) {
    // NaN, zero or less is no time-out at all; a huge one is capped so the
    // conversion to milliseconds stays in range.
    constexpr double kLongest = 1e9;
    if (!(*timeout > 0)) throw NetworkingError::unableToParseRequest();
    request.timeout = std::chrono::milliseconds(
        static_cast<std::int64_t>(std::ceil(std::min(*timeout, kLongest) * 1000.0)));
  }
  if (encodedBody) {
    if (parameterEncoding == NetworkParameterEncoding::json) {
      try {
        request.body = makeJSONBody(params);
      } catch (const platform::json::EncodingError&) {
        throw NetworkingError::unableToParseRequest();
      }
    } else {
      request.body = makeFormBody();
    }
  }
  if (multipartData) {
    const std::string boundary = "Boundary-" + platform::Uuid::random().uuidString();
    setHeader(request.headerFields, "Content-Type", "multipart/form-data; boundary=" + boundary);
    request.body = makeMultipartBody(params, *multipartData, boundary);
  }
  return request;
}

std::string NetworkingRequest::checkResponse(http::Response response, std::string_view url) const {
  logger->logResponse(response.statusCode, url, response.body);
  if (response.statusCode < 200 || response.statusCode > 299) {
    NetworkingError error = NetworkingError::withErrorCode(response.statusCode);
    try {
      error.setJsonPayload(readJSON(response.body));
    } catch (const std::exception&) {
      // Not JSON: the error goes without a payload.
    }
    throw error;
  }
  return std::move(response.body);
}

std::shared_ptr<http::Session> NetworkingRequest::transport() const {
  return session ? session : sharedSession();
}

Awaitable<std::string> NetworkingRequest::perform(std::shared_ptr<const http::Request> request) {
  const auto keepAlive = shared_from_this();
  http::Response response;
  try {
    // The session takes its own copy: the prepared request stays whole for the
    // next subscription.
    response = co_await transport()->send(*request);
  } catch (...) {
    throw NetworkingError::from(std::current_exception());
  }
  co_return checkResponse(std::move(response), request->url);
}

reactive::Publisher<std::string> NetworkingRequest::publisher() {
  std::shared_ptr<const http::Request> request;
  try {
    request = std::make_shared<const http::Request>(makeURLRequest());
  } catch (...) {
    return reactive::Publisher<std::string>::failure(std::current_exception());
  }
  logger->logRequest(*request);
  return reactive::Publisher<std::string>::task(
      [self = shared_from_this(), request]() { return self->perform(request); });
}

reactive::Publisher<UploadEvent> NetworkingRequest::uploadPublisher() {
  std::shared_ptr<http::Request> request;
  try {
    request = std::make_shared<http::Request>(makeURLRequest());
  } catch (...) {
    return reactive::Publisher<UploadEvent>::failure(std::current_exception());
  }
  logger->logRequest(*request);
  // The request watches its own upload; a weak reference, so the transfer
  // does not keep it alive past its stream.
  request->uploadProgress.report = [weak = weak_from_this()](std::uint64_t sent,
                                                             std::uint64_t total) {
    if (auto self = weak.lock()) self->didSendBodyData(sent, total);
  };
  auto transfer = reactive::Publisher<std::string>::task(
      [self = shared_from_this(), request = std::shared_ptr<const http::Request>(request)]() {
        return self->perform(request);
      });
  return reactive::Publisher<UploadEvent>(
      [self = shared_from_this(), transfer](reactive::Emitter<UploadEvent> out) {
        auto progress = self->progressPublisher.publisher().sink([out](Progress p) {
          out.send({std::nullopt, p});
        });
        auto answer = transfer.subscribe({
            [out](std::string body) {
              out.send({std::move(body), Progress{}});
            },
            // The answer is the last thing an upload has to say.
            [out] { out.finish(); },
            [out](std::exception_ptr e) { out.fail(std::move(e)); },
        });
        return std::function<void()>([progress, answer] {
          answer.cancel();
          progress.cancel();
        });
      });
}

void NetworkingRequest::didSendBodyData(std::uint64_t totalBytesSent,
                                        std::uint64_t totalBytesExpectedToSend) {
  progressPublisher.send(Progress{totalBytesExpectedToSend, totalBytesSent});
}

}  // namespace quib::networking
