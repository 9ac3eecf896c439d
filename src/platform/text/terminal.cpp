/*
 * Filters control characters in one pass over the shared UTF-8 walk. terminalText and
 * withoutControls share one routine that puts "?" or nothing in place of a control, while
 * terminalJson escapes controls instead. All three turn each ill-formed byte run into U+FFFD.
 */
#include <cstdio>

#include "platform/text/text.hpp"
#include "platform/text/walk.hpp"

namespace quib::platform::text {
namespace {

bool isControl(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The text with each control character replaced by `replacement` and each
// ill-formed subpart by U+FFFD.
std::string withControlsAs(std::string_view text, std::string_view replacement) {
  std::string out;
  out.reserve(text.size());
  walk(text, [&](UChar32 c, std::string_view bytes) {
    if (c < 0) {
      out += kReplacement;
    } else if (isControl(c)) {
      out += replacement;
    } else {
      out += bytes;
    }
    return true;
  });
  return out;
}

}  // namespace

std::string terminalText(std::string_view text) {
  return withControlsAs(text, "?");
}

std::string withoutControls(std::string_view text) {
  return withControlsAs(text, "");
}

std::string terminalJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  walk(json, [&](UChar32 c, std::string_view bytes) {
    if (c < 0) {
      out += kReplacement;
    } else if (isControl(c) && c != '\n' && c != '\r' && c != '\t') {
      char escape[16];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
      out += escape;
    } else {
      out += bytes;
    }
    return true;
  });
  return out;
}

}  // namespace quib::platform::text
