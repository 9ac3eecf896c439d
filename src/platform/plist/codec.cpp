#include "platform/plist/codec.hpp"

#include <plist/plist.h>

#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "platform/loaded_library.hpp"
#include "platform/plist/xml_reader.hpp"
#include "platform/text/text.hpp"

namespace quib::platform::plist {
namespace {

// The binary form (bplist00) is written and read here rather than through
// libplist 2.2, whose binary path cannot carry what the suite stores: an
// unsigned integer above 2^63-1 comes back negative, a date is kept as int32
// seconds plus unsigned microseconds (a fractional date before 2001 comes back
// wrong, one after 2069 overflows, and the double is not kept exactly), and
// text is cut at its first NUL. libplist still parses and prints the XML form;
// it is handed our binary form and gives its binary form back, whose integers
// and dates it writes exactly.

constexpr std::uint8_t kMagic[] = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
constexpr std::size_t kHeaderSize = sizeof kMagic;
constexpr std::size_t kTrailerSize = 32;

// Limits for reading untrusted bytes: nesting depth, and how many values a
// file may expand to when objects are shared (a bounded multiple of its size,
// so a small file cannot unfold into billions of values).
constexpr unsigned kMaxDepth = 512;
constexpr std::size_t kVisitsPerByte = 16;
constexpr std::size_t kMinVisitBudget = 1024;

enum : std::uint8_t {
  kFalse = 0x08,
  kTrue = 0x09,
  kInt = 0x1,
  kReal = 0x2,
  kDate = 0x33,
  kData = 0x4,
  kAscii = 0x5,
  kUtf16 = 0x6,
  kUid = 0x8,
  kArray = 0xA,
  kDict = 0xD,
};

// ---- text -----------------------------------------------------------------

bool isAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::u16string utf8ToUtf16(std::string_view s) {
  auto units = text::toUtf16(s);
  if (!units) throw FormatError("text is not valid UTF-8");
  return std::move(*units);
}

// XML 1.0 cannot carry NUL or the other C0 controls except tab, LF and CR.
void requireXmlText(std::string_view s) {
  for (const char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t' && u != '\n' && u != '\r') {
      throw FormatError("text holds a control character that an XML property list cannot carry");
    }
  }
}

void requireXmlTexts(const Value& value) {
  if (const auto* s = value.getIf<std::string>()) {
    requireXmlText(*s);
  } else if (const auto* a = value.getIf<Array>()) {
    for (const auto& item : *a) requireXmlTexts(item);
  } else if (const auto* d = value.getIf<Dictionary>()) {
    for (const auto& [key, item] : *d) {
      requireXmlText(key);
      requireXmlTexts(item);
    }
  }
}

// ---- binary writer ----------------------------------------------------------

unsigned bytesFor(std::uint64_t n) {
  if (n <= 0xFF) return 1;
  if (n <= 0xFFFF) return 2;
  if (n <= 0xFFFFFFFF) return 4;
  return 8;
}

class BinaryWriter {
 public:
  // XML dates hold whole seconds; `wholeSecondDates` rounds down to the second
  // so that the XML printer does not have to choose.
  explicit BinaryWriter(bool wholeSecondDates) : wholeSecondDates_(wholeSecondDates) {}

  Bytes write(const Value& root) {
    flatten(root);
    refSize_ = bytesFor(objects_.size() - 1);
    out_.assign(std::begin(kMagic), std::end(kMagic));
    std::vector<std::uint64_t> offsets;
    offsets.reserve(objects_.size());
    for (const auto& object : objects_) {
      offsets.push_back(out_.size());
      writeObject(object);
    }
    const std::uint64_t tableOffset = out_.size();
    const unsigned offsetSize = bytesFor(tableOffset);
    for (const auto offset : offsets) appendBE(offset, offsetSize);
    out_.insert(out_.end(), 6, 0);
    out_.push_back(static_cast<std::uint8_t>(offsetSize));
    out_.push_back(static_cast<std::uint8_t>(refSize_));
    appendBE(objects_.size(), 8);
    appendBE(0, 8);  // the root is object 0
    appendBE(tableOffset, 8);
    return std::move(out_);
  }

 private:
  struct Object {
    const Value* value = nullptr;  // null for a text (dictionary key or string value)
    std::string_view text;
    std::vector<std::size_t> children;  // keys then values for a dictionary
  };

  // Lays the tree out as a table of objects; equal texts are written once.
  std::size_t flatten(const Value& value) {
    if (const auto* s = value.getIf<std::string>()) return text(*s);
    const std::size_t index = objects_.size();
    objects_.push_back({&value, {}, {}});
    if (const auto* array = value.getIf<Array>()) {
      std::vector<std::size_t> children;
      children.reserve(array->size());
      for (const auto& item : *array) children.push_back(flatten(item));
      objects_[index].children = std::move(children);
    } else if (const auto* dict = value.getIf<Dictionary>()) {
      std::vector<std::size_t> children;
      children.reserve(dict->size() * 2);
      for (const auto& entry : *dict) children.push_back(text(entry.first));
      for (const auto& entry : *dict) children.push_back(flatten(entry.second));
      objects_[index].children = std::move(children);
    }
    return index;
  }

  std::size_t text(std::string_view s) {
    const auto [it, inserted] = texts_.try_emplace(s, objects_.size());
    if (inserted) objects_.push_back({nullptr, s, {}});
    return it->second;
  }

  void appendBE(std::uint64_t v, unsigned size) {
    for (unsigned i = size; i-- > 0;) out_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }

  void appendInt(std::uint64_t v) {
    const unsigned size = bytesFor(v);
    out_.push_back(static_cast<std::uint8_t>(kInt << 4 | std::countr_zero(size)));
    appendBE(v, size);
  }

  void appendHeader(std::uint8_t type, std::size_t count) {
    if (count < 15) {
      out_.push_back(static_cast<std::uint8_t>(type << 4 | count));
    } else {
      out_.push_back(static_cast<std::uint8_t>(type << 4 | 0xF));
      appendInt(count);
    }
  }

  void writeText(std::string_view s) {
    if (isAscii(s)) {
      appendHeader(kAscii, s.size());
      out_.insert(out_.end(), s.begin(), s.end());
      return;
    }
    const std::u16string units = utf8ToUtf16(s);
    appendHeader(kUtf16, units.size());
    for (const char16_t u : units) appendBE(u, 2);
  }

  void writeObject(const Object& object) {
    if (!object.value) {
      writeText(object.text);
      return;
    }
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          if constexpr (std::is_same_v<T, Bytes>) {
            appendHeader(kData, x.size());
            out_.insert(out_.end(), x.begin(), x.end());
          } else if constexpr (std::is_same_v<T, Date>) {
            const double seconds = wholeSecondDates_ ? std::floor(x.secondsSinceReferenceDate)
                                                     : x.secondsSinceReferenceDate;
            out_.push_back(kDate);
            appendBE(std::bit_cast<std::uint64_t>(seconds), 8);
          } else if constexpr (std::is_same_v<T, bool>) {
            out_.push_back(x ? kTrue : kFalse);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            if (x < 0) {
              // Negative numbers are eight bytes of two's complement.
              out_.push_back(kInt << 4 | 3);
              appendBE(static_cast<std::uint64_t>(x), 8);
            } else {
              appendInt(static_cast<std::uint64_t>(x));
            }
          } else if constexpr (std::is_same_v<T, BigUnsigned>) {
            // Above the signed range: a 16-byte integer whose upper half is zero.
            out_.push_back(kInt << 4 | 4);
            appendBE(0, 8);
            appendBE(x.value, 8);
          } else if constexpr (std::is_same_v<T, double>) {
            out_.push_back(kReal << 4 | 3);
            appendBE(std::bit_cast<std::uint64_t>(x), 8);
          } else if constexpr (std::is_same_v<T, Array>) {
            appendHeader(kArray, object.children.size());
            for (const auto child : object.children) appendBE(child, refSize_);
          } else if constexpr (std::is_same_v<T, Dictionary>) {
            appendHeader(kDict, object.children.size() / 2);
            for (const auto child : object.children) appendBE(child, refSize_);
          }
        },
        object.value->storage());
  }

  bool wholeSecondDates_;
  std::vector<Object> objects_;
  std::unordered_map<std::string_view, std::size_t> texts_;
  unsigned refSize_ = 1;
  Bytes out_;
};

// ---- binary reader ----------------------------------------------------------

class BinaryReader {
 public:
  explicit BinaryReader(std::span<const std::uint8_t> data) : data_(data) {}

  Value read() {
    if (data_.size() < kHeaderSize + 1 + kTrailerSize) corrupt("file too short");
    const std::size_t trailer = data_.size() - kTrailerSize;
    offsetSize_ = data_[trailer + 6];
    refSize_ = data_[trailer + 7];
    objectCount_ = readBE(trailer + 8, 8);
    const std::uint64_t top = readBE(trailer + 16, 8);
    tableOffset_ = readBE(trailer + 24, 8);
    if (!validSize(offsetSize_) || !validSize(refSize_)) corrupt("bad trailer");
    // Objects lie between the header and the offset table; the table ends
    // where the trailer starts.
    if (tableOffset_ < kHeaderSize + 1 || tableOffset_ > trailer || objectCount_ == 0 ||
        objectCount_ > (trailer - tableOffset_) / offsetSize_ || top >= objectCount_) {
      corrupt("bad trailer");
    }
    onPath_.assign(static_cast<std::size_t>(objectCount_), false);
    visitBudget_ = data_.size() * kVisitsPerByte + kMinVisitBudget;
    return readObject(top, 0);
  }

 private:
  static bool validSize(unsigned n) { return n >= 1 && n <= 8; }

  [[noreturn]] void corrupt(const char* what) const {
    throw FormatError(std::string("damaged binary property list: ") + what);
  }

  // Bytes [pos, pos + n) must lie inside the object area.
  void need(std::uint64_t pos, std::uint64_t n) const {
    if (pos > tableOffset_ || n > tableOffset_ - pos) corrupt("object runs past its end");
  }

  std::uint64_t readBE(std::size_t pos, unsigned n) const {
    std::uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v = v << 8 | data_[pos + i];
    return v;
  }

  std::uint64_t objectOffset(std::uint64_t ref) const {
    if (ref >= objectCount_) corrupt("object reference out of range");
    const std::uint64_t offset =
        readBE(static_cast<std::size_t>(tableOffset_ + ref * offsetSize_), offsetSize_);
    if (offset < kHeaderSize || offset >= tableOffset_) corrupt("object offset out of range");
    return offset;
  }

  // The element count of a container, data or text, after its marker at `pos`;
  // moves `pos` to the first byte of the body.
  std::uint64_t count(std::uint64_t& pos) const {
    const std::uint8_t info = data_[pos] & 0x0F;
    pos += 1;
    if (info != 0x0F) return info;
    need(pos, 1);
    const std::uint8_t marker = data_[pos];
    const unsigned size = 1u << (marker & 0x0F);
    if (marker >> 4 != kInt || size > 8) corrupt("bad length");
    need(pos + 1, size);
    const std::uint64_t n = readBE(static_cast<std::size_t>(pos + 1), size);
    pos += 1 + size;
    return n;
  }

  // A body of n items of `size` bytes each.
  void needItems(std::uint64_t pos, std::uint64_t n, unsigned size) const {
    if (pos > tableOffset_ || n > (tableOffset_ - pos) / size) corrupt("object runs past its end");
  }

  Value readObject(std::uint64_t ref, unsigned depth) {
    if (depth > kMaxDepth) corrupt("nested too deeply");
    if (visitBudget_-- == 0) corrupt("too many values");
    std::uint64_t pos = objectOffset(ref);
    const std::uint8_t marker = data_[pos];
    const std::uint8_t type = marker >> 4;
    const std::uint8_t info = marker & 0x0F;
    switch (type) {
      case 0x0:
        if (marker == kFalse) return Value(false);
        if (marker == kTrue) return Value(true);
        corrupt("null or fill value");
      case kInt:
        return readInt(pos + 1, info);
      case kReal: {
        if (info == 2) {
          need(pos + 1, 4);
          return Value(static_cast<double>(std::bit_cast<float>(
              static_cast<std::uint32_t>(readBE(static_cast<std::size_t>(pos + 1), 4)))));
        }
        if (info != 3) corrupt("bad real size");
        need(pos + 1, 8);
        return Value(std::bit_cast<double>(readBE(static_cast<std::size_t>(pos + 1), 8)));
      }
      case 0x3: {
        if (marker != kDate) corrupt("bad date");
        need(pos + 1, 8);
        return Value(Date{std::bit_cast<double>(readBE(static_cast<std::size_t>(pos + 1), 8))});
      }
      case kData: {
        const std::uint64_t n = count(pos);
        need(pos, n);
        const auto* p = data_.data() + pos;
        return Value(Bytes(p, p + n));
      }
      case kAscii: {
        const std::uint64_t n = count(pos);
        need(pos, n);
        return Value(latin1(pos, static_cast<std::size_t>(n)));
      }
      case kUtf16: {
        const std::uint64_t n = count(pos);
        needItems(pos, n, 2);
        return Value(utf16(pos, static_cast<std::size_t>(n)));
      }
      case kUid: {
        const unsigned size = info + 1u;
        if (size > 8) corrupt("bad UID size");
        need(pos + 1, size);
        return Value(
            Dictionary{{"CF$UID", Value(readBE(static_cast<std::size_t>(pos + 1), size))}});
      }
      case kArray: {
        const std::uint64_t n = count(pos);
        needItems(pos, n, refSize_);
        const auto guard = enter(ref);
        Array array;
        array.reserve(static_cast<std::size_t>(n));
        for (std::uint64_t i = 0; i < n; ++i) {
          array.push_back(readObject(childRef(pos, i), depth + 1));
        }
        return Value(std::move(array));
      }
      case kDict: {
        const std::uint64_t n = count(pos);
        if (n > std::numeric_limits<std::uint64_t>::max() / 2) corrupt("bad length");
        needItems(pos, n * 2, refSize_);
        const auto guard = enter(ref);
        Dictionary dict;
        for (std::uint64_t i = 0; i < n; ++i) {
          Value key = readObject(childRef(pos, i), depth + 1);
          auto* name = key.getIf<std::string>();
          if (!name) corrupt("dictionary key is not text");
          dict.emplace(std::move(*name), readObject(childRef(pos, n + i), depth + 1));
        }
        return Value(std::move(dict));
      }
      default:
        corrupt("unsupported object type");
    }
  }

  Value readInt(std::uint64_t pos, std::uint8_t info) const {
    if (info > 4) corrupt("bad integer size");
    const unsigned size = 1u << info;
    need(pos, size);
    const auto at = static_cast<std::size_t>(pos);
    if (size == 16) {
      const std::uint64_t high = readBE(at, 8);
      const std::uint64_t low = readBE(at + 8, 8);
      if (high == 0) return Value(low);
      if (high == ~std::uint64_t{0} && (low >> 63) != 0) {
        return Value(static_cast<std::int64_t>(low));
      }
      corrupt("integer out of range");
    }
    const std::uint64_t v = readBE(at, size);
    // One, two and four bytes are unsigned; eight bytes are signed.
    return size == 8 ? Value(static_cast<std::int64_t>(v)) : Value(v);
  }

  std::uint64_t childRef(std::uint64_t body, std::uint64_t i) const {
    return readBE(static_cast<std::size_t>(body + i * refSize_), refSize_);
  }

  std::string latin1(std::uint64_t pos, std::size_t n) const {
    const auto* p = data_.data() + pos;
    // Nearly all stored text is ASCII: copy it in one go up to the first byte
    // that needs two in UTF-8.
    std::size_t ascii = 0;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    std::string out(reinterpret_cast<const char*>(p), ascii);
    if (ascii == n) return out;
    out.reserve(n + (n - ascii));
    for (std::size_t i = ascii; i < n; ++i) text::append(p[i], out);
    return out;
  }

  std::string utf16(std::uint64_t pos, std::size_t n) const {
    std::u16string units(n, u'\0');
    for (std::size_t i = 0; i < n; ++i) {
      units[i] = static_cast<char16_t>(readBE(static_cast<std::size_t>(pos + 2 * i), 2));
    }
    auto out = text::fromUtf16(units);
    if (!out) corrupt("unpaired surrogate");
    return std::move(*out);
  }

  // Marks a container as being read, so that a container holding itself is
  // refused instead of recursing until the stack runs out.
  struct PathGuard {
    std::vector<bool>* onPath;
    std::size_t index;
    ~PathGuard() { (*onPath)[index] = false; }
  };
  PathGuard enter(std::uint64_t ref) {
    const auto index = static_cast<std::size_t>(ref);
    if (onPath_[index]) corrupt("object contains itself");
    onPath_[index] = true;
    return PathGuard{&onPath_, index};
  }

  std::span<const std::uint8_t> data_;
  unsigned offsetSize_ = 0;
  unsigned refSize_ = 0;
  std::uint64_t objectCount_ = 0;
  std::uint64_t tableOffset_ = 0;
  std::vector<bool> onPath_;
  std::size_t visitBudget_ = 0;
};

// ---- XML through libplist -----------------------------------------------------

// The shared library the XML writer is loaded from: the soname of the
// libplist built against.
#ifndef QUIB_PLIST_SONAME
#define QUIB_PLIST_SONAME "libplist-2.0.so.3"
#endif
constexpr const char* kXmlLibrary = QUIB_PLIST_SONAME;

// The functions the XML writer uses, from a library loaded at the first use
// and kept for the life of the process.
struct XmlLibrary {
  decltype(&plist_from_bin) fromBinary = nullptr;
  decltype(&plist_to_xml) toXml = nullptr;
  decltype(&plist_to_xml_free) freeXml = nullptr;
  decltype(&plist_free) freeNode = nullptr;
};

bool bindXmlFunctions(platform::LibrarySymbols& symbols, XmlLibrary& xml) {
  return symbols.bind("plist_from_bin", xml.fromBinary) &&
         symbols.bind("plist_to_xml", xml.toXml) &&
         symbols.bind("plist_to_xml_free", xml.freeXml) && symbols.bind("plist_free", xml.freeNode);
}

const XmlLibrary& xmlLibrary(const char* name) {
  const auto& library = platform::loadLibrary<XmlLibrary>(name, bindXmlFunctions);
  if (!library.functions) {
    const std::string reason =
        library.loadError.empty() ? "no " + library.missingSymbol + " in it" : library.loadError;
    throw FormatError("cannot write XML property list: cannot load " + std::string(name) + " (" +
                      reason + ")");
  }
  return *library.functions;
}

bool isBinary(std::span<const std::uint8_t> data) {
  return data.size() >= kHeaderSize && std::memcmp(data.data(), kMagic, kHeaderSize) == 0;
}

}  // namespace

Bytes encodeBinary(const Value& value) {
  return BinaryWriter(false).write(value);
}

std::string encodeXml(const Value& value) {
  return detail::encodeXmlWith(value, kXmlLibrary);
}

std::string detail::encodeXmlWith(const Value& value, const char* library) {
  requireXmlTexts(value);
  const XmlLibrary& xml = xmlLibrary(library);
  const Bytes binary = BinaryWriter(true).write(value);
  plist_t raw = nullptr;
  xml.fromBinary(reinterpret_cast<const char*>(binary.data()),
                 static_cast<std::uint32_t>(binary.size()), &raw);
  if (!raw) throw FormatError("cannot write XML property list");
  const std::unique_ptr<void, decltype(xml.freeNode)> node(raw, xml.freeNode);
  char* out = nullptr;
  std::uint32_t length = 0;
  xml.toXml(raw, &out, &length);
  if (!out) throw FormatError("cannot write XML property list");
  std::string text(out, length);
  xml.freeXml(out);
  return text;
}

Value decode(std::span<const std::uint8_t> data) {
  if (isBinary(data)) return BinaryReader(data).read();
  // libplist's XML reader takes "12abc" as 12 and bad Base64 as whatever it
  // decodes to, and says nothing of where a fault lies: XML is read strictly
  // here instead.
  if (data.empty()) throw FormatError("not a property list (empty)");
  return detail::readXml(data);
}

Value decode(std::span<const std::uint8_t> data, EntryLines& entryLines) {
  entryLines.clear();
  if (isBinary(data)) return BinaryReader(data).read();
  if (data.empty()) throw FormatError("not a property list (empty)");
  return detail::readXml(data, &entryLines);
}

FormatError::FormatError(const std::string& what, std::size_t line, std::string keyPath)
    : Error("line " + std::to_string(line) +
            (keyPath.empty() ? std::string() : ", key \"" + keyPath + "\"") + ": " + what),
      line_(line),
      keyPath_(std::move(keyPath)) {}

}  // namespace quib::platform::plist
