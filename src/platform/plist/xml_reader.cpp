/*
 * Parses an XML property list from UTF-8 bytes into a Value, refusing any text that does not read
 * exactly as its element's type. readXml wraps the bytes in a string_view and hands them to a
 * one-shot XmlReader. Its read() skips an optional byte-order mark, declaration, comments and
 * document type, then recurses through readValue into readArray and readDictionary. Every failure
 * goes through fail, which throws FormatError carrying the line of the offending position and the
 * key path kept in path_. When given a map, the reader also records the line on which each root
 * entry's value starts.
 */
#include "platform/plist/xml_reader.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base64.hpp"
#include "platform/plist/codec.hpp"
#include "platform/text/text.hpp"

namespace quib::platform::plist::detail {
namespace {

// The same bound as the binary reader's: deeper files are refused before the
// recursion could run out of stack.
constexpr unsigned kMaxDepth = 512;

// Only the four XML white-space characters count, so a form feed is text, not space.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back())) s.remove_suffix(1);
  return s;
}

// A restricted ASCII subset of XML name characters; a tag or attribute name using anything else,
// including non-ASCII letters, fails in readName.
bool isNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '.' || c == '-';
}

// Empty text is not all digits, so a lone sign or an empty element is refused by every caller.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A short, printable quotation of a value's text for an error message.
std::string quote(std::string_view s) {
  // Control characters and DEL become spaces so the message stays printable; only the first 40
  // bytes are kept, and a trailing "..." marks a cut.
  constexpr std::size_t kMax = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size() && i < kMax; ++i) {
    const auto u = static_cast<unsigned char>(s[i]);
    if (u < 0x20 || u == 0x7F) {
      out += ' ';
    } else {
      out.push_back(s[i]);
    }
  }
  if (s.size() > kMax) out += "...";
  return out + "\"";
}

// ---- the scalar types: each text must read exactly ------------------------------

std::optional<Value> readInteger(std::string_view text) {
  text = trimmed(text);
  // A leading plus sign is dropped, since from_chars accepts none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  const bool negative = !text.empty() && text.front() == '-';
  if (!allDigits(negative ? text.substr(1) : text)) return std::nullopt;
  const char* end = text.data() + text.size();
  // Negative text reads as int64, so INT64_MIN fits; anything further down gives
  // result_out_of_range and nullopt.
  if (negative) {
    std::int64_t v = 0;
    const auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end) return std::nullopt;
    return Value(v);
  }
  // Other text reads as uint64 up to UINT64_MAX, and the Value constructor stores anything above
  // INT64_MAX as BigUnsigned, e.g. 9223372036854775808.
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || p != end) return std::nullopt;
  return Value(v);
}

std::optional<Value> readReal(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // from_chars takes no sign of its own here, so "+-1" cannot slip through.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  double v = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, v);
  // Overflow such as 1e400 gives result_out_of_range and is refused; the general format of
  // from_chars also accepts inf, infinity and nan spellings.
  if (ec != std::errc() || p != end) return std::nullopt;
  // The sign is applied after parsing, so "-0" gives negative zero and "-inf" negative infinity.
  return Value(negative ? -v : v);
}

// YYYY-MM-DDTHH:MM:SSZ in UTC, as property lists write dates. The year may
// have more or fewer digits and a sign, since whole-second dates of any
// stored value are written so.
std::optional<Value> readDate(std::string_view text) {
  text = trimmed(text);
  // Everything before the last 16 characters is the year; text of 16 characters or fewer leaves no
  // year and is refused.
  constexpr std::size_t kTail = 16;  // "-MM-DDTHH:MM:SSZ"
  if (text.size() <= kTail) return std::nullopt;
  std::string_view year = text.substr(0, text.size() - kTail);
  const std::string_view tail = text.substr(text.size() - kTail);
  // The year is never empty here, because the text is longer than the tail; a leading '-' marks a
  // negative year.
  const bool negative = year.front() == '-';
  if (negative) year.remove_prefix(1);
  // Capping the year at 12 digits ensures the unchecked from_chars below always fits it in int64.
  if (!allDigits(year) || year.size() > 12) return std::nullopt;
  if (tail[0] != '-' || tail[3] != '-' || tail[6] != 'T' || tail[9] != ':' || tail[12] != ':' ||
      tail[15] != 'Z') {
    return std::nullopt;
  }
  // Returns -1 for a non-digit pair, which every range check below refuses.
  const auto two = [&](std::size_t at) -> int {
    const std::string_view d = tail.substr(at, 2);
    return allDigits(d) ? (d[0] - '0') * 10 + (d[1] - '0') : -1;
  };
  const int month = two(1), day = two(4), hour = two(7), minute = two(10), second = two(13);
  std::int64_t y = 0;
  std::from_chars(year.data(), year.data() + year.size(), y);
  if (negative) y = -y;
  if (month < 1 || month > 12 || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 ||
      second > 59 || day < 1) {
    return std::nullopt;
  }
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // For negative years % yields zero or a negative remainder, so the divisibility tests still
  // hold: year -4 is leap.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  // February of a leap year gets 29 days: year 2000, divisible by 400, allows day 29, while year
  // 1900 does not.
  const int monthDays = kDays[static_cast<std::size_t>(month - 1)] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays) return std::nullopt;
  // The day count times 86400 plus the time of day gives Unix seconds, e.g. a time of 01:02:03
  // adds 3723.
  const std::int64_t unix =
      daysFromCivil(y, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second;
  return Value(Date::fromUnixSeconds(static_cast<double>(unix)));
}

// Standard Base64 with padding; white space anywhere (the writers wrap
// lines). Only the canonical text of some bytes is taken (unused bits zero),
// so that one text means one byte string.
std::optional<Value> readData(std::string_view text) {
  // White space is stripped first, then the re-encoded bytes must equal the stripped text, so a
  // spelling such as "QR==", whose unused bits are not zero, cannot equal the re-encoding "QQ=="
  // and is refused.
  std::string digits;
  digits.reserve(text.size());
  for (const char c : text) {
    if (!isSpace(c)) digits.push_back(c);
  }
  auto bytes = decodeBase64(digits);
  if (!bytes || encodeBase64(*bytes) != digits) return std::nullopt;
  return Value(Bytes(bytes->begin(), bytes->end()));
}

// ---- the reader --------------------------------------------------------------

class XmlReader {
 public:
  // text_ is a view, so the caller's bytes must outlive the reader; entryLines may be null, and
  // then no lines are recorded.
  XmlReader(std::string_view text, std::map<std::string, std::size_t>* entryLines)
      : text_(text), entryLines_(entryLines) {}

  Value read() {
    // The byte-order mark is skipped first because the declaration check that follows must see
    // "<?xml" exactly at pos_.
    if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    // Only a declaration at the very start has its encoding checked; later "<?" text is skipped
    // unread by skipMisc.
    if (text_.substr(pos_).starts_with("<?xml")) readDeclaration();
    skipMisc();
    if (rest().starts_with("<!DOCTYPE")) {
      skipDoctype();
      skipMisc();
    }
    const Tag root = readStartTag();
    if (root.name != "plist") fail(root.pos, "the document is not a property list <plist>");
    if (root.empty) fail(root.pos, "<plist> holds no value");
    skipMisc();
    // Exactly one value is allowed: an empty <plist></plist> fails in readStartTag, and a second
    // value fails in readEndTag.
    Value value = readValue(readStartTag(), 0);
    skipMisc();
    readEndTag("plist");
    skipMisc();
    if (pos_ != text_.size()) fail(pos_, "text after the end of the property list");
    return value;
  }

 private:
  struct Tag {
    std::string_view name;
    bool empty = false;  // <name/>
    std::size_t pos = 0;
  };

  std::string_view rest() const { return text_.substr(pos_); }

  // Counts on from the last place asked about, since places mostly come in
  // order.
  std::size_t lineAt(std::size_t pos) const {
    // A position before the last one counted restarts from the top, so out-of-order requests stay
    // correct at the cost of a rescan.
    if (pos < countedTo_) {
      countedTo_ = 0;
      countedLine_ = 1;
    }
    // Newlines strictly before pos are counted, so a position on the first line gives 1 and one
    // just after a newline gives 2.
    for (; countedTo_ < pos && countedTo_ < text_.size(); ++countedTo_) {
      if (text_[countedTo_] == '\n') ++countedLine_;
    }
    return countedLine_;
  }

  std::string keyPath() const {
    std::string path;
    // Key "outer", key "inner" and then array index 2 join as "outer/inner/[2]".
    for (const auto& part : path_) {
      if (!path.empty()) path += '/';
      path += part;
    }
    return path;
  }

  [[noreturn]] void fail(std::size_t pos, const std::string& what) const {
    // The key path is the one current at the throw, so a failure inside a dictionary entry names
    // that entry, since readDictionary pushes the key before reading the value.
    throw FormatError(what, lineAt(pos), keyPath());
  }

  void expect(std::string_view s) {
    if (!rest().starts_with(s)) fail(pos_, "expected \"" + std::string(s) + "\"");
    pos_ += s.size();
  }

  void skipSpace() {
    while (pos_ < text_.size() && isSpace(text_[pos_])) ++pos_;
  }

  // Moves past `terminator`, failing with `what` when it never comes.
  void skipPast(std::string_view terminator, const char* what) {
    const auto end = text_.find(terminator, pos_);
    if (end == std::string_view::npos) fail(pos_, what);
    pos_ = end + terminator.size();
  }

  void readDeclaration() {
    const std::size_t start = pos_;
    const auto end = text_.find("?>", pos_);
    if (end == std::string_view::npos) fail(start, "unterminated XML declaration");
    const std::string_view declaration = text_.substr(pos_, end - pos_);
    // The reader takes UTF-8 only; a file that declares another encoding
    // would be misread.
    if (const auto at = declaration.find("encoding"); at != std::string_view::npos) {
      std::string_view value = declaration.substr(at + 8);
      value = trimmed(value);
      if (value.empty() || value.front() != '=') fail(start, "bad encoding in the XML declaration");
      value = trimmed(value.substr(1));
      std::string name;
      // The loop starts after the opening quote and stops at the matching one, so encoding="UTF-8"
      // gives "utf-8".
      for (std::size_t i = 1; i < value.size() && value[i] != value[0]; ++i) {
        name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(value[i]))));
      }
      if (name != "utf-8" && name != "utf8") {
        fail(start, "the property list is not in UTF-8 (" + quote(name) + ")");
      }
    }
    // Resumes just past "?>"; the declaration's other attributes are not checked.
    pos_ = end + 2;
  }

  // A document type without an internal subset: nothing in it can declare
  // entities, so no text can expand.
  void skipDoctype() {
    const std::size_t start = pos_;
    // Quoted identifiers may hold '[' or '>', so quoteChar tracks an open quote and both
    // characters are ignored inside it.
    char quoteChar = 0;
    for (; pos_ < text_.size(); ++pos_) {
      const char c = text_[pos_];
      if (quoteChar) {
        if (c == quoteChar) quoteChar = 0;
      } else if (c == '"' || c == '\'') {
        quoteChar = c;
      } else if (c == '[') {
        fail(pos_, "a document type with declarations of its own is not accepted");
      } else if (c == '>') {
        ++pos_;
        return;
      }
    }
    fail(start, "unterminated document type");
  }

  // White space, comments and processing instructions between elements.
  void skipMisc() {
    // Loops so that any run of comments and processing instructions, in any order, is skipped
    // before the next element.
    for (;;) {
      skipSpace();
      if (rest().starts_with("<!--")) {
        skipPast("-->", "unterminated comment");
      } else if (rest().starts_with("<?")) {
        skipPast("?>", "unterminated processing instruction");
      } else {
        return;
      }
    }
  }

  std::string_view readName() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && isNameChar(text_[pos_])) ++pos_;
    if (pos_ == start) fail(start, "expected a name");
    return text_.substr(start, pos_ - start);
  }

  Tag readStartTag() {
    Tag tag;
    tag.pos = pos_;
    if (pos_ >= text_.size()) fail(pos_, "the property list ends early");
    // An end tag here means a container closed where a value was needed; any other character than
    // '<' is stray text.
    if (text_[pos_] != '<' || rest().starts_with("</")) {
      fail(pos_, rest().starts_with("</") ? "expected a value" : "text where an element belongs");
    }
    ++pos_;
    tag.name = readName();
    for (;;) {
      const std::size_t before = pos_;
      skipSpace();
      if (rest().starts_with("/>")) {
        pos_ += 2;
        tag.empty = true;
        return tag;
      }
      if (rest().starts_with(">")) {
        ++pos_;
        return tag;
      }
      // Attributes need white space before them: in <plist version="1"x="2"> nothing is skipped
      // before x, so this fails.
      if (pos_ == before) fail(pos_, "bad markup in <" + std::string(tag.name) + ">");
      // Attributes: only the root's version is meaningful; they are skipped.
      const std::string_view attribute = readName();
      // Only <plist> may carry attributes; their values are skipped unread, and may contain '>'
      // because only the closing quote is sought.
      if (tag.name != "plist") {
        fail(tag.pos, "<" + std::string(tag.name) + "> takes no attribute " + quote(attribute));
      }
      skipSpace();
      expect("=");
      skipSpace();
      if (pos_ >= text_.size() || (text_[pos_] != '"' && text_[pos_] != '\'')) {
        fail(pos_, "attribute value without quotes");
      }
      const char q = text_[pos_++];
      const auto end = text_.find(q, pos_);
      if (end == std::string_view::npos) fail(tag.pos, "unterminated attribute value");
      pos_ = end + 1;
    }
  }

  void readEndTag(std::string_view name) {
    const std::size_t start = pos_;
    if (!rest().starts_with("</")) {
      fail(start, "expected </" + std::string(name) + ">");
    }
    pos_ += 2;
    const std::string_view found = readName();
    // White space before '>' is allowed, so "</dict >" closes a dictionary.
    skipSpace();
    if (found != name || !rest().starts_with(">")) {
      fail(start, "expected </" + std::string(name) + ">");
    }
    ++pos_;
  }

  // The character data of a text-only element up to its end tag, with
  // references resolved. Nested elements are refused.
  std::string readText(const Tag& tag) {
    std::string out;
    // <string/> gives empty text, as does <string></string>.
    if (tag.empty) return out;
    for (;;) {
      if (pos_ >= text_.size()) fail(tag.pos, "<" + std::string(tag.name) + "> is not closed");
      const char c = text_[pos_];
      if (c == '<') {
        // Any end tag stops the text, and readEndTag then checks it names this element.
        if (rest().starts_with("</")) break;
        if (rest().starts_with("<!--")) {
          skipPast("-->", "unterminated comment");
          continue;
        }
        // CDATA content is taken verbatim, so "&amp;" inside stays five characters, but it still
        // passes the control-character and UTF-8 checks.
        if (rest().starts_with("<![CDATA[")) {
          pos_ += 9;
          const auto end = text_.find("]]>", pos_);
          if (end == std::string_view::npos) fail(pos_, "unterminated CDATA section");
          appendChecked(text_.substr(pos_, end - pos_), out);
          pos_ = end + 3;
          continue;
        }
        fail(pos_, "<" + std::string(tag.name) + "> holds markup where text belongs");
      }
      if (c == '&') {
        readReference(out);
        continue;
      }
      // Plain text runs to the next '<' or '&'; at the end of input the next loop turn reports the
      // element as not closed.
      const auto end = text_.find_first_of("<&", pos_);
      const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
      appendChecked(text_.substr(pos_, stop - pos_), out);
      pos_ = stop;
    }
    readEndTag(tag.name);
    return out;
  }

  // Raw text must be UTF-8 and hold only the characters XML allows.
  void appendChecked(std::string_view s, std::string& out) {
    for (std::size_t i = 0; i < s.size();) {
      const auto u = static_cast<unsigned char>(s[i]);
      // s is always a view into text_, so its offset maps back to a position in the whole text and
      // errors point at the bad byte's line.
      const std::size_t at = static_cast<std::size_t>(s.data() - text_.data()) + i;
      // Among bytes below 0x20 only tab, LF and CR pass; everything else is left to the UTF-8
      // check.
      if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
        fail(at, "text holds a control character");
      }
      const auto character = text::decodeAt(s, i);
      if (!character) fail(at, "text is not valid UTF-8");
      // Advancing by the decoded length checks each multibyte character once as a whole.
      i += character->length;
    }
    out.append(s);
  }

  void readReference(std::string& out) {
    const std::size_t start = pos_;
    const auto end = text_.find(';', pos_);
    // More than 12 characters from '&' to ';' is refused, which still covers "&#x10FFFF;" and
    // "&#1114111;" with room for a few leading zeros.
    if (end == std::string_view::npos || end - pos_ > 12) fail(start, "bad character reference");
    const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
    pos_ = end + 1;
    // The five predefined XML entities; any other name must be a numeric reference.
    if (name == "lt") return out.push_back('<');
    if (name == "gt") return out.push_back('>');
    if (name == "amp") return out.push_back('&');
    if (name == "quot") return out.push_back('"');
    if (name == "apos") return out.push_back('\'');
    if (!name.starts_with("#")) fail(start, "unknown entity &" + std::string(name) + ";");
    std::string_view digits = name.substr(1);
    int base = 10;
    // Only a lowercase x marks hexadecimal: "&#X41;" leaves "X41", which from_chars rejects.
    if (digits.starts_with("x")) {
      base = 16;
      digits.remove_prefix(1);
    }
    std::uint32_t cp = 0;
    const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, base);
    // Surrogates, U+FFFE, U+FFFF and controls other than tab, LF and CR are not XML characters and
    // are refused, so "&#0;" cannot put a NUL into text; values past uint32 fail in from_chars.
    const bool xmlChar = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                         (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() || !xmlChar) {
      fail(start, "bad character reference &" + std::string(name) + ";");
    }
    text::append(cp, out);
  }

  Value readValue(const Tag& tag, unsigned depth) {
    // The root value is depth 0 and each array or dictionary level adds one, so a value at depth
    // 513 is refused.
    if (depth > kMaxDepth) fail(tag.pos, "nested too deeply");
    const std::string_view name = tag.name;
    if (name == "dict") return readDictionary(tag, depth);
    if (name == "array") return readArray(tag, depth);
    if (name == "string") return Value(readText(tag));
    // <true/> and <false/> may also be written with an end tag, provided it holds only white
    // space.
    if (name == "true" || name == "false") {
      if (!trimmed(readText(tag)).empty()) {
        fail(tag.pos, "<" + std::string(name) + "/> holds text");
      }
      return Value(name == "true");
    }
    // Reads the element's text and parses it; on failure the message names the element and quotes
    // the trimmed text.
    const auto scalar = [&](auto parse, const char* what) {
      const std::string text = readText(tag);
      auto value = parse(text);
      if (!value) {
        fail(tag.pos, "<" + std::string(name) + "> " + quote(trimmed(text)) + " is not " + what);
      }
      return *std::move(value);
    };
    if (name == "integer") return scalar(readInteger, "an integer in the 64-bit range");
    if (name == "real") return scalar(readReal, "a number in the range of a double");
    if (name == "date") return scalar(readDate, "a date of the form YYYY-MM-DDTHH:MM:SSZ");
    if (name == "data") return scalar(readData, "valid Base64");
    if (name == "key") fail(tag.pos, "<key> outside a dictionary");
    fail(tag.pos, "unknown element <" + std::string(name) + ">");
  }

  Value readArray(const Tag& tag, unsigned depth) {
    Array array;
    if (tag.empty) return Value(std::move(array));
    for (;;) {
      skipMisc();
      // Any end tag ends the loop, and readEndTag then requires </array>.
      if (rest().starts_with("</")) break;
      // The pushed index is the element's position, so an error in the third element is named
      // "[2]".
      path_.push_back("[" + std::to_string(array.size()) + "]");
      array.push_back(readValue(readStartTag(), depth + 1));
      path_.pop_back();
    }
    readEndTag("array");
    return Value(std::move(array));
  }

  Value readDictionary(const Tag& tag, unsigned depth) {
    Dictionary dict;
    if (tag.empty) return Value(std::move(dict));
    for (;;) {
      skipMisc();
      if (rest().starts_with("</")) break;
      const Tag keyTag = readStartTag();
      if (keyTag.name != "key") {
        fail(keyTag.pos, "<" + std::string(keyTag.name) + "> where a <key> belongs");
      }
      std::string key = readText(keyTag);
      // The key goes on path_ before the duplicate check, so the duplicate error names that key; a
      // repeated key is refused, never overwritten.
      path_.push_back(key);
      if (dict.contains(key)) fail(keyTag.pos, "the key appears twice");
      skipMisc();
      if (rest().starts_with("</")) fail(pos_, "the key has no value");
      // Only root entries are recorded, at the line of the value's start tag, after skipMisc has
      // moved past comments and white space.
      if (depth == 0 && entryLines_) (*entryLines_)[key] = lineAt(pos_);
      Value value = readValue(readStartTag(), depth + 1);
      path_.pop_back();
      dict.emplace(std::move(key), std::move(value));
    }
    readEndTag("dict");
    return Value(std::move(dict));
  }

  std::string_view text_;
  std::map<std::string, std::size_t>* entryLines_;
  std::size_t pos_ = 0;
  // Keys and "[i]" indexes of the containers being read, innermost last; only keyPath reads it.
  std::vector<std::string> path_;
  // Mutable so that the const lineAt, called from fail, can advance the cached line count.
  mutable std::size_t countedTo_ = 0;
  mutable std::size_t countedLine_ = 1;
};

}  // namespace

// The returned Value holds its own strings and bytes, so data need only stay alive for the
// duration of this call.
Value readXml(std::span<const std::uint8_t> data, std::map<std::string, std::size_t>* entryLines) {
  return XmlReader(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                   entryLines)
      .read();
}

}  // namespace quib::platform::plist::detail
