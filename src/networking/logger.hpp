#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/http/request.hpp"

namespace quib::networking {

enum class NetworkingLogLevel { off, info, debug };

// A compact trace of the layer's requests and responses on standard output
// (through the platform's debug print, one line per call). Shared by
// reference: every holder of one logger sees the level set through any of them.
class NetworkingLogger {
 public:
  NetworkingLogLevel logLevels() const { return level_.load(std::memory_order_relaxed); }
  void setLogLevels(NetworkingLogLevel level) { level_.store(level, std::memory_order_relaxed); }

  // "METHOD 'URL'", each header field as "  Name : value", and the body as
  // "  HttpBody : text" when it is UTF-8. Credentials are never printed.
  void logRequest(const platform::http::Request& request) const;
  // "STATUS 'URL'" (none without a status or a URL); at debug also the body,
  // invalid UTF-8 shown as U+FFFD.
  void logResponse(int statusCode, std::string_view url, std::string_view body) const;

 private:
  std::atomic<NetworkingLogLevel> level_{NetworkingLogLevel::off};
};

// What the trace prints in place of a credential.
inline constexpr std::string_view kRedacted = "<redacted>";

// Whether a header field carries a credential whose value must not be shown.
bool isCredentialHeader(std::string_view name);
// The URL with any user information replaced by the redaction mark.
std::string redactedURL(std::string_view url);

// The most of a body the trace shows, in bytes; the rest is left out with a
// mark that says how much.
inline constexpr std::size_t kLoggedBodyLimit = std::size_t{16} << 10;

// A body as one safe line of the trace: control characters (line breaks and
// escape sequences included) written as escapes, ill-formed UTF-8 as U+FFFD,
// and cut after kLoggedBodyLimit bytes with " [N more bytes]".
std::string traceText(std::string_view body);

}  // namespace quib::networking
