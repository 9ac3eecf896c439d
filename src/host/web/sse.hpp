#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Server-sent events as the page's EventSource reads them.
namespace quib::host::web {

// One event: "event: NAME\n", one "data: " line per line of `data` (a line
// break inside the data is CR, LF or CRLF), an optional "id: N", and the
// blank line that ends it. Line breaks in the name are dropped, since they
// would end the field early.
std::string sseEvent(std::string_view name, std::string_view data,
                     std::optional<std::uint64_t> id = std::nullopt);

// A comment line, which keeps the connection warm and is ignored by readers.
std::string sseComment(std::string_view text);

// How long the page waits before it connects again after losing the stream.
std::string sseRetry(std::uint32_t milliseconds);

}  // namespace quib::host::web
