#include "networking/logger.hpp"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/locale/utf.hpp>
#include <cstdio>

#include "platform/log.hpp"

namespace quib::networking {

namespace {

namespace utf = boost::locale::utf;

// Walks the bytes with Boost.Locale's strict decoder; `onInvalid` gets each
// ill-formed stretch (one byte at a time), `onValid` each well-formed character.
template <class Valid, class Invalid>
void walkUTF8(std::string_view bytes, Valid onValid, Invalid onInvalid) {
  const char* p = bytes.data();
  const char* const end = p + bytes.size();
  while (p != end) {
    const char* start = p;
    const utf::code_point c = utf::utf_traits<char>::decode(p, end);
    if (c == utf::illegal || c == utf::incomplete) {
      p = start + 1;
      onInvalid();
    } else {
      onValid(std::string_view(start, static_cast<std::size_t>(p - start)));
    }
  }
}

}  // namespace

bool isCredentialHeader(std::string_view name) {
  using boost::algorithm::iequals;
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
  auto authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = url.size();
  const auto at = url.substr(authorityStart, authorityEnd - authorityStart).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  std::string out(url.substr(0, authorityStart));
  out += kRedacted;
  out += url.substr(authorityStart + at);
  return out;
}

bool isValidUTF8(std::string_view bytes) {
  bool valid = true;
  walkUTF8(
      bytes, [](std::string_view) {}, [&] { valid = false; });
  return valid;
}

std::string repairedUTF8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  walkUTF8(
      bytes, [&](std::string_view character) { out += character; }, [&] { out += "\xEF\xBF\xBD"; });
  return out;
}

std::string traceText(std::string_view body) {
  const std::size_t limit = std::min(body.size(), kLoggedBodyLimit);
  std::string out;
  out.reserve(limit + 32);
  const char* p = body.data();
  const char* const end = body.data() + body.size();
  while (p != end) {
    const char* start = p;
    const utf::code_point c = utf::utf_traits<char>::decode(p, end);
    // Only whole characters that end within the limit are shown.
    if (static_cast<std::size_t>(p - body.data()) > limit) {
      p = start;
      break;
    }
    if (c == utf::illegal || c == utf::incomplete) {
      p = start + 1;
      out += "\xEF\xBF\xBD";
    } else if (c == '\n') {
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
      out.append(start, p);
    }
  }
  if (p != end) {
    out += " [" + std::to_string(static_cast<std::size_t>(end - p)) + " more bytes]";
  }
  return out;
}

void NetworkingLogger::logRequest(const platform::http::Request& request) const {
  if (logLevels() == NetworkingLogLevel::off) return;
  if (request.method.empty() || request.url.empty()) return;
  platform::log::debugPrint(request.method + " '" + redactedURL(request.url) + "'");
  for (const auto& field : request.headerFields) {
    const std::string_view value = isCredentialHeader(field.name) ? kRedacted : field.value;
    platform::log::debugPrint("  " + field.name + " : " + std::string(value));
  }
  if (!request.body.empty() && isValidUTF8(request.body)) {
    platform::log::debugPrint("  HttpBody : " + traceText(request.body));
  }
}

void NetworkingLogger::logResponse(int statusCode, std::string_view url,
                                   std::string_view body) const {
  const auto level = logLevels();
  if (level == NetworkingLogLevel::off) return;
  if (statusCode > 0 && !url.empty()) {
    platform::log::debugPrint(std::to_string(statusCode) + " '" + redactedURL(url) + "'");
  }
  if (level == NetworkingLogLevel::debug) platform::log::debugPrint(traceText(body));
}

}  // namespace quib::networking
