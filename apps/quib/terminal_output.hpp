#pragma once

#include <boost/json/fwd.hpp>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/json/encoder.hpp"

// How the commands print what came from servers and settings: people's text
// without control characters or broken UTF-8, measured in terminal columns
// (platform/text/text.hpp), JSON exact but with every control escaped.
namespace quib::cli {

// The text as a terminal may show it.
std::string shown(std::string_view text);

// shown() line by line: the line breaks stay, for messages of several lines.
std::string shownLines(std::string_view text);

// Terminal columns shown(text) takes: two for a wide character such as 家,
// none for a combining mark. Tables size their columns by it.
std::size_t columns(std::string_view text);

// shown(text), padded with blanks to `width` terminal columns; at least one
// blank follows, so that a long text never runs into the next column.
std::string cell(std::string_view text, std::size_t width);

// Whether a log at `path` would go nowhere: the null device, by any name or
// link that resolves to it. Lines that nobody reads are then not built at all.
bool isNullDevice(const std::string& path);

// The value as JSON text and a newline.
void printJson(std::ostream& out, const boost::json::value& value,
               const platform::json::WriteOptions& options = {});

}  // namespace quib::cli
