/*
 * Builds requests from the client's shared settings and sends every multipart upload through one
 * helper. makeRequest copies the base URL, headers, parameter encoding, session and the client
 * logger's current levels into a fresh request, which is returned without being started. The
 * upload overloads attach the file list to such a request and return its upload stream in place of
 * the plain byte stream.
 */
#include "networking/client.hpp"

namespace quib::networking {

std::shared_ptr<NetworkingRequest> NetworkingClient::makeRequest(HTTPVerb verb, std::string route,
                                                                 Parameters params) const {
  auto request = NetworkingRequest::make();
  request->baseURL = baseURL;
  // The levels are read now, so a later setLogLevels on the client is not seen by a request
  // already made here.
  request->logger->setLogLevels(logLevels());
  request->headers = headers;
  request->httpVerb = verb;
  request->route = std::move(route);
  request->params = std::move(params);
  request->parameterEncoding = parameterEncoding;
  // Only a set timeout overrides; otherwise the request keeps whatever timeout it was made with.
  if (timeout) request->timeout = timeout;
  request->session = session;
  return request;
}

Stream<UploadEvent> NetworkingClient::upload(HTTPVerb verb, std::string route, Parameters params,
                                             std::vector<MultipartData> files) const {
  auto request = makeRequest(verb, std::move(route), std::move(params));
  // Files are attached after the shared settings, and uploadPublisher() is used in place of
  // publisher().
  request->multipartData = std::move(files);
  return request->uploadPublisher();
}

Stream<UploadEvent> NetworkingClient::post(std::string route, Parameters params,
                                           MultipartData file) const {
  // A single file becomes a one-element vector, so every single-file and multi-file overload ends
  // in the same upload().
  return upload(HTTPVerb::post, std::move(route), std::move(params), {std::move(file)});
}
Stream<UploadEvent> NetworkingClient::post(std::string route, Parameters params,
                                           std::vector<MultipartData> files) const {
  return upload(HTTPVerb::post, std::move(route), std::move(params), std::move(files));
}
Stream<UploadEvent> NetworkingClient::put(std::string route, Parameters params,
                                          MultipartData file) const {
  return upload(HTTPVerb::put, std::move(route), std::move(params), {std::move(file)});
}
Stream<UploadEvent> NetworkingClient::put(std::string route, Parameters params,
                                          std::vector<MultipartData> files) const {
  return upload(HTTPVerb::put, std::move(route), std::move(params), std::move(files));
}
Stream<UploadEvent> NetworkingClient::patch(std::string route, Parameters params,
                                            MultipartData file) const {
  return upload(HTTPVerb::patch, std::move(route), std::move(params), {std::move(file)});
}
Stream<UploadEvent> NetworkingClient::patch(std::string route, Parameters params,
                                            std::vector<MultipartData> files) const {
  return upload(HTTPVerb::patch, std::move(route), std::move(params), std::move(files));
}

}  // namespace quib::networking
