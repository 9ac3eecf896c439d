#include "platform/terminal_text.hpp"

#include <cstdio>

namespace quib::platform {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool isContinuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of the well-formed UTF-8 sequence at `i` (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF), or 0 with `bad` set to the
// length of the longest start of one (at least 1), which is replaced as one
// unit.
std::size_t sequenceAt(std::string_view text, std::size_t i, std::size_t& bad) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t n = 1;
  for (; n < length && i + n < text.size(); ++n) {
    const auto c = static_cast<unsigned char>(text[i + n]);
    if (n == 1 ? (c < low || c > high) : !isContinuation(c)) break;
  }
  if (n == length) return length;
  bad = n;
  return 0;
}

// Walks `text` by code point: `character(i, length)` for each well-formed
// one, U+FFFD for each ill-formed run.
template <class F>
std::string transform(std::string_view text, F&& character) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const auto length = sequenceAt(text, i, bad);
    if (length == 0) {
      out += kReplacement;
      i += bad;
      continue;
    }
    character(out, text.substr(i, length));
    i += length;
  }
  return out;
}

// The code point of a C0, DEL or C1 control, or -1.
int controlCode(std::string_view character) {
  const auto c = static_cast<unsigned char>(character[0]);
  if (character.size() == 1) return c < 0x20 || c == 0x7F ? c : -1;
  if (character.size() == 2 && c == 0xC2) {
    const auto second = static_cast<unsigned char>(character[1]);
    if (second <= 0x9F) return second;  // U+0080 to U+009F
  }
  return -1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    std::size_t bad = 0;
    const auto length = sequenceAt(text, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string terminalText(std::string_view text) {
  return transform(text, [](std::string& out, std::string_view character) {
    if (controlCode(character) >= 0) {
      out += '?';
    } else {
      out += character;
    }
  });
}

std::string terminalJson(std::string_view json) {
  return transform(json, [](std::string& out, std::string_view character) {
    const int code = controlCode(character);
    if (code < 0 || code == '\n' || code == '\r' || code == '\t') {
      out += character;
      return;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
    out += escape;
  });
}

}  // namespace quib::platform
