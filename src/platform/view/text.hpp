#pragma once

#include <string>

#include "platform/date.hpp"
#include "platform/view/node.hpp"

// What a text node reads as, for renderers and tests.
namespace quib::platform::view {

// A localized text is looked up by key (the key itself when there is no
// translation) and its placeholders filled; verbatim text is returned as it
// is; a timer reads as timerString(date, now).
std::string resolvedText(const TextContent& content, Date now);

// The timer form: the distance between `target` and `now` as M:SS, or H:MM:SS
// from one hour, counting down before `target` and up after it. Whole seconds,
// rounded towards the target while counting down so 0:00 shows at the moment.
std::string timerString(Date target, Date now);

// The text a label or text node stands for (its title for a label); empty for
// other nodes.
std::string plainText(const Node& node, Date now);

}  // namespace quib::platform::view
