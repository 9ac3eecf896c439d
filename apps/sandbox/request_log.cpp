/*
 * Keeps a bounded, oldest-first record of API requests and turns it into JSON for the control
 * endpoint; also holds the case-insensitive header lookup of HttpRequest.
 */
#include "sandbox/request_log.hpp"

#include <boost/json/object.hpp>

#include "platform/text/text.hpp"

namespace quib::sandbox {

namespace json = boost::json;

namespace {

// ASCII-only case folding: only A to Z are lowered, and other bytes compare as they are.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string_view> HttpRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (equalsIgnoringCase(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::string validUtf8(std::string_view bytes) {
  return platform::text::validUtf8(bytes);
}

void RequestLog::record(std::string path, HttpRequest request) {
  // A capacity of 0 turns recording off.
  if (capacity_ == 0) return;
  if (entries_.size() == capacity_) entries_.pop_front();
  entries_.push_back({std::move(path), std::move(request)});
}

json::array RequestLog::toJson(std::optional<std::string_view> path) const {
  json::array out;
  for (const RecordedRequest& entry : entries_) {
    // The filter compares the API path exactly, without the leading slash used in URLs.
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
