/*
 * Tests the keyed archive, which stores an object as a property list holding an archiver name, the
 * object's class name and a dictionary of its fields. A type takes part by declaring
 * kArchiveClassName, an encode that writes fields by key, and a static decode that returns nothing
 * when a field cannot be read. unarchivedObject requires the stored class to match the requested
 * type, while unarchiveFields returns the field dictionary alone.
 */
#include "platform/archive/keyed_archive.hpp"

#include <gtest/gtest.h>

#include "platform/plist/codec.hpp"

namespace quib::platform::archive {
namespace {

struct PaletteColor {
  static constexpr const char* kArchiveClassName = "QuibPaletteColor";
  double red = 0, green = 0, blue = 0;
  std::string name;

  // Fields are written under fixed keys, and decode reads the same keys back.
  void encode(KeyedArchiver& archiver) const {
    archiver.encode("red", red);
    archiver.encode("green", green);
    archiver.encode("blue", blue);
    archiver.encode("name", name);
  }
  // decodeAs returns nothing when a key is missing or its value is not of the requested type. All
  // four reads are checked before the object is built.
  static std::optional<PaletteColor> decode(const KeyedUnarchiver& unarchiver) {
    auto red = unarchiver.decodeAs<double>("red");
    auto green = unarchiver.decodeAs<double>("green");
    auto blue = unarchiver.decodeAs<double>("blue");
    auto name = unarchiver.decodeAs<std::string>("name");
    if (!red || !green || !blue || !name) return std::nullopt;
    return PaletteColor{*red, *green, *blue, *name};
  }
  bool operator==(const PaletteColor&) const = default;
};

// Same fields, another class.
struct OtherColor : PaletteColor {
  // Reuses PaletteColor's fields and encoding under a different class name, so its archive differs
  // from a PaletteColor archive only in that name.
  static constexpr const char* kArchiveClassName = "QuibOtherColor";
  static std::optional<OtherColor> decode(const KeyedUnarchiver& unarchiver) {
    auto base = PaletteColor::decode(unarchiver);
    if (!base) return std::nullopt;
    OtherColor c;
    static_cast<PaletteColor&>(c) = *base;
    return c;
  }
};

// Checked at compile time, so a change that drops a member the concept needs fails the build here.
static_assert(SecureCoding<PaletteColor>);

TEST(KeyedArchive, RoundTrip) {
  const PaletteColor color{0.25, 0.5, 1.0, "sky"};
  const plist::Bytes bytes = archivedData(color);
  EXPECT_EQ(unarchivedObject<PaletteColor>(bytes), color);
}

// Decoding fails in both directions, even though the fields match, because the stored class name
// must match the requested type.
TEST(KeyedArchive, AnotherClassGivesNothing) {
  EXPECT_EQ(unarchivedObject<OtherColor>(archivedData(PaletteColor{0, 0, 0, "x"})), std::nullopt);
  EXPECT_EQ(unarchivedObject<PaletteColor>(archivedData(OtherColor{})), std::nullopt);
}

// Every case must fail both when reading the field dictionary and when decoding a full object. The
// bytes are empty, arbitrary or truncated; or a list instead of a dictionary; or a dictionary with
// no class or another archiver; or fields nested 2000 arrays deep, an unreadable XML real, or
// fields that are not a dictionary.
TEST(KeyedArchive, BytesThatAreNoArchiveGiveNothing) {
  const auto fields = plist::Dictionary{{"red", plist::Value(1.0)}};
  const struct {
    const char* name;
    plist::Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"garbage", {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01}},
      {"damaged archive", [] {
         plist::Bytes b = archivedData(PaletteColor{});
         // Cutting the archive to half its length leaves bytes that cannot be read as a property
         // list.
         b.resize(b.size() / 2);
         return b;
       }()},
      {"plain list", plist::encodeBinary(plist::Value(plist::Array{plist::Value(1)}))},
      {"no class", plist::encodeBinary(plist::Value(plist::Dictionary{
                       {"$archiver", plist::Value("QuibKeyedArchiver")},
                       {"$fields", plist::Value(fields)}}))},
      {"other archiver", plist::encodeBinary(plist::Value(plist::Dictionary{
                             {"$archiver", plist::Value("SomeoneElse")},
                             {"$class", plist::Value("QuibPaletteColor")},
                             {"$fields", plist::Value(fields)}}))},
      {"fields nested too deeply", [&] {
         plist::Value deep(1.0);
         // Each pass wraps the previous value in a one-element array, giving 2000 levels around
         // the number.
         for (int i = 0; i < 2000; ++i) deep = plist::Value(plist::Array{std::move(deep)});
         return plist::encodeBinary(plist::Value(plist::Dictionary{
             {"$archiver", plist::Value("QuibKeyedArchiver")},
             {"$class", plist::Value("QuibPaletteColor")},
             {"$fields", plist::Value(plist::Dictionary{{"red", std::move(deep)}})}}));
       }()},
      {"XML with a value that does not read", [] {
         const std::string xml =
             "<plist><dict><key>$archiver</key><string>QuibKeyedArchiver</string>"
             "<key>$class</key><string>QuibPaletteColor</string><key>$fields</key>"
             "<dict><key>red</key><real>1.0abc</real></dict></dict></plist>";
         return plist::Bytes(xml.begin(), xml.end());
       }()},
      {"fields not a dictionary", plist::encodeBinary(plist::Value(plist::Dictionary{
                                      {"$archiver", plist::Value("QuibKeyedArchiver")},
                                      {"$class", plist::Value("QuibPaletteColor")},
                                      {"$fields", plist::Value(1)}}))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(unarchiveFields(c.bytes, "QuibPaletteColor"), std::nullopt) << c.name;
    EXPECT_EQ(unarchivedObject<PaletteColor>(c.bytes), std::nullopt) << c.name;
  }
}

// The archive itself reads fine, so unarchiveFields succeeds. Only the typed decode rejects red,
// because an integer is not read as a double.
TEST(KeyedArchive, FieldsOfTheWrongTypeGiveNothing) {
  const auto bytes = archive("QuibPaletteColor", {{"red", plist::Value(1)},  // integer, not real
                                                  {"green", plist::Value(0.0)},
                                                  {"blue", plist::Value(0.0)},
                                                  {"name", plist::Value("x")}});
  EXPECT_TRUE(unarchiveFields(bytes, "QuibPaletteColor"));
  EXPECT_EQ(unarchivedObject<PaletteColor>(bytes), std::nullopt);
}

}  // namespace
}  // namespace quib::platform::archive
