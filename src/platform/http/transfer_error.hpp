#pragma once

#include <string>

#include "platform/error.hpp"

namespace quib::platform::http {

// The platform's URL error codes, named as the networking layer's status
// catalogue names them.
namespace url_error {
inline constexpr int unknown = -1;
inline constexpr int cancelled = -999;
inline constexpr int badURL = -1000;
inline constexpr int timedOut = -1001;
inline constexpr int unsupportedURL = -1002;
inline constexpr int cannotFindHost = -1003;
inline constexpr int cannotConnectToHost = -1004;
inline constexpr int networkConnectionLost = -1005;
inline constexpr int httpTooManyRedirects = -1007;
inline constexpr int badServerResponse = -1011;
inline constexpr int cannotDecodeContentData = -1016;
inline constexpr int dataLengthExceedsMaximum = -1103;
inline constexpr int secureConnectionFailed = -1200;
inline constexpr int serverCertificateHasBadDate = -1201;
inline constexpr int serverCertificateUntrusted = -1202;
inline constexpr int serverCertificateNotYetValid = -1204;
inline constexpr int clientCertificateRejected = -1205;
}  // namespace url_error

// A transfer that produced no HTTP answer. The message is for people and never
// holds a credential, a header value or a query; `detail()` is the transport's
// own wording for diagnostics.
class TransferError : public Error {
 public:
  TransferError(int code, const std::string& message, std::string detail = {},
                std::string refusedCertificateOf = {})
      : Error(message),
        code_(code),
        detail_(std::move(detail)),
        refusedCertificateOf_(std::move(refusedCertificateOf)) {}

  int code() const { return code_; }
  const std::string& detail() const { return detail_; }
  // "host:port" when the server's certificate was refused by its pin (or for
  // want of a readable pin), which the user settles by forgetting the pin;
  // empty for every other failure.
  const std::string& refusedCertificateOf() const { return refusedCertificateOf_; }

  // The standard message of a code ("The request timed out.").
  static std::string describe(int code);

 private:
  int code_;
  std::string detail_;
  std::string refusedCertificateOf_;
};

}  // namespace quib::platform::http
