#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quib::platform::http {

// One header field as it goes on the wire. Requests keep their fields in the
// order given; a name may appear more than once.
struct HeaderField {
  std::string name;
  std::string value;
  bool operator==(const HeaderField&) const = default;
};
using HeaderFields = std::vector<HeaderField>;

// An HTTP token (RFC 9110 tchar), as a method or a field name must be. The
// session refuses a request that breaks it; servers are checked by it before
// they are stored.
inline bool isToken(std::string_view text) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  if (text.empty()) return false;
  for (const char c : text) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kSymbols.find(c) == std::string_view::npos) return false;
  }
  return true;
}

// A field value that cannot end its field early (and start a forged one).
inline bool isFieldValue(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// Told how much of a request's body has gone out: bytes sent so far and the
// body's size. Called on the session's thread, only when the count moves.
using UploadProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

// Who watches a request's upload. Not part of the request's value: two
// requests that send the same are equal whoever watches them.
struct UploadObserver {
  UploadProgress report;
  bool operator==(const UploadObserver&) const { return true; }
};

inline constexpr std::chrono::milliseconds kDefaultTimeout = std::chrono::seconds(60);

struct Request {
  Request() = default;
  explicit Request(std::string url, std::string method = "GET", HeaderFields headerFields = {},
                   std::string body = {})
      : url(std::move(url)),
        method(std::move(method)),
        headerFields(std::move(headerFields)),
        body(std::move(body)) {}

  std::string url;
  std::string method = "GET";
  HeaderFields headerFields;
  // Sent when not empty (HEAD never sends one). POST, PUT and PATCH always
  // carry a length, zero for an empty body.
  std::string body;
  // Whole-transfer limit, from the first byte out to the last byte in.
  // Zero or less means no limit.
  std::chrono::milliseconds timeout = kDefaultTimeout;
  // The largest answer body taken, in bytes; zero means the session's limit.
  // A larger announced length ends the transfer before the body comes, a
  // larger body as soon as it is passed (url_error::dataLengthExceedsMaximum).
  std::size_t maxResponseBytes = 0;
  UploadObserver uploadProgress;
  bool operator==(const Request&) const = default;
};

struct Response {
  int statusCode = 0;
  // The fields of the final answer (after redirects), in the server's order.
  HeaderFields headerFields;
  std::string body;
  bool operator==(const Response&) const = default;
};

// The value of the first field of that name, compared without regard to case.
std::optional<std::string> headerValue(const HeaderFields& fields, std::string_view name);

}  // namespace quib::platform::http
