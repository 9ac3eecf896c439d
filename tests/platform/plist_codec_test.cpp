/*
 * Tests the property-list codec and its Value type: binary and XML encoding, decoding of both
 * forms through one decode entry point, interchange with libplist, strict rejection of malformed
 * XML and damaged binary input, and Value comparison and printing. Most tests loop over a table of
 * cases under SCOPED_TRACE so that a failure names its case. Damaged binary cases are built by
 * craft, which lays out objects, an offset table and a trailer by hand. Most XML cases are wrapped
 * by withValue so that the tested value sits on a known line under key "k".
 */
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "platform/plist/codec.hpp"
#include "platform/plist/value.hpp"

namespace quib::platform::plist {
namespace {

constexpr auto kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr auto kUInt64Max = std::numeric_limits<std::uint64_t>::max();

// Binary output is a Bytes vector, while XML tests pass strings to decode directly; this wrapper
// supplies the byte-span overload.
Value decodeBytes(const Bytes& bytes) {
  return decode(std::span<const std::uint8_t>(bytes));
}

// Builds an array holding the integers 0 to n-1, used for the 15- and 300-element cases.
Array numbered(std::size_t n) {
  Array a;
  for (std::size_t i = 0; i < n; ++i) a.emplace_back(static_cast<std::int64_t>(i));
  return a;
}

// One case shared by both round-trip tests. Cases with xmlExact false are checked only in binary;
// their XML behaviour has its own tests.
struct RoundTrip {
  const char* name;
  Value value;
  bool xmlExact = true;  // XML keeps dates to the second and has no NUL
};

// Dates count seconds from 2001-01-01T00:00:00Z, as DebugDescriptionIsReadable shows. So
// -978307200 is 1970-01-01 (31 years with 8 leap days, 11323 days of 86400 s), 3.0e9 is past 2^31
// s (about 68 years, into 2069), and 63113904000 is 730485 days, five 400-year cycles, reaching
// 4001. Integer cases sit on either side of the 1-, 2-, 4- and 8-byte widths.
std::vector<RoundTrip> roundTrips() {
  Dictionary manyKeys;
  for (int i = 0; i < 300; ++i)
    manyKeys["key" + std::to_string(i)] = Value("value" + std::to_string(i));
  return {
      {"bytes", Value(Bytes{0x00, 0x01, 0x7F, 0x80, 0xFF})},
      {"empty bytes", Value(Bytes{})},
      {"large bytes", Value(Bytes(70000, 0xAB))},
      {"date zero", Value(Date{0})},
      {"date whole", Value(Date{-978307200.0})},
      {"date negative fraction", Value(Date{-100.5}), false},
      {"date just before reference", Value(Date{-0.5}), false},
      {"date tiny negative", Value(Date{-1e-6}), false},
      {"date fraction", Value(Date{1e9 + 0.123456789}), false},
      {"date past 2069", Value(Date{3.0e9})},
      {"date far future", Value(Date{63113904000.0})},
      {"true", Value(true)},
      {"false", Value(false)},
      {"zero", Value(0)},
      {"one byte", Value(255)},
      {"two bytes", Value(256)},
      {"two bytes max", Value(65535)},
      {"four bytes", Value(65536)},
      {"four bytes max", Value(std::int64_t{0xFFFFFFFF})},
      {"eight bytes", Value(std::int64_t{0x100000000})},
      {"minus one", Value(-1)},
      {"int64 min", Value(kInt64Min)},
      {"int64 max", Value(kInt64Max)},
      {"2^63", Value(std::uint64_t{1} << 63)},
      {"uint64 max", Value(kUInt64Max)},
      {"real", Value(2.5)},
      {"real not exact in decimal", Value(0.1)},
      {"real tiny", Value(5e-324)},
      {"real huge negative", Value(-1.7976931348623157e308)},
      {"infinity", Value(std::numeric_limits<double>::infinity())},
      {"empty text", Value("")},
      {"ascii text", Value("hello")},
      {"unicode text", Value("h\xC3\xA9llo \xE2\x98\x83 \xF0\x9D\x84\x9E")},
      {"xml special text", Value("<a href=\"x\">&amp;</a> 'q'")},
      {"text with NUL", Value(std::string("a\0b", 3)), false},
      {"text 14", Value(std::string(14, 'x'))},
      {"text 15", Value(std::string(15, 'x'))},
      {"long text", Value(std::string(70000, 'y'))},
      {"empty array", Value(Array{})},
      {"array 15", Value(numbered(15))},
      {"array 300", Value(numbered(300))},
      {"empty dictionary", Value(Dictionary{})},
      {"dictionary 300", Value(manyKeys)},
      {"odd keys",
       Value(Dictionary{{"", Value(1)}, {"\xC3\xA9t\xC3\xA9", Value(2)}, {"a b", Value(3)}})},
      {"repeated texts",
       Value(Array{Value("same"), Value("same"), Value(Dictionary{{"same", Value("same")}})})},
      {"nested",
       Value(Dictionary{
           {"list",
            Value(Array{Value(1), Value("two"), Value(Array{Value(3.5), Value(Bytes{4})}),
                        Value(Dictionary{{"deep", Value(Dictionary{{"x", Value(true)}})}})})},
           {"when", Value(Date{86400.0})},
           {"big", Value(kUInt64Max)},
           {"neg", Value(kInt64Min)},
       })},
  };
}

// Binary keeps every kind exactly, so every case runs. kind() is checked as well, because Value
// equality treats integers of any width as one number.
TEST(PlistCodec, BinaryRoundTripIsExactForEveryKind) {
  for (const auto& c : roundTrips()) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = encodeBinary(c.value);
    const Value back = decodeBytes(bytes);
    EXPECT_EQ(back, c.value) << back.debugDescription();
    EXPECT_EQ(back.kind(), c.value.kind());
  }
}

// Skipped cases are covered by XmlDatesKeepTheWholeSecondRoundedDown and
// XmlRefusesControlCharactersItCannotCarry.
TEST(PlistCodec, XmlRoundTripKeepsWhatTheFormatCarries) {
  for (const auto& c : roundTrips()) {
    if (!c.xmlExact) continue;
    SCOPED_TRACE(c.name);
    const Value back = decode(encodeXml(c.value));
    EXPECT_EQ(back, c.value) << back.debugDescription();
  }
}

// NaN never equals itself, so it cannot be a round-trip case compared with EXPECT_EQ; isnan checks
// it instead.
TEST(PlistCodec, NotANumberSurvivesBothForms) {
  const Value nan(std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isnan(*decodeBytes(encodeBinary(nan)).getIf<double>()));
  EXPECT_TRUE(std::isnan(*decode(encodeXml(nan)).getIf<double>()));
}

TEST(PlistCodec, XmlDatesKeepTheWholeSecondRoundedDown) {
  const struct {
    double seconds;
    double expected;
  } cases[] = {{-100.5, -101}, {-0.5, -1}, {0.5, 0}, {100.999, 100}, {-978307200.25, -978307201}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const Value back = decode(encodeXml(Value(Date{c.seconds})));
    EXPECT_EQ(back, Value(Date{c.expected})) << back.debugDescription();
  }
}

// NUL, BEL and ESC cannot be carried, whether in a value or in a key, so encodeXml throws. Tab,
// newline and carriage return are allowed and come back unchanged.
TEST(PlistCodec, XmlRefusesControlCharactersItCannotCarry) {
  EXPECT_THROW(encodeXml(Value(std::string("a\0b", 3))), FormatError);
  EXPECT_THROW(encodeXml(Value("bell\x07")), FormatError);
  EXPECT_THROW(encodeXml(Value(Dictionary{{"key\x1B", Value(1)}})), FormatError);
  EXPECT_EQ(decode(encodeXml(Value("tab\tline\ncr\r"))), Value("tab\tline\ncr\r"));
}

// The XML writer's library is loaded at its first use; one that is missing,
// is no library or lacks a function the writer calls is a FormatError naming
// it (never a crash on a null function), and the real one still works after.
TEST(PlistCodec, AnXmlWriterLibraryThatCannotBeUsedIsAFormatError) {
  // The three cases are a name that does not exist, a file that is not a library, and a real
  // library without plist_from_bin.
  const struct {
    const char* library;
    const char* says;
  } cases[] = {
      {"libquib-no-such-library.so.9", "cannot load libquib-no-such-library.so.9"},
      {"/dev/null", "cannot load /dev/null"},
      {"libc.so.6", "no plist_from_bin"},
  };
  const Value value(Dictionary{{"key", Value(1)}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.library);
    for (int attempt = 0; attempt < 2; ++attempt) {  // the failure is kept, not retried
      try {
        detail::encodeXmlWith(value, c.library);
        ADD_FAILURE() << "no error";
      } catch (const FormatError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
  }
  // After the failed loads, the default library still encodes and the result still decodes.
  EXPECT_EQ(decode(encodeXml(value)), value);
}

TEST(PlistCodec, InvalidUtf8TextCannotBeWritten) {
  // Each text breaks UTF-8 in a different way; each is refused both as a value and as a dictionary
  // key.
  for (const char* text : {"\xFF", "\xC3", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(encodeBinary(Value(text)), FormatError);
    EXPECT_THROW(encodeBinary(Value(Dictionary{{text, Value(1)}})), FormatError);
  }
}

// The integer forms other readers expect: negative numbers as eight bytes of
// two's complement, numbers above INT64_MAX as 16 bytes with a zero upper half.
TEST(PlistCodec, BinaryIntegerEncodings) {
  // The slice drops the 8-byte header at the front and, at the back, the 32-byte trailer plus the
  // single one-byte offset-table entry. What is left is one object: 300 is 0x012C, stored
  // big-endian after its marker.
  const auto objectBytes = [](const Value& v) {
    const Bytes b = encodeBinary(v);
    // A single object sits right after the 8-byte header.
    return Bytes(b.begin() + 8, b.end() - 32 - 1);
  };
  EXPECT_EQ(objectBytes(Value(-1)), (Bytes{0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(objectBytes(Value(kUInt64Max)),
            (Bytes{0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(objectBytes(Value(5)), (Bytes{0x10, 0x05}));
  EXPECT_EQ(objectBytes(Value(300)), (Bytes{0x11, 0x01, 0x2C}));
}

// ---- interchange with libplist ------------------------------------------------

struct PlistNode {
  // Owns a libplist tree and frees it at scope end. Items added with plist_dict_set_item or
  // plist_array_append_item belong to their parent, so only the root is wrapped.
  plist_t node;
  ~PlistNode() { plist_free(node); }
};

TEST(PlistCodec, ReadsWhatLibplistWrites) {
  PlistNode root{plist_new_dict()};
  plist_dict_set_item(root.node, "int", plist_new_uint(42));
  // The value goes into libplist as a uint64 holding the two's-complement bits of -7; the decoder
  // reads it back as -7.
  plist_dict_set_item(root.node, "neg", plist_new_uint(static_cast<std::uint64_t>(-7)));
  plist_dict_set_item(root.node, "real", plist_new_real(0.25));
  plist_dict_set_item(root.node, "text", plist_new_string("caf\xC3\xA9"));
  plist_dict_set_item(root.node, "flag", plist_new_bool(1));
  plist_dict_set_item(root.node, "data", plist_new_data("\x01\x02", 2));
  plist_dict_set_item(root.node, "date", plist_new_date(3600, 0));
  plist_t list = plist_new_array();
  plist_array_append_item(list, plist_new_string("a"));
  // The expected value shows that the decoder turns a UID into a dictionary with the single key
  // CF$UID.
  plist_array_append_item(list, plist_new_uid(3));
  plist_dict_set_item(root.node, "list", list);

  char* out = nullptr;
  std::uint32_t length = 0;
  // plist_to_bin allocates out; the buffer is copied into Bytes and then released with
  // plist_to_bin_free.
  plist_to_bin(root.node, &out, &length);
  ASSERT_NE(out, nullptr);
  const Bytes bytes(reinterpret_cast<std::uint8_t*>(out),
                    reinterpret_cast<std::uint8_t*>(out) + length);
  plist_to_bin_free(out);

  const Value expected(Dictionary{
      {"int", Value(42)},
      {"neg", Value(-7)},
      {"real", Value(0.25)},
      {"text", Value("caf\xC3\xA9")},
      {"flag", Value(true)},
      {"data", Value(Bytes{1, 2})},
      {"date", Value(Date{3600})},
      {"list", Value(Array{Value("a"), Value(Dictionary{{"CF$UID", Value(3)}})})},
  });
  EXPECT_EQ(decodeBytes(bytes), expected) << decodeBytes(bytes).debugDescription();
}

TEST(PlistCodec, LibplistReadsWhatWeWrite) {
  const Bytes bytes = encodeBinary(Value(Dictionary{
      {"n", Value(-5)}, {"s", Value("\xE2\x98\x83")}, {"a", Value(Array{Value(true)})}}));
  plist_t raw = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::uint32_t>(bytes.size()), &raw);
  ASSERT_NE(raw, nullptr);
  // raw is wrapped only after the null check, since ASSERT_NE returns from the test on failure.
  PlistNode root{raw};
  std::uint64_t n = 0;
  plist_get_uint_val(plist_dict_get_item(raw, "n"), &n);
  // The uint64 read back is cast to signed, giving -5 from the eight-byte two's-complement form.
  EXPECT_EQ(static_cast<std::int64_t>(n), -5);
  char* s = nullptr;
  plist_get_string_val(plist_dict_get_item(raw, "s"), &s);
  EXPECT_STREQ(s, "\xE2\x98\x83");
  // plist_get_string_val hands back a malloc'd copy, so the test frees it.
  std::free(s);
  EXPECT_EQ(plist_array_get_size(plist_dict_get_item(raw, "a")), 1u);
}

TEST(PlistCodec, ReadsHandWrittenXml) {
  const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
  <key>big</key><integer>18446744073709551615</integer>
  <key>neg</key><integer>-9223372036854775808</integer>
  <key>when</key><date>1999-12-31T23:59:59Z</date>
  <key>later</key><date>2100-01-01T00:00:00Z</date>
  <key>pi</key><real>3.25</real>
  <key>text</key><string>a &lt;b&gt; &amp; c</string>
  <key>data</key><data>AAEC</data>
  <key>yes</key><true/>
  <key>list</key><array><integer>1</integer><string>x</string></array>
</dict>
</plist>
)";
  // 1999-12-31T23:59:59Z is one second before 2000-01-01, and 2000 is a leap year of 31622400 s,
  // giving -31622401. 2100-01-01 is 99 years after 2001 with 24 leap days: 36159 days of 86400 s,
  // which is 3124137600.
  const Value expected(Dictionary{
      {"big", Value(kUInt64Max)},
      {"neg", Value(kInt64Min)},
      {"when", Value(Date{-31622401.0})},
      {"later", Value(Date{3124137600.0})},
      {"pi", Value(3.25)},
      {"text", Value("a <b> & c")},
      {"data", Value(Bytes{0, 1, 2})},
      {"yes", Value(true)},
      {"list", Value(Array{Value(1), Value("x")})},
  });
  const Value back = decode(xml);
  EXPECT_EQ(back, expected) << back.debugDescription();
}

// ---- strict XML ------------------------------------------------------------------

// A document whose entry "k" (on line 4) holds `value`.
std::string withValue(const std::string& value) {
  // The key path of an error inside `value` is "k".
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "  <key>k</key>" +
         value + "\n</dict>\n</plist>\n";
}

// Each scalar is taken only when its whole text reads as its type.
TEST(PlistXml, ScalarsMustReadExactly) {
  const char* refused[] = {
      "<integer>12abc</integer>",
      "<integer>99999999999999999999999</integer>",
      "<integer>18446744073709551616</integer>",
      "<integer>-9223372036854775809</integer>",
      "<integer></integer>",
      "<integer>1 2</integer>",
      "<integer>0x10</integer>",
      "<integer>--1</integer>",
      "<integer>1.0</integer>",
      "<real>abc</real>",
      "<real></real>",
      "<real>1e999</real>",
      "<real>1.5x</real>",
      "<real>+-1</real>",
      "<real>0x1p3</real>",
      "<date>not a date</date>",
      "<date>2001-02-29T00:00:00Z</date>",
      "<date>2001-13-01T00:00:00Z</date>",
      "<date>2001-01-01T24:00:00Z</date>",
      "<date>2001-01-01T00:60:00Z</date>",
      "<date>2001-01-01 00:00:00Z</date>",
      "<date>2001-01-01T00:00:00</date>",
      "<date>2001-1-01T00:00:00Z</date>",
      "<date></date>",
      "<data>!!!notbase64</data>",
      "<data>AAE</data>",
      "<data>AA=A</data>",
      "<data>AB==</data>",  // bits past the last byte
      "<data>A===</data>",
      "<true>yes</true>",
      "<false>0</false>",
  };
  for (const char* value : refused) {
    SCOPED_TRACE(value);
    try {
      const Value v = decode(withValue(value));
      ADD_FAILURE() << "read as " << v.debugDescription();
    } catch (const FormatError& e) {
      EXPECT_EQ(e.line(), 4u);
      EXPECT_EQ(e.keyPath(), "k");
      EXPECT_NE(std::string(e.what()).find("line 4, key \"k\""), std::string::npos) << e.what();
    }
  }
}

// Surrounding whitespace is skipped in integers but kept in strings, and a leading sign is
// accepted. Years may have fewer or more than four digits: year 1 is 2000 years of 730485 days
// before 2001, which is -63113904000 s.
TEST(PlistXml, ScalarsWrittenExactlyAreTaken) {
  const struct {
    const char* xml;
    Value expected;
  } cases[] = {
      {"<integer> 12\n</integer>", Value(12)},
      {"<integer>+5</integer>", Value(5)},
      {"<integer>-0</integer>", Value(0)},
      {"<integer>18446744073709551615</integer>", Value(kUInt64Max)},
      {"<integer>-9223372036854775808</integer>", Value(kInt64Min)},
      {"<real>-2.5e3</real>", Value(-2500.0)},
      {"<real>7</real>", Value(7.0)},
      {"<real>+infinity</real>", Value(std::numeric_limits<double>::infinity())},
      {"<real>-inf</real>", Value(-std::numeric_limits<double>::infinity())},
      {"<date>2000-02-29T12:00:00Z</date>", Value(Date{-26481600.0})},
      {"<date>1-01-01T00:00:00Z</date>", Value(Date{-63113904000.0})},
      {"<date>12000-01-01T00:00:00Z</date>", Value(Date{315537897600.0})},
      {"<data>\n\tAAEC\n\tAw==\n\t</data>", Value(Bytes{0, 1, 2, 3})},
      {"<data></data>", Value(Bytes{})},
      {"<data/>", Value(Bytes{})},
      {"<string/>", Value("")},
      {"<string>  kept  </string>", Value("  kept  ")},
      {"<string>a<![CDATA[<b>&]]>c<!-- note -->d</string>", Value("a<b>&cd")},
      {"<string>&#x263A;&#65;&quot;&apos;</string>", Value("\xE2\x98\xBA"
                                                           "A\"'")},
      {"<true></true>", Value(true)},
      {"<false/>", Value(false)},
      {"<array/>", Value(Array{})},
      {"<dict/>", Value(Dictionary{})},
  };
  // 2000-02-29T12:00:00Z lies 307 days minus 12 hours before 2001, which is -26481600 s. Base64
  // may span lines, CDATA is taken literally and comments are dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xml);
    EXPECT_EQ(decode(withValue(c.xml)), Value(Dictionary{{"k", c.expected}}));
  }
}

// Markup outside the property-list vocabulary, and anything that could make a
// small file expand, is refused with the line it sits on.
TEST(PlistXml, MarkupOutsideThePropertyListFormIsRefused) {
  const struct {
    const char* name;
    std::string xml;
    std::size_t line;
    const char* keyPath;
  } cases[] = {
      {"unknown element", withValue("<number>1</number>"), 4, "k"},
      {"duplicate key", withValue("<true/><key>k</key><false/>"), 4, "k"},
      {"key without value", "<plist><dict>\n<key>a</key>\n</dict></plist>", 3, "a"},
      {"value without key", "<plist><dict>\n<string>a</string></dict></plist>", 2, ""},
      {"key outside a dictionary", "<plist><array><key>a</key></array></plist>", 1, "[0]"},
      {"element inside a scalar", withValue("<integer>1<string/></integer>"), 4, "k"},
      {"attribute on a value", withValue("<string a=\"1\">x</string>"), 4, "k"},
      {"unknown entity", withValue("<string>&nbsp;</string>"), 4, "k"},
      {"character reference to NUL", withValue("<string>&#0;</string>"), 4, "k"},
      {"control character", withValue("<string>\x01</string>"), 4, "k"},
      {"invalid UTF-8", withValue("<string>\xC3(</string>"), 4, "k"},
      {"entity declarations",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [\n<!ENTITY a \"aaaa\">\n]>\n<plist/>", 2, ""},
      {"other encoding", "<?xml version=\"1.0\" encoding=\"UTF-16\"?><plist/>", 1, ""},
      {"not a plist", "<dict></dict>", 1, ""},
      {"two values", "<plist><true/><false/></plist>", 1, ""},
      {"empty plist", "<plist/>", 1, ""},
      {"unclosed", "<plist><dict>\n<key>a</key><string>x", 2, "a"},
      {"text after the end", "<plist><true/></plist>\ntrailing", 2, ""},
      {"mismatched end", "<plist><array>\n</dict></plist>", 2, ""},
  };
  // The key path joins keys and [index] steps from the root with "/". It is empty when the fault
  // lies outside any entry, and for a key inside an array it is that slot, [0]. A duplicate key is
  // reported under the repeated key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const Value v = decode(c.xml);
      ADD_FAILURE() << "read as " << v.debugDescription();
    } catch (const FormatError& e) {
      EXPECT_EQ(e.line(), c.line) << e.what();
      EXPECT_EQ(e.keyPath(), c.keyPath) << e.what();
    }
  }
}

TEST(PlistXml, ErrorsNameTheNestedKeyAndItsLine) {
  const std::string xml =
      "<plist><dict>\n<key>outer</key><dict>\n<key>list</key><array>\n<integer>1</integer>\n"
      "<integer>x</integer>\n</array></dict></dict></plist>";
  try {
    decode(xml);
    ADD_FAILURE() << "read";
  } catch (const FormatError& e) {
    EXPECT_EQ(e.line(), 5u);
    EXPECT_EQ(e.keyPath(), "outer/list/[1]");
  }
}

TEST(PlistXml, EntryLinesGiveWhereEachRootValueStarts) {
  EntryLines lines;
  const std::string xml =
      "<plist><dict>\n<key>a</key><true/>\n\n<key>b</key>\n<dict><key>c</key>"
      "<true/></dict></dict></plist>";
  decode(std::span(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()), lines);
  EXPECT_EQ(lines, (EntryLines{{"a", 2}, {"b", 5}}));
  const Bytes binary = encodeBinary(Value(Dictionary{{"a", Value(1)}}));
  decode(std::span<const std::uint8_t>(binary), lines);
  EXPECT_TRUE(lines.empty());
}

// Deep nesting is refused before the reader's recursion could exhaust the
// stack; nesting a real file might hold still reads.
TEST(PlistXml, NestingDepthIsBounded) {
  const auto nested = [](int depth) {
    std::string xml = "<plist>";
    for (int i = 0; i < depth; ++i) xml += "<array>";
    xml += "<true/>";
    for (int i = 0; i < depth; ++i) xml += "</array>";
    return xml + "</plist>";
  };
  // 400 levels read and 600 do not, so the limit lies between them. 200000 levels show the limit
  // is met before recursion that deep could run.
  EXPECT_NO_THROW(decode(nested(400)));
  for (const int depth : {600, 200000}) {
    try {
      decode(nested(depth));
      ADD_FAILURE() << depth << " levels read";
    } catch (const FormatError& e) {
      EXPECT_NE(std::string(e.what()).find("nested too deeply"), std::string::npos);
    }
  }
}

// Every truncation and many single-byte changes of a valid file either read or
// are a FormatError; none may crash or read out of bounds.
TEST(PlistXml, MutatedFilesNeverCrash) {
  const std::string valid = encodeXml(Value(Dictionary{
      {"list", Value(Array{Value(1), Value(-1), Value("t\xC3\xA9xt &<>"), Value(2.5)})},
      {"date", Value(Date{12})},
      {"data", Value(Bytes{1, 2, 3})},
      {"big", Value(kUInt64Max)},
      {"yes", Value(true)},
  }));
  // Every prefix is tried, the empty one included. Only FormatError is caught, so any other
  // exception fails the test and a crash ends it.
  for (std::size_t n = 0; n < valid.size(); ++n) {
    try {
      decode(valid.substr(0, n));
    } catch (const FormatError&) {
    }
  }
  for (std::size_t i = 0; i < valid.size(); ++i) {
    // Each replacement is a byte with a meaning in XML markup, or one that is invalid in UTF-8,
    // written at every position in turn.
    for (const char replacement : {'\0', '<', '>', '&', '/', '"', '\xFF', 'x'}) {
      std::string mutated = valid;
      mutated[i] = replacement;
      try {
        decode(mutated);
      } catch (const FormatError&) {
      }
    }
  }
}

// ---- damaged input --------------------------------------------------------------

// A binary property list of the given objects, 1-byte offsets and references.
Bytes craft(const std::vector<Bytes>& objects, std::uint8_t top = 0) {
  Bytes b = {'b', 'p', 'l', 'i', 's', 't', '0', '0'};
  std::vector<std::uint8_t> offsets;
  for (const auto& o : objects) {
    // Offsets and the table position are cast to one byte, so the crafted file must stay under 256
    // bytes before its trailer.
    offsets.push_back(static_cast<std::uint8_t>(b.size()));
    b.insert(b.end(), o.begin(), o.end());
  }
  const auto table = static_cast<std::uint8_t>(b.size());
  b.insert(b.end(), offsets.begin(), offsets.end());
  Bytes trailer(32, 0);
  // Trailer bytes 6 and 7 give the offset and reference sizes. Bytes 15, 23 and 31 are the low
  // bytes of the big-endian object count, top object index and offset-table position, whose upper
  // bytes stay zero.
  trailer[6] = 1;
  trailer[7] = 1;
  trailer[15] = static_cast<std::uint8_t>(objects.size());
  trailer[23] = top;
  trailer[31] = table;
  b.insert(b.end(), trailer.begin(), trailer.end());
  return b;
}

// Objects are listed in index order and references are object numbers. So in the shared-object
// case both array entries point at object 1 and decode to two equal values.
TEST(PlistCodec, CraftedObjectsThatAreValid) {
  const struct {
    const char* name;
    std::vector<Bytes> objects;
    Value expected;
  } cases[] = {
      {"latin-1 text", {{0x51, 0xE9}}, Value("\xC3\xA9")},
      {"utf-16 pair", {{0x62, 0xD8, 0x34, 0xDD, 0x1E}}, Value("\xF0\x9D\x84\x9E")},
      {"float32", {{0x22, 0x40, 0x20, 0x00, 0x00}}, Value(2.5)},
      {"negative 16-byte integer",
       {{0x14, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
         0xFF, 0xFE}},
       Value(-2)},
      {"four-byte integer is unsigned",
       {{0x12, 0xFF, 0xFF, 0xFF, 0xFF}},
       Value(std::int64_t{0xFFFFFFFF})},
      {"long length", {{0x4F, 0x10, 0x02, 0xAA, 0xBB}}, Value(Bytes{0xAA, 0xBB})},
      {"uid", {{0x80, 0x05}}, Value(Dictionary{{"CF$UID", Value(5)}})},
      {"shared object", {{0xA2, 0x01, 0x01}, {0x10, 0x07}}, Value(Array{Value(7), Value(7)})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decodeBytes(craft(c.objects)), c.expected);
  }
}

TEST(PlistCodec, DamagedInputIsAFormatError) {
  Bytes valid = encodeBinary(Value(Array{Value(1)}));
  Bytes badTable = valid;
  badTable[badTable.size() - 1] = 0xF0;  // offset table past the end
  Bytes badRefSize = valid;
  // size minus 25 is trailer byte 7, the reference size, set to a width the reader refuses.
  badRefSize[badRefSize.size() - 25] = 3;

  const struct {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"plain text", Bytes{'h', 'e', 'l', 'l', 'o'}},
      {"magic only", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0'}},
      {"offset table out of range", badTable},
      {"reference size 3", badRefSize},
      {"null object", craft({{0x00}})},
      {"fill object", craft({{0x0F}})},
      {"array holding itself", craft({{0xA1, 0x00}})},
      {"dictionary holding itself", craft({{0xD1, 0x01, 0x00}, {0x51, 'k'}})},
      {"reference past the table", craft({{0xA1, 0x05}})},
      {"top object past the table", craft({{0x10, 0x01}}, 3)},
      {"dictionary key not text", craft({{0xD1, 0x01, 0x02}, {0x10, 0x05}, {0x10, 0x06}})},
      {"text longer than the file", craft({{0x5F, 0x10, 0xFF, 'a'}})},
      {"array longer than the file",
       craft({{0xAF, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
      {"16-byte integer out of range",
       craft({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
      {"unpaired surrogate", craft({{0x61, 0xD8, 0x00}})},
      {"lone low surrogate", craft({{0x61, 0xDC, 0x00}})},
      {"bad real size", craft({{0x21, 0x00, 0x00}})},
      {"set", craft({{0xC1, 0x01}, {0x10, 0x01}})},
      {"truncated integer", craft({{0x13, 0x01}})},
  };
  // The cases cover structural breaks, objects that hold themselves, references or lengths that
  // run past the table or the file, and the null, fill and set kinds. Each must raise FormatError
  // rather than any other exception.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(decodeBytes(c.bytes), FormatError);
  }
  // A truncated end tag fails through the string overload too.
  EXPECT_THROW(decode(std::string("<plist><dict><key>a</key></plist")), FormatError);
}

// Objects shared many times over must not unfold into an exponential tree.
TEST(PlistCodec, SharedObjectsCannotExplode) {
  // Object i holds two references to object i+1, and object 60 is an integer. Fully unfolded, the
  // top array would hold 2^60 copies of that integer, so the decoder must refuse it instead of
  // expanding it.
  std::vector<Bytes> objects;
  for (std::uint8_t i = 0; i < 60; ++i) {
    objects.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
  }
  objects.push_back({0x10, 0x01});
  EXPECT_THROW(decodeBytes(craft(objects)), FormatError);
}

TEST(PlistCodec, NestingDepthIsBounded) {
  const auto nested = [](int depth) {
    Value v(1);
    for (int i = 0; i < depth; ++i) v = Value(Array{std::move(v)});
    return v;
  };
  // 400 nested arrays round-trip in binary. For 2000, the encode-then-decode expression must throw
  // FormatError.
  EXPECT_EQ(decodeBytes(encodeBinary(nested(400))), nested(400));
  EXPECT_THROW(decodeBytes(encodeBinary(nested(2000))), FormatError);
}

// Every truncation and every single-byte change of a valid file either reads
// or is a FormatError; none may crash or read out of bounds.
TEST(PlistCodec, MutatedFilesNeverCrash) {
  const Bytes valid = encodeBinary(Value(Dictionary{
      {"list", Value(Array{Value(1), Value(-1), Value("t\xC3\xA9xt"), Value(2.5)})},
      {"date", Value(Date{12.5})},
      {"data", Value(Bytes{1, 2, 3})},
      {"big", Value(kUInt64Max)},
  }));
  for (std::size_t n = 0; n < valid.size(); ++n) {
    const Bytes prefix(valid.begin(), valid.begin() + static_cast<std::ptrdiff_t>(n));
    try {
      decodeBytes(prefix);
    } catch (const FormatError&) {
    }
  }
  // Mutations start past the 8-byte header, so each one lands in an object, the offset table or
  // the trailer.
  for (std::size_t i = 8; i < valid.size(); ++i) {
    for (const std::uint8_t replacement : {0x00, 0x0F, 0x1F, 0x7F, 0xAF, 0xDF, 0xFF}) {
      Bytes mutated = valid;
      mutated[i] = replacement;
      try {
        decodeBytes(mutated);
      } catch (const FormatError&) {
      }
    }
  }
}

// ---- values ---------------------------------------------------------------------

TEST(PlistValue, IntegersCompareByNumberWhateverTheirType) {
  EXPECT_EQ(Value(std::uint64_t{5}), Value(std::int64_t{5}));
  EXPECT_EQ(Value(std::uint8_t{5}), Value(5));
  // The maximum uint64 does not fit int64, so it is held as BigUnsigned yet still has kind
  // integer. asInt64 and asUInt64 return nullopt when the number is out of their range, and a real
  // never converts.
  EXPECT_TRUE(Value(kUInt64Max).is<BigUnsigned>());
  EXPECT_EQ(Value(kUInt64Max).asInt64(), std::nullopt);
  EXPECT_EQ(Value(kUInt64Max).asUInt64(), kUInt64Max);
  EXPECT_EQ(Value(-1).asUInt64(), std::nullopt);
  EXPECT_EQ(Value(kInt64Min).asInt64(), kInt64Min);
  EXPECT_EQ(Value(2.0).asInt64(), std::nullopt);
  EXPECT_TRUE(Value(kUInt64Max).isInteger());
  EXPECT_EQ(Value(kUInt64Max).kind(), Value::Kind::integer);
  // Booleans and reals are never equal to integers, not even true or 1.0 to 1.
  EXPECT_NE(Value(1), Value(true));
  EXPECT_NE(Value(1), Value(1.0));
}

// Strings print quoted with escapes, data as lowercase hex in angle brackets, arrays in
// parentheses with commas, dictionaries in braces with semicolons, and dates as ISO text with
// milliseconds.
TEST(PlistValue, DebugDescriptionIsReadable) {
  const struct {
    Value value;
    const char* expected;
  } cases[] = {
      {Value(Dictionary{{"a", Value(Array{Value(1), Value(Bytes{0x0A, 0x0B}), Value(true)})}}),
       R"({"a" = (1, <0a0b>, true)})"},
      {Value(Dictionary{{"x", Value(2.5)}, {"y", Value("q\"\n")}}),
       R"({"x" = 2.5; "y" = "q\"\n"})"},
      {Value(Date{0.25}), "2001-01-01T00:00:00.250Z"},
      {Value(kUInt64Max), "18446744073709551615"},
      {Value(-3), "-3"},
      {Value(std::numeric_limits<double>::quiet_NaN()), "nan"},
      {Value(-std::numeric_limits<double>::infinity()), "-inf"},
      {Value(Array{}), "()"},
      {Value(Dictionary{}), "{}"},
      {Value(Bytes{}), "<>"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value.debugDescription(), c.expected);
}

TEST(PlistValue, KindNames) {
  EXPECT_STREQ(kindName(Value(Bytes{}).kind()), "data");
  EXPECT_STREQ(kindName(Value(Date{}).kind()), "date");
  EXPECT_STREQ(kindName(Value(false).kind()), "boolean");
  EXPECT_STREQ(kindName(Value(1).kind()), "integer");
  // Reals are named float.
  EXPECT_STREQ(kindName(Value(1.5).kind()), "float");
  EXPECT_STREQ(kindName(Value("").kind()), "string");
  EXPECT_STREQ(kindName(Value(Array{}).kind()), "array");
  EXPECT_STREQ(kindName(Value(Dictionary{}).kind()), "dictionary");
}

}  // namespace
}  // namespace quib::platform::plist
