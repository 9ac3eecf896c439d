/*
 * Formats server-sent event frames as text for the page's stream. sseEvent builds named events
 * with data, sseComment builds comments and sseRetry builds the reconnect delay. Each frame ends
 * with the blank line that closes it.
 */
#include "host/web/sse.hpp"

namespace quib::host::web {
namespace {

std::string oneLine(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::string sseEvent(std::string_view name, std::string_view data,
                     std::optional<std::uint64_t> id) {
  std::string out;
  const auto event = oneLine(name);
  if (!event.empty()) out += "event: " + event + "\n";
  if (id) out += "id: " + std::to_string(*id) + "\n";
  std::size_t start = 0;
  for (;;) {
    // Each CR, LF or CRLF starts a new data line, so "a\r\nb" gives "data: a" and "data: b". Empty
    // data still yields one empty data line.
    const auto brk = data.find_first_of("\r\n", start);
    out += "data: ";
    out += data.substr(start, brk == std::string_view::npos ? std::string_view::npos : brk - start);
    out += "\n";
    if (brk == std::string_view::npos) break;
    start = brk + 1;
    if (data[brk] == '\r' && start < data.size() && data[start] == '\n') ++start;
  }
  out += "\n";
  return out;
}

std::string sseComment(std::string_view text) {
  return ": " + oneLine(text) + "\n\n";
}

std::string sseRetry(std::uint32_t milliseconds) {
  return "retry: " + std::to_string(milliseconds) + "\n\n";
}

}  // namespace quib::host::web
