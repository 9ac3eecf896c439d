#include "sandbox/request_log.hpp"

#include <boost/json/object.hpp>

namespace quib::sandbox {

namespace json = boost::json;

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Length of the valid UTF-8 sequence at the start of `s`, 0 when it is invalid.
std::size_t validSequenceLength(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // overlong
    if (b0 == 0xED) hi = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;  // overlong
    if (b0 == 0xF4) hi = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoringCase(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string validUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t n = validSequenceLength(bytes);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(1);
    } else {
      out.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
    }
  }
  return out;
}

void RequestLog::record(std::string path, HttpRequest request) {
  if (capacity_ == 0) return;
  if (entries_.size() == capacity_) entries_.pop_front();
  entries_.push_back({std::move(path), std::move(request)});
}

json::array RequestLog::toJson(std::optional<std::string_view> path) const {
  json::array out;
  for (const RecordedRequest& entry : entries_) {
    if (path && entry.path != *path) continue;
    json::array headers;
    for (const auto& [name, value] : entry.request.headers)
      headers.push_back(json::array{json::string(validUtf8(name)), json::string(validUtf8(value))});
    json::object item;
    item["path"] = validUtf8(entry.path);
    item["method"] = validUtf8(entry.request.method);
    item["target"] = validUtf8(entry.request.target);
    item["headers"] = std::move(headers);
    item["body"] = validUtf8(entry.request.body);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace quib::sandbox
