/*
 * Writes traces of requests and responses to debug output while hiding credentials: the values of
 * credential headers, the user information of URLs, and over-long bodies. Bodies are cut to
 * kLoggedBodyLimit bytes on a character boundary, and control characters are escaped. Both log
 * methods print nothing when the level is off. A request body is traced at any other level, but a
 * response body only at debug.
 */
#include "networking/logger.hpp"

#include <algorithm>
#include <boost/algorithm/string/predicate.hpp>
#include <cstdio>

#include "platform/log.hpp"
#include "platform/text/text.hpp"

namespace quib::networking {

bool isCredentialHeader(std::string_view name) {
  using boost::algorithm::iequals;
  // HTTP header names are case-insensitive, so "cookie" is matched as well as "Cookie".
  return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") ||
         iequals(name, "Cookie") || iequals(name, "Set-Cookie");
}

std::string redactedURL(std::string_view url) {
  // Read by hand rather than parsed, so that a URL too broken to parse still
  // loses its password: user information is what stands before the last "@"
  // of the authority.
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  const auto authorityStart = schemeEnd + 3;
  // The authority ends at the first "/", "?" or "#", so an "@" in the path or query is not taken
  // for user information.
  auto authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  const auto at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authorityStart));
  out += kRedacted;
  out += url.substr(authorityStart + at);
  return out;
}

std::string traceText(std::string_view body) {
  // Cut before the first byte of a character, so that one straddling the
  // limit is left out whole.
  std::size_t cut = std::min(body.size(), kLoggedBodyLimit);
  const auto continues = [&](std::size_t at) {
    return (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80;
  };
  // A UTF-8 character is at most four bytes, so up to three continuation bytes are stepped back
  // over. Example: a three-byte character at bytes 99 to 101 with a cut at 100 moves the cut to
  // 99.
  for (int back = 0; back < 3 && cut > 0 && cut < body.size() && continues(cut); ++back) --cut;
  const std::string shown = platform::text::validUtf8(body.substr(0, cut));
  std::string out;
  out.reserve(shown.size() + 32);
  for (std::size_t at = 0; at < shown.size();) {
    // Well-formed throughout once repaired.
    const auto point = platform::text::decodeAt(shown, at);
    // When nothing decodes, a step of one byte still keeps the loop moving forward.
    const std::size_t length = point ? point->length : 1;
    const char32_t c = point ? point->value : U'\uFFFD';
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // C0, DEL and C1: each can steer a terminal.
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u{%X}", static_cast<unsigned>(c));
      out += escape;
    } else {
      out.append(shown, at, length);
    }
    at += length;
  }
  // Example: a cut at 1000 in a 1500-byte body appends " [500 more bytes]".
  if (cut < body.size()) out += " [" + std::to_string(body.size() - cut) + " more bytes]";
  return out;
}

void NetworkingLogger::logRequest(const platform::http::Request& request) const {
  if (logLevels() == NetworkingLogLevel::off) return;
  // Without a method or URL nothing is printed, headers included.
  if (request.method.empty() || request.url.empty()) return;
  platform::log::debugPrint(request.method + " '" + redactedURL(request.url) + "'");
  for (const auto& field : request.headerFields) {
    // The header name stays and only its value is hidden.
    const std::string_view value = isCredentialHeader(field.name) ? kRedacted : field.value;
    platform::log::debugPrint("  " + field.name + " : " + std::string(value));
  }
  if (!request.body.empty() && platform::text::isValidUtf8(request.body)) {
    platform::log::debugPrint("  HttpBody : " + traceText(request.body));
  }
}

void NetworkingLogger::logResponse(int statusCode, std::string_view url,
                                   std::string_view body) const {
  const auto level = logLevels();
  if (level == NetworkingLogLevel::off) return;
  // The status line needs a positive code and a URL, but the body below is printed at debug level
  // either way.
  if (statusCode > 0 && !url.empty()) {
    platform::log::debugPrint(std::to_string(statusCode) + " '" + redactedURL(url) + "'");
  }
  if (level == NetworkingLogLevel::debug) platform::log::debugPrint(traceText(body));
}

}  // namespace quib::networking
