/*
 * Holds the fixed, human-readable message for each URL error code that a TransferError carries.
 * errorFor in transfer.cpp uses describe for every failure except a pin refusal, which gets its
 * own refusal message.
 */
#include "platform/http/transfer_error.hpp"

namespace quib::platform::http {

// Any code without a case of its own, url_error::unknown included, falls to the default message;
// describe(-1) and describe(42) both give the unknown-error text.
std::string TransferError::describe(int code) {
  switch (code) {
    case url_error::cancelled:
      return "The request was cancelled.";
    case url_error::badURL:
      // Not only a bad URL: configure also throws this code for a method or header field that is
      // not a valid token or value.
      return "The request could not be formed: its URL, method or a header field is not valid.";
    case url_error::timedOut:
      return "The request timed out.";
    case url_error::unsupportedURL:
      return "The URL's scheme is not supported.";
    case url_error::cannotFindHost:
      return "A server with the specified hostname could not be found.";
    case url_error::cannotConnectToHost:
      return "Could not connect to the server.";
    case url_error::networkConnectionLost:
      return "The network connection was lost.";
    case url_error::httpTooManyRedirects:
      return "There were too many redirects.";
    case url_error::badServerResponse:
      return "The server's response could not be understood.";
    case url_error::cannotDecodeContentData:
      return "The server's response could not be decoded.";
    // Reached both when curl reports a file size over its limit and when onBody or an announced
    // Content-Length goes past maxResponseBytes.
    case url_error::dataLengthExceedsMaximum:
      return "The server's response is larger than allowed.";
    case url_error::secureConnectionFailed:
      return "A TLS error caused the secure connection to fail.";
    case url_error::serverCertificateHasBadDate:
      return "The server's certificate has expired.";
    case url_error::serverCertificateUntrusted:
      return "The server's certificate is not trusted.";
    case url_error::serverCertificateNotYetValid:
      return "The server's certificate is not yet valid.";
    case url_error::clientCertificateRejected:
      return "The client certificate was rejected.";
    default:
      return "An unknown error occurred.";
  }
}

}  // namespace quib::platform::http
