#pragma once

// The terminal-safety functions under their first names, for callers that
// include this header; they live in the text unit.
#include "platform/text/text.hpp"

namespace quib::platform {

using text::isValidUtf8;
using text::terminalJson;
using text::terminalText;

}  // namespace quib::platform
