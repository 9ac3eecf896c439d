/*
 * These tests cover Defaults, a typed key layer over a Suite: each Key holds a name, a default and
 * a suite, and get and set convert values to and from the plist values the suite stores. The test
 * types opt into encodings by specializing Defaults traits (raw values, preferred raw values,
 * secure archiving, custom collections and sets). The tests check the stored form of each
 * encoding, that an entry which fails to convert reads as the default and stays unchanged, and the
 * helpers for default registration, modify, reset, removal, cloud keys, key equality, key-path
 * checks and AnySerializable.
 */
#include "settings/defaults.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
#include "support/temp_home.hpp"

namespace {

using quib::platform::Suite;
using quib::platform::Uuid;
using quib::platform::plist::Array;
using quib::platform::plist::Dictionary;
using quib::platform::plist::Value;
using ::testing::ElementsAre;

// A Codable record.
struct Item {
  std::string name;
  std::int64_t count = 0;
  double weight = 1;
  bool operator==(const Item&) const = default;

  // Emits all three members. The stored text sorts them by name, so count comes first.
  boost::json::value toJson() const {
    return boost::json::object{{"name", name}, {"count", count}, {"weight", weight}};
  }
  // Decodes every member by key, so a record missing any of them fails to decode.
  static Item decode(const quib::platform::json::Decoder& d) {
    const auto keyed = d.keyed();
    return Item{keyed.decode<std::string>("name"), keyed.decode<std::int64_t>("count"),
                keyed.decode<double>("weight")};
  }
};

enum class Plain { one = 1, two = 2 };  // raw value, not Codable
enum class Coded { alpha, beta };       // raw value "a"/"b", Codable
enum class CodedRaw { alpha, beta };    // Codable, prefers its raw value

// An object that archives with secure coding and is not Codable.
struct Bookmark {
  std::string title;
  bool operator==(const Bookmark&) const = default;
  static constexpr const char* kArchiveClassName = "Bookmark";
  void encode(quib::platform::archive::KeyedArchiver& a) const { a.encode("title", Value(title)); }
  static std::optional<Bookmark> decode(const quib::platform::archive::KeyedUnarchiver& u) {
    auto title = u.decodeAs<std::string>("title");
    // A missing title, or one that is not a string, gives no value, and the read then falls back.
    if (!title) return std::nullopt;
    return Bookmark{*title};
  }
};

// Codable and archivable, preferring the archive.
struct Token {
  std::string text;
  bool operator==(const Token&) const = default;
  // The class name is stored in the archive, so a Token archive does not unarchive as a Bookmark,
  // or the reverse.
  static constexpr const char* kArchiveClassName = "Token";
  void encode(quib::platform::archive::KeyedArchiver& a) const { a.encode("text", Value(text)); }
  static std::optional<Token> decode(const quib::platform::archive::KeyedUnarchiver& u) {
    auto text = u.decodeAs<std::string>("text");
    if (!text) return std::nullopt;
    return Token{*text};
  }
  boost::json::value toJson() const { return boost::json::object{{"text", text}}; }
  static Token decode(const quib::platform::json::Decoder& d) {
    return Token{d.keyed().decode<std::string>("text")};
  }
};

// A custom collection and a custom set type.
struct Bag {
  std::vector<int> items;
  // begin and end let Defaults walk the elements in order and with duplicates. make rebuilds a Bag
  // from the decoded elements.
  auto begin() const { return items.begin(); }
  auto end() const { return items.end(); }
  bool operator==(const Bag&) const = default;
};
struct Flags {
  // A std::set, so members come back deduplicated and sorted.
  std::set<std::string> members;
  auto begin() const { return members.begin(); }
  auto end() const { return members.end(); }
  bool operator==(const Flags&) const = default;
};

}  // namespace

template <>
struct Defaults::RawRepresentable<Plain> {
  using RawValue = int;
  static int rawValue(Plain p) { return static_cast<int>(p); }
  static std::optional<Plain> fromRawValue(int raw) {
    // Only 1 and 2 name a case, so a stored 3 reads as the default.
    if (raw == 1 || raw == 2) return static_cast<Plain>(raw);
    return std::nullopt;
  }
};
template <>
struct Defaults::RawRepresentable<Coded> {
  using RawValue = std::string;
  // codable makes the value stored as JSON text of its raw value, so beta is stored as "\"b\"".
  static constexpr bool codable = true;
  static std::string rawValue(Coded c) { return c == Coded::alpha ? "a" : "b"; }
  static std::optional<Coded> fromRawValue(const std::string& raw) {
    if (raw == "a") return Coded::alpha;
    if (raw == "b") return Coded::beta;
    return std::nullopt;
  }
};
template <>
struct Defaults::RawRepresentable<CodedRaw> : Defaults::RawRepresentable<Coded> {
  static std::string rawValue(CodedRaw c) { return c == CodedRaw::alpha ? "a" : "b"; }
  static std::optional<CodedRaw> fromRawValue(const std::string& raw) {
    if (raw == "a") return CodedRaw::alpha;
    if (raw == "b") return CodedRaw::beta;
    return std::nullopt;
  }
};
template <>
inline constexpr bool Defaults::PreferRawRepresentable<CodedRaw> = true;
// Token is both Codable and archivable, and this flag makes it stored as archive data.
template <>
inline constexpr bool Defaults::PreferNSSecureCoding<Token> = true;
template <>
struct Defaults::CollectionSerializable<Bag> {
  using Element = int;
  static Bag make(std::vector<int> elements) { return Bag{std::move(elements)}; }
};
template <>
struct Defaults::SetAlgebraSerializable<Flags> {
  using Element = std::string;
  static Flags make(std::vector<std::string> elements) {
    return Flags{{elements.begin(), elements.end()}};
  }
};

namespace {

class DefaultsTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  // Opened inside the temporary home, so every test starts from an empty suite.
  Defaults::SuitePtr suite = Suite::open("test.defaults");
};

TEST_F(DefaultsTest, ListOfRecordsIsStoredAsSortedJsonTexts) {
  const Defaults::Key<std::vector<Item>> key("items", std::vector<Item>{}, suite);
  EXPECT_TRUE(Defaults::get(key).empty());

  Defaults::set(key, {Item{"a/b", 2, 0.5}, Item{"c", -1, 3}});
  const auto stored = suite->storedObject("items");
  ASSERT_TRUE(stored);
  // The slash in "a/b" is escaped, members are sorted, and weight 3 is written without a fraction.
  EXPECT_EQ(*stored, Value(Array{Value(R"({"count":2,"name":"a\/b","weight":0.5})"),
                                 Value(R"({"count":-1,"name":"c","weight":3})")}));
  EXPECT_THAT(Defaults::get(key), ElementsAre(Item{"a/b", 2, 0.5}, Item{"c", -1, 3}));
}

TEST_F(DefaultsTest, EntryThatDoesNotConvertReadsAsDefaultAndStaysUnchanged) {
  const Defaults::Key<int> key("number", 5, suite);
  struct Case {
    Value stored;
    int expected;
  };
  // "7" holds a JSON number and reads as 7, and 4.0 is integral so it reads as 4. 4.5, true and
  // 2^40 (too large for int) all read as the default 5.
  const std::vector<Case> cases = {
      {Value("abc"), 5},                  // text that is no JSON number
      {Value("7"), 7},                    // text holding the value's JSON form
      {Value(9), 9},                      // the value itself
      {Value(4.0), 4},                    // an integral floating-point number
      {Value(4.5), 5},                    // not integral
      {Value(true), 5},                   // another type
      {Value(std::int64_t{1} << 40), 5},  // does not fit
  };
  for (const auto& c : cases) {
    suite->set("number", c.stored);
    EXPECT_EQ(Defaults::get(key), c.expected) << c.stored.debugDescription();
    // Reading never rewrites the entry, whether the conversion succeeded or failed.
    EXPECT_EQ(suite->storedObject("number"), c.stored);
  }
}

TEST_F(DefaultsTest, DefaultsAreRegisteredOnlyForFixedNonEmptyDefaults) {
  const Defaults::Key<std::string> fixed("fixed", "hello", suite);
  const Defaults::Key<std::string> computed("computed", suite, [] { return std::string("now"); });
  const Defaults::Key<std::optional<int>> optional("optional", suite);
  // Only the fixed default is registered: the suite answers "hello" while nothing is stored. The
  // computed default comes from calling the closure on each get, and the optional key registers
  // nothing.
  EXPECT_EQ(suite->object("fixed"), Value("hello"));
  EXPECT_EQ(suite->storedObject("fixed"), std::nullopt);
  EXPECT_EQ(suite->object("computed"), std::nullopt);
  EXPECT_EQ(Defaults::get(computed), "now");
  EXPECT_EQ(suite->object("optional"), std::nullopt);
  EXPECT_EQ(Defaults::get(optional), std::nullopt);
}

TEST_F(DefaultsTest, WritingEmptyOptionalRemovesTheEntry) {
  const Defaults::Key<std::optional<Uuid>> key("uuid", suite);
  const auto id = *Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
  Defaults::set(key, std::optional<Uuid>(id));
  // A Uuid is stored as uppercase text. Writing an empty optional then removes the entry.
  EXPECT_EQ(suite->storedObject("uuid"), Value("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
  EXPECT_EQ(Defaults::get(key), id);
  Defaults::set(key, std::optional<Uuid>());
  EXPECT_EQ(suite->storedObject("uuid"), std::nullopt);
  EXPECT_EQ(Defaults::get(key), std::nullopt);

  suite->set("uuid", Value("not a uuid"));
  // Text that does not parse as a Uuid reads as nullopt.
  EXPECT_EQ(Defaults::get(key), std::nullopt);
}

TEST_F(DefaultsTest, RawValueTypesStoreRawValueOrJsonText) {
  const Defaults::Key<Plain> plain("plain", Plain::one, suite);
  const Defaults::Key<Coded> coded("coded", Coded::alpha, suite);
  const Defaults::Key<CodedRaw> codedRaw("codedRaw", CodedRaw::alpha, suite);

  Defaults::set(plain, Plain::two);
  Defaults::set(coded, Coded::beta);
  Defaults::set(codedRaw, CodedRaw::beta);
  // Plain stores its bare integer, Coded stores JSON text, and CodedRaw stores its bare raw
  // string.
  EXPECT_EQ(suite->storedObject("plain"), Value(2));
  EXPECT_EQ(suite->storedObject("coded"), Value("\"b\""));
  EXPECT_EQ(suite->storedObject("codedRaw"), Value("b"));
  EXPECT_EQ(Defaults::get(plain), Plain::two);
  EXPECT_EQ(Defaults::get(coded), Coded::beta);
  EXPECT_EQ(Defaults::get(codedRaw), CodedRaw::beta);

  // Raw values that name no case read as the default.
  suite->set("plain", Value(3));
  suite->set("coded", Value("\"z\""));
  suite->set("codedRaw", Value("z"));
  EXPECT_EQ(Defaults::get(plain), Plain::one);
  EXPECT_EQ(Defaults::get(coded), Coded::alpha);
  EXPECT_EQ(Defaults::get(codedRaw), CodedRaw::alpha);
}

TEST_F(DefaultsTest, MapWithIntegerKeysUsesTextKeysAndDropsBadOnes) {
  using Map = std::map<int, std::string>;
  const Defaults::Key<Map> key("map", Map{}, suite);
  Defaults::set(key, Map{{1, "one"}, {20, "twenty"}});
  EXPECT_EQ(suite->storedObject("map"),
            Value(Dictionary{{"1", Value("one")}, {"20", Value("twenty")}}));

  suite->set("map", Value(Dictionary{{"1", Value("one")}, {"x", Value("bad")}, {"3", Value(3)}}));
  // "x" is not an integer key and 3 is not a string, so only the entry for 1 survives.
  EXPECT_EQ(Defaults::get(key), (Map{{1, "one"}}));
}

TEST_F(DefaultsTest, ListElementsThatFailAreDropped) {
  const Defaults::Key<std::vector<int>> ints("ints", std::vector<int>{}, suite);
  suite->set("ints", Value(Array{Value(1), Value("x"), Value("4"), Value(3)}));
  // "x" is dropped while "4" converts, and the remaining elements keep their order.
  EXPECT_THAT(Defaults::get(ints), ElementsAre(1, 4, 3));

  const Defaults::Key<std::vector<Uuid>> ids("ids", std::vector<Uuid>{}, suite);
  suite->set("ids", Value(Array{Value("bad"), Value("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")}));
  ASSERT_EQ(Defaults::get(ids).size(), 1u);
}

TEST_F(DefaultsTest, RangesAreTwoEntryLists) {
  const Defaults::Key<Defaults::Range<int>> range("range", {0, 0}, suite);
  Defaults::set(range, {1, 5});
  EXPECT_EQ(suite->storedObject("range"), Value(Array{Value(1), Value(5)}));
  EXPECT_EQ(Defaults::get(range), (Defaults::Range<int>{1, 5}));

  const Defaults::Key<Defaults::ClosedRange<double>> closed("closed", {0, 1}, suite);
  suite->set("closed", Value(Array{Value(1.5)}));
  // A one-element array is not a range, so the default {0, 1} is returned.
  EXPECT_EQ(Defaults::get(closed), (Defaults::ClosedRange<double>{0, 1}));
  suite->set("closed", Value(Array{Value(1.5), Value(2)}));
  EXPECT_EQ(Defaults::get(closed), (Defaults::ClosedRange<double>{1.5, 2}));
}

TEST_F(DefaultsTest, SetsAndCustomCollectionsRoundTrip) {
  const Defaults::Key<std::set<std::string>> set("set", std::set<std::string>{}, suite);
  Defaults::set(set, {"b", "a"});
  // The set is stored as a sorted array. The Bag below keeps its order and its duplicate 3.
  EXPECT_EQ(suite->storedObject("set"), Value(Array{Value("a"), Value("b")}));
  EXPECT_EQ(Defaults::get(set), (std::set<std::string>{"a", "b"}));

  const Defaults::Key<Bag> bag("bag", Bag{}, suite);
  Defaults::set(bag, Bag{{3, 1, 3}});
  EXPECT_EQ(suite->storedObject("bag"), Value(Array{Value(3), Value(1), Value(3)}));
  EXPECT_EQ(Defaults::get(bag), (Bag{{3, 1, 3}}));

  const Defaults::Key<Flags> flags("flags", Flags{}, suite);
  Defaults::set(flags, Flags{{"x", "y"}});
  EXPECT_EQ(Defaults::get(flags), (Flags{{"x", "y"}}));
}

TEST_F(DefaultsTest, UrlUuidAndColor) {
  const Defaults::Key<std::optional<Defaults::URL>> url("url", suite);
  Defaults::set(url, std::optional<Defaults::URL>(Defaults::URL("https://example.org/a?b=1")));
  // The URL is stored as JSON text, with slashes escaped.
  EXPECT_EQ(suite->storedObject("url"), Value(R"("https:\/\/example.org\/a?b=1")"));
  EXPECT_EQ(Defaults::get(url)->buffer(), "https://example.org/a?b=1");

  const Defaults::Color red{"kCGColorSpaceSRGB", {1, 0, 0, 1}, {}};
  const Defaults::Color named{std::nullopt, {}, "systemRed"};
  const Defaults::Key<std::optional<Defaults::Color>> color("color", suite);
  Defaults::set(color, std::optional(red));
  // A color with a color space is stored as [space name, components]. A named color is stored as
  // Data instead.
  EXPECT_EQ(suite->storedObject("color"),
            Value(Array{Value("kCGColorSpaceSRGB"),
                        Value(Array{Value(1.0), Value(0.0), Value(0.0), Value(1.0)})}));
  EXPECT_EQ(Defaults::get(color), red);
  Defaults::set(color, std::optional(named));
  EXPECT_TRUE(suite->storedObject("color")->is<Defaults::Data>());
  EXPECT_EQ(Defaults::get(color), named);
}

TEST_F(DefaultsTest, ArchivedObjects) {
  const Defaults::Key<std::optional<Bookmark>> bookmark("bookmark", suite);
  Defaults::set(bookmark, std::optional(Bookmark{"home"}));
  EXPECT_TRUE(suite->storedObject("bookmark")->is<Defaults::Data>());
  EXPECT_EQ(Defaults::get(bookmark), Bookmark{"home"});

  // An archive of another class does not unarchive as this one.
  const Defaults::Key<std::optional<Token>> token("bookmark", suite);
  // The key name is the same, but the archive holds a Bookmark, so the Token read gives nullopt.
  // After a Token is written, the Bookmark read fails the same way.
  EXPECT_EQ(Defaults::get(token), std::nullopt);
  Defaults::set(token, std::optional(Token{"t"}));
  EXPECT_TRUE(suite->storedObject("bookmark")->is<Defaults::Data>());
  EXPECT_EQ(Defaults::get(token), Token{"t"});
  EXPECT_EQ(Defaults::get(bookmark), std::nullopt);
}

TEST_F(DefaultsTest, NonFiniteNumberInRecordRemovesEntryAndSaysSo) {
  const Defaults::Key<std::optional<Item>> key("item", suite);
  Defaults::set(key, std::optional(Item{"x", 1, 2}));
  quib::platform::log::CapturedLines lines;
  // An infinite weight cannot be written as JSON, so set removes the entry and logs exactly one
  // line rather than keeping the old value.
  Defaults::set(key, std::optional(Item{"x", 1, std::numeric_limits<double>::infinity()}));
  EXPECT_EQ(suite->storedObject("item"), std::nullopt);
  EXPECT_EQ(lines.lines().size(), 1u);
}

TEST_F(DefaultsTest, ModifyResetAndRemoveAll) {
  const Defaults::Key<int> a("a", 1, suite);
  const Defaults::Key<int> b("b", 2, suite);
  // modify reads the current value, applies the closure and stores the result. The subscript and
  // at() reach the same stored entry.
  Defaults::modify(a, [](int& v) { v += 10; });
  EXPECT_EQ(Defaults::get(a), 11);
  EXPECT_FALSE(a.isDefaultValue());
  Defaults::in(suite)[b] = 20;
  EXPECT_EQ(Defaults::at(b).get(), 20);

  // reset accepts several keys, or key names together with a suite.
  Defaults::reset(a, b);
  EXPECT_TRUE(a.isDefaultValue());
  EXPECT_EQ(Defaults::get(b), 2);

  Defaults::set(a, 5);
  Defaults::reset({"a"}, suite);
  EXPECT_EQ(Defaults::get(a), 1);

  Defaults::set(a, 5);
  Defaults::set(b, 6);
  suite->set("other", Value("x"));
  // removeAll clears every stored entry, including the unknown "other", while registered defaults
  // still answer.
  Defaults::removeAll(suite);
  EXPECT_TRUE(suite->storedEntries().empty());
  EXPECT_EQ(Defaults::get(a), 1);  // registered defaults still answer
  EXPECT_EQ(suite->object("b"), Value(2));
}

TEST_F(DefaultsTest, CloudFlagHandsKeyToRegistry) {
  // The fourth constructor argument puts the key into CloudKeys. Without it the key is not
  // registered.
  const Defaults::Key<int> synced("synced", 0, suite, true);
  const Defaults::Key<int> local("local", 0, suite);
  EXPECT_TRUE(Defaults::CloudKeys::contains(synced));
  EXPECT_FALSE(Defaults::CloudKeys::contains(local));
}

TEST_F(DefaultsTest, KeysCompareByNameAndSuite) {
  const auto other = Suite::open("test.other");
  const Defaults::Key<int> a("k", 0, suite);
  const Defaults::Key<int> same("k", 1, suite);
  const Defaults::Key<int> elsewhere("k", 0, other);
  // Keys compare and hash by name and suite, whatever their defaults, so the same name in another
  // suite is a different key.
  EXPECT_TRUE(static_cast<const Defaults::_AnyKey&>(a) == same);
  EXPECT_EQ(a.hash(), same.hash());
  EXPECT_FALSE(static_cast<const Defaults::_AnyKey&>(a) == elsewhere);
}

TEST(KeyPath, Validity) {
  struct Case {
    std::string name;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"querylog-numberofqueries", true},
                                         {"a.b", false},
                                         {"@name", false},
                                         {"na@me", true},
                                         {"caf\xC3\xA9", false},
                                         {"line\r\nend", true},
                                         {"", true}}) {
    // A dot, a leading "@" and non-ASCII bytes make a key path invalid. An "@" later in the name
    // is allowed.
    EXPECT_EQ(Defaults::isValidKeyPath(c.name), c.valid) << c.name;
  }
}

TEST(AnySerializable, EqualityByTypeAndValue) {
  using Defaults::AnySerializable;
  // Equality requires the same type as well as the same value: 5 differs from 5.0 and 1 from true,
  // while a literal equals the same std::string. Vector order matters, and 0.0 equals -0.0 with
  // the same hash.
  EXPECT_EQ(AnySerializable(5), AnySerializable(5));
  EXPECT_NE(AnySerializable(5), AnySerializable(5.0));
  EXPECT_NE(AnySerializable(1), AnySerializable(true));
  EXPECT_EQ(AnySerializable("a"), AnySerializable(std::string("a")));
  EXPECT_NE(AnySerializable(nullptr), AnySerializable(nullptr));
  EXPECT_EQ(AnySerializable(std::vector<int>{1, 2}), AnySerializable(std::vector<int>{1, 2}));
  EXPECT_NE(AnySerializable(std::vector<int>{1, 2}), AnySerializable(std::vector<int>{2, 1}));
  const std::map<std::string, int> m{{"a", 1}};
  EXPECT_EQ(AnySerializable(m), AnySerializable(m));
  EXPECT_EQ(AnySerializable(m).hash(), AnySerializable(m).hash());
  EXPECT_EQ(AnySerializable(0.0).hash(), AnySerializable(-0.0).hash());
  EXPECT_EQ(AnySerializable(0.0), AnySerializable(-0.0));
}

TEST_F(DefaultsTest, AnySerializableKeyRoundTripsAndNilRemoves) {
  using Defaults::AnySerializable;
  const Defaults::Key<AnySerializable> key("any", AnySerializable(1), suite);
  Defaults::set(key, AnySerializable(Item{"r", 1, 1}));
  // get<Item> decodes the stored record. set replaces the held value, and get of another type
  // returns nullopt.
  EXPECT_EQ(Defaults::get(key).get<Item>(), (Item{"r", 1, 1}));
  AnySerializable any = Defaults::get(key);
  any.set(42);
  EXPECT_EQ(any.get<int>(), 42);
  EXPECT_EQ(any.get<std::string>(), std::nullopt);
  // Setting the null value removes the entry, so the key reads its default 1 again.
  Defaults::set(key, AnySerializable(nullptr));
  EXPECT_EQ(suite->storedObject("any"), std::nullopt);
  EXPECT_EQ(Defaults::get(key), AnySerializable(1));
}

}  // namespace
