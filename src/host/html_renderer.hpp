#pragma once

#include <string>

#include "platform/date.hpp"
#include "platform/view/node.hpp"

// A view tree as an HTML fragment, for the web face. Every text is escaped;
// symbols become icon names through host/symbols.hpp; a button carries its
// action and parameters as data attributes (the page posts them back to the
// host); timer texts carry their target date so the page can keep them live.
// Redacted content is replaced before it leaves the host, so a sample's
// numbers are never in the page.
namespace quib::host {

std::string renderHtml(const platform::view::Node& root, platform::Date now);

// &, <, >, " and ' as entities; bytes that are not UTF-8 as U+FFFD.
std::string htmlEscape(std::string_view text);

}  // namespace quib::host
