#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>

#include "platform/text/text.hpp"
#include "platform/text/walk.hpp"

namespace quib::platform::text {
namespace {

// ICU's break iterators index with 32-bit offsets: longer texts are taken in
// pieces of this size, cut between code points.
constexpr std::size_t kSegment = std::size_t{1} << 24;

struct BreakIteratorCloser {
  void operator()(UBreakIterator* it) const { ubrk_close(it); }
};

// Opening a break iterator loads its rules; each thread keeps one.
UBreakIterator* graphemeIterator() {
  thread_local const std::unique_ptr<UBreakIterator, BreakIteratorCloser> it = [] {
    UErrorCode status = U_ZERO_ERROR;
    UBreakIterator* opened = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
    if (U_FAILURE(status)) opened = nullptr;
    return std::unique_ptr<UBreakIterator, BreakIteratorCloser>(opened);
  }();
  return it.get();
}

std::size_t codePointColumns(UChar32 c) {
  if (c < 0) return 1;  // shown as U+FFFD
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return 0;
  // Hangul vowels and finals after the first jamo of a syllable.
  if ((c >= 0x1160 && c <= 0x11FF) || (c >= 0xD7B0 && c <= 0xD7FF)) return 0;
  switch (u_charType(c)) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_FORMAT_CHAR:
      return 0;
    default:
      break;
  }
  switch (u_getIntPropertyValue(c, UCHAR_EAST_ASIAN_WIDTH)) {
    case U_EA_WIDE:
    case U_EA_FULLWIDTH:
      return 2;
    default:
      break;
  }
  return u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ? 2 : 1;
}

// A grapheme cluster is as wide as its widest character; a variation
// selector asking for emoji presentation makes it two columns.
std::size_t clusterColumns(std::string_view cluster) {
  std::size_t width = 0;
  walk(cluster, [&](UChar32 c, std::string_view) {
    width = std::max(width, c == 0xFE0F ? std::size_t{2} : codePointColumns(c));
    return true;
  });
  return width;
}

bool isPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// Calls `piece(bytes, columns)` for each grapheme cluster of a text without
// escapes; stops early when it returns false.
template <class Piece>
bool forEachCluster(std::string_view text, Piece& piece) {
  if (isPrintableAscii(text)) {  // one column per byte: no ICU needed
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!piece(text.substr(i, 1), std::size_t{1})) return false;
    }
    return true;
  }
  UBreakIterator* it = graphemeIterator();
  while (!text.empty()) {
    std::size_t length = text.size();
    if (length > kSegment) {
      length = kSegment;
      while (length > 0 && U8_IS_TRAIL(static_cast<std::uint8_t>(text[length]))) --length;
      if (length == 0) length = kSegment;
    }
    const std::string_view segment = text.substr(0, length);
    text.remove_prefix(length);
    UErrorCode status = U_ZERO_ERROR;
    UText ut = UTEXT_INITIALIZER;
    utext_openUTF8(&ut, segment.data(), static_cast<int64_t>(segment.size()), &status);
    if (it) ubrk_setUText(it, &ut, &status);
    if (!it || U_FAILURE(status)) {
      // Without break rules, each code point stands alone.
      utext_close(&ut);
      bool go = true;
      walk(segment, [&](UChar32, std::string_view bytes) {
        return go = piece(bytes, clusterColumns(bytes));
      });
      if (!go) return false;
      continue;
    }
    bool go = true;
    for (int32_t start = ubrk_first(it), end = ubrk_next(it); go && end != UBRK_DONE;
         start = end, end = ubrk_next(it)) {
      const auto cluster =
          segment.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
      go = piece(cluster, clusterColumns(cluster));
    }
    utext_close(&ut);
    if (!go) return false;
  }
  return true;
}

// The clusters of `text` and its ANSI escapes (ESC up to the final letter),
// which take no columns.
template <class Piece>
void forEachPiece(std::string_view text, Piece&& piece) {
  while (!text.empty()) {
    const auto escape = text.find('\x1b');
    if (!forEachCluster(text.substr(0, escape), piece)) return;
    if (escape == std::string_view::npos) return;
    std::size_t end = escape + 1;
    while (end < text.size() && !std::isalpha(static_cast<unsigned char>(text[end]))) ++end;
    end = std::min(end + 1, text.size());
    if (!piece(text.substr(escape, end - escape), std::size_t{0})) return;
    text.remove_prefix(end);
  }
}

}  // namespace

std::size_t columns(std::string_view text) {
  std::size_t total = 0;
  forEachPiece(text, [&](std::string_view, std::size_t width) {
    total += width;
    return true;
  });
  return total;
}

std::string_view fitColumns(std::string_view text, std::size_t width) {
  std::size_t used = 0;
  std::size_t bytes = 0;
  forEachPiece(text, [&](std::string_view piece, std::size_t w) {
    if (used + w > width) return false;
    used += w;
    bytes = static_cast<std::size_t>(piece.data() + piece.size() - text.data());
    return true;
  });
  return text.substr(0, bytes);
}

std::string padColumns(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t used = columns(text);
  out.append(used >= width ? 1 : width - used, ' ');
  return out;
}

std::string redacted(std::string_view text) {
  static constexpr std::string_view kBlock = "\u2588";  // █
  std::string out;
  forEachPiece(text, [&](std::string_view piece, std::size_t width) {
    if (piece == " ") {
      out += ' ';
    } else {
      for (std::size_t i = 0; i < std::max<std::size_t>(width, 1); ++i) out += kBlock;
    }
    return true;
  });
  return out;
}

}  // namespace quib::platform::text
