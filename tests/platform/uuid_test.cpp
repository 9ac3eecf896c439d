/*
 * Pins the text form and byte layout of Uuid. parse accepts only the 36-character hyphenated form,
 * in any letter case, and uuidString always writes upper case. random yields version-4 values that
 * round-trip through text, and the default value is the nil UUID, which orders below a parsed one
 * and hashes by value.
 */
#include "platform/uuid.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace quib::platform {
namespace {

constexpr const char* kCanonical = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

TEST(Uuid, ParsesEitherLetterCaseAndWritesUpperCase) {
  for (const char* text : {"E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
                           "e621e1f8-c36c-495a-93fc-0c247a3e6e5f",
                           "e621E1f8-C36c-495a-93Fc-0c247A3E6e5f"}) {
    const auto uuid = Uuid::parse(text);
    ASSERT_TRUE(uuid) << text;
    EXPECT_EQ(uuid->uuidString(), kCanonical);
  }
  // bytes() keeps text order: the first hex pair "E6" is byte 0 and the last pair "5F" is byte 15.
  EXPECT_EQ(Uuid::parse(kCanonical)->bytes()[0], 0xE6);
  EXPECT_EQ(Uuid::parse(kCanonical)->bytes()[15], 0x5F);
}

// Braces, missing or shifted hyphens, blanks, a URN prefix, one digit too few or too many, and a
// non-hex letter are all refused.
TEST(Uuid, RefusesOtherSpellings) {
  for (const char* text : {
           "",
           "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",
           "E621E1F8C36C495A93FC0C247A3E6E5F",
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",
           "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",
           "E621E1F8-C36C-495A-93FC0-C247A3E6E5F",
           "E621E1F8 C36C 495A 93FC 0C247A3E6E5F",
           " E621E1F8-C36C-495A-93FC-0C247A3E6E5",
           "urn:uuid:E621E1F8-C36C-495A-93FC-0C247A3E6E5F",
       }) {
    EXPECT_FALSE(Uuid::parse(text)) << text;
  }
}

TEST(Uuid, RandomIsVersionFourAndUnique) {
  std::unordered_set<Uuid> seen;
  for (int i = 0; i < 100; ++i) {
    const Uuid u = Uuid::random();
    // The high nibble of byte 6 carries the version (4), and the top two bits of byte 8 carry the
    // variant, 10 in binary.
    EXPECT_EQ(u.bytes()[6] >> 4, 4);
    EXPECT_EQ(u.bytes()[8] >> 6, 2);
    // insert returns false for a repeat, so any duplicate among 100 draws fails here.
    EXPECT_TRUE(seen.insert(u).second);
    EXPECT_EQ(Uuid::parse(u.uuidString()), u);
  }
}

TEST(Uuid, NilAndOrdering) {
  EXPECT_EQ(Uuid().uuidString(), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(Uuid::parse("00000000-0000-0000-0000-000000000000"), Uuid());
  EXPECT_LT(Uuid(), *Uuid::parse(kCanonical));
  // Equal values parsed from different letter cases must hash alike, as unordered_set above needs.
  EXPECT_EQ(std::hash<Uuid>{}(*Uuid::parse(kCanonical)),
            std::hash<Uuid>{}(*Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f")));
}

}  // namespace
}  // namespace quib::platform
