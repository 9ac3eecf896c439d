/*
 * Declares the networking layer's error type and the list of statuses it can carry, each a name
 * paired with a raw integer code. The X-macro list is the single source: expanded here it becomes
 * the Status enum, and expanded in the implementation it becomes the name table, so one new entry
 * adds both. Raw values cover HTTP codes, the layer's own codes (-1, 0, 1, 2) and negative URL
 * error codes. Free functions look a status up by raw value, name it, list every status and make a
 * name readable.
 */
#pragma once

#include <array>
#include <boost/json/value.hpp>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.hpp"

namespace quib::networking {

// The statuses in declaration order: HTTP statuses by code (451 before 444),
// then the URL error codes downwards. Names are kept as callers spell them,
// doubled letters included.
#define QUIB_NETWORKING_STATUSES(X)                      \
  X(unknown, -1)                                         \
  X(networkUnreachable, 0)                               \
  X(unableToParseResponse, 1)                            \
  X(unableToParseRequest, 2)                             \
  X(continueError, 100)                                  \
  X(switchingProtocols, 101)                             \
  X(processing, 102)                                     \
  X(ok, 200)                                             \
  X(created, 201)                                        \
  X(accepted, 202)                                       \
  X(nonAuthoritativeInformation, 203)                    \
  X(noContent, 204)                                      \
  X(resetContent, 205)                                   \
  X(partialContent, 206)                                 \
  X(multiStatus, 207)                                    \
  X(alreadyReported, 208)                                \
  X(IMUsed, 226)                                         \
  X(multipleChoices, 300)                                \
  X(movedPermanently, 301)                               \
  X(found, 302)                                          \
  X(seeOther, 303)                                       \
  X(notModified, 304)                                    \
  X(useProxy, 305)                                       \
  X(switchProxy, 306)                                    \
  X(temporaryRedirect, 307)                              \
  X(permanentRedirect, 308)                              \
  X(badRequest, 400)                                     \
  X(unauthorized, 401)                                   \
  X(paymentRequired, 402)                                \
  X(forbidden, 403)                                      \
  X(notFound, 404)                                       \
  X(methodNotAllowed, 405)                               \
  X(notAcceptable, 406)                                  \
  X(proxyAuthenticationRequired, 407)                    \
  X(requestTimeout, 408)                                 \
  X(conflict, 409)                                       \
  X(gone, 410)                                           \
  X(lengthRequired, 411)                                 \
  X(preconditionFailed, 412)                             \
  X(payloadTooLarge, 413)                                \
  X(uriTooLong, 414)                                     \
  X(unsupportedMediaType, 415)                           \
  X(rangeNotSatisfiable, 416)                            \
  X(expectationFailed, 417)                              \
  X(teapot, 418)                                         \
  X(misdirectedRequest, 421)                             \
  X(unprocessableEntity, 422)                            \
  X(locked, 423)                                         \
  X(failedDependency, 424)                               \
  X(upgradeRequired, 426)                                \
  X(preconditionRequired, 428)                           \
  X(tooManyRequests, 429)                                \
  X(requestHeaderFieldsTooLarge, 431)                    \
  X(unavailableForLegalReasons, 451)                     \
  X(noResponse, 444)                                     \
  X(sslCertificateError, 495)                            \
  X(sslCertificateRequired, 496)                         \
  X(httpRequestSentToHTTPSPort, 497)                     \
  X(clientClosedRequest, 499)                            \
  X(internalServerError, 500)                            \
  X(notImplemented, 501)                                 \
  X(badGateway, 502)                                     \
  X(serviceUnavailable, 503)                             \
  X(gatewayTimeout, 504)                                 \
  X(httpVersionNotSupported, 505)                        \
  X(variantAlsoNegotiates, 506)                          \
  X(insufficientStorage, 507)                            \
  X(loopDetected, 508)                                   \
  X(notExtended, 510)                                    \
  X(networkAuthenticationRequired, 511)                  \
  X(cancelled, -999)                                     \
  X(badURL, -1000)                                       \
  X(timedOut, -1001)                                     \
  X(unsupportedURL, -1002)                               \
  X(cannotFindHost, -1003)                               \
  X(cannotConnectToHost, -1004)                          \
  X(networkConnectionLost, -1005)                        \
  X(dnsLookupFailed, -1006)                              \
  X(httpTooManyRedirects, -1007)                         \
  X(resourceUnavailable, -1008)                          \
  X(notConnectedToInternet, -1009)                       \
  X(redirectToNonExistentLocation, -1010)                \
  X(badServerResponse, -1011)                            \
  X(userCancelledAuthentication, -1012)                  \
  X(userAuthenticationRequired, -1013)                   \
  X(zeroByteResource, -1014)                             \
  X(cannotDecodeRawData, -1015)                          \
  X(cannotDecodeContentData, -1016)                      \
  X(cannotParseResponse, -1017)                          \
  X(appTransportSecurityRequiresSecureConnection, -1022) \
  X(fileDoesNotExist, -1100)                             \
  X(fileIsDirectory, -1101)                              \
  X(noPermissionsToReadFile, -1102)                      \
  X(dataLengthExceedsMaximum, -1103)                     \
  X(secureConnectionFailed, -1200)                       \
  X(serverCertificateHasBadDate, -1201)                  \
  X(serverCertificateUntrusted, -1202)                   \
  X(serverCertificateHasUnknownRoot, -1203)              \
  X(serverCertificateNotYetValid, -1204)                 \
  X(clientCertificateRejected, -1205)                    \
  X(CclientCertificateRequired, -1206)                   \
  X(cannotLoadFromNetwork, -2000)                        \
  X(cannotCreateFile, -3000)                             \
  X(cannotOpenFile, -3001)                               \
  X(cannotCloseFile, -3002)                              \
  X(cannotWriteToFile, -3003)                            \
  X(CcannotRemoveFile, -3004)                            \
  X(cannotMoveFile, -3005)                               \
  X(downloadDecodingFailedMidStream, -3006)              \
  X(downloadDecodingFailedToComplete, -3007)

// A failure of the networking layer: what went wrong, and the error answer's
// body when it was JSON.
class NetworkingError : public Error {
 public:
// Each list entry becomes an enumerator whose value is its raw code, so static_cast<int>(status)
// yields that code; for example, notFound is 404 and timedOut is -1001.
#define QUIB_STATUS_CASE(name, value) name = value,
  // The enum is nested in the error class, and NetworkingStatus below is only an alias for it. Raw
  // values do not rise in declaration order (451 comes before 444, and the negative codes follow
  // the HTTP ones), so compare statuses by value, never by position.
  enum class Status : int { QUIB_NETWORKING_STATUSES(QUIB_STATUS_CASE) };
#undef QUIB_STATUS_CASE

  // The base Error receives the status's declared name as its message, and the JSON payload
  // defaults to none.
  explicit NetworkingError(Status status, std::optional<boost::json::value> jsonPayload = {});

  // The status whose raw value is `code` (an HTTP status), else `unknown`.
  static NetworkingError withErrorCode(int code);
  // Any failure as a NetworkingError: one is taken over whole, a transfer
  // error gives the status of its URL error code, anything else `unknown`.
  static NetworkingError from(std::exception_ptr error);
  // Gives back a copy of an exception that already is a NetworkingError. A platform transfer error
  // goes through withErrorCode with its own code, and anything else becomes unknown.
  static NetworkingError from(const std::exception& error);

  // These shorthands cover failures raised by the layer itself; none of them carries a payload.
  static NetworkingError unableToParseRequest() {
    return NetworkingError(Status::unableToParseRequest);
  }
  static NetworkingError unableToParseResponse() {
    return NetworkingError(Status::unableToParseResponse);
  }
  static NetworkingError unknownError() {
    return NetworkingError(Status::unknown);
  }

  Status status() const {
    return status_;
  }
  // The returned reference points into this error, so setJsonPayload or the error's destruction
  // leaves it dangling.
  const std::optional<boost::json::value>& jsonPayload() const {
    return jsonPayload_;
  }
  // Replaces any payload held before; passing std::nullopt clears it.
  void setJsonPayload(std::optional<boost::json::value> payload) {
    jsonPayload_ = std::move(payload);
  }

  // Gives the raw value of the status, for example 404 for notFound, -1 for unknown and -1001 for
  // timedOut.
  int code() const {
    return static_cast<int>(status_);
  }
  // The status's name as declared ("notFound").
  std::string errorDescription() const;
  // The name made readable ("Not Found").
  std::string description() const;
  // Callers that show this text see the declared name ("notFound"), not the readable form from
  // description().
  std::string localizedDescription() const override {
    return errorDescription();
  }

 private:
  // Fixed at construction; only the payload can change afterwards.
  Status status_;
  std::optional<boost::json::value> jsonPayload_;
};

using NetworkingStatus = NetworkingError::Status;

// Must equal the number of entries in the status list. The implementation's static_assert checks
// this, so adding or removing a status means changing this count too, or the build fails.
inline constexpr std::size_t kNetworkingStatusCount = 110;
// Every status, in declaration order.
const std::array<NetworkingStatus, kNetworkingStatusCount>& allNetworkingStatuses();
// Gives nothing for a raw value that no status has, such as 299 or -5. withErrorCode turns that
// case into unknown.
std::optional<NetworkingStatus> networkingStatus(int rawValue);
// Gives the declared name. A value cast from an integer that matches no entry reads "unknown".
std::string_view statusName(NetworkingStatus status);
// Splits a camel-case name into capitalised words: "httpRequestSentToHTTPSPort"
// reads "Http Request Sent To Https Port".
std::string readableName(std::string_view name);

}  // namespace quib::networking
