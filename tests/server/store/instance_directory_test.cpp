// The servers as both faces manage them.
#include "server/instance_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::server {
namespace {

using ::testing::HasSubstr;

QUIB_Instance server(std::string name, std::string host = "192.0.2.1") {
  QUIB_Instance i;
  i.name = std::move(name);
  i.host = std::move(host);
  i.apiPath = "/control";
  return i;
}

std::string lowered(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

class InstanceDirectoryTest : public ::testing::Test {
 protected:
  quib::testing::TempHome home;
  int announced = 0;
  InstanceDirectory directory{[this] { ++announced; }};
};

// Each add announces once, so two adds leave the counter at 2, and the later add is placed after
// the earlier one by positionOrder.
TEST_F(InstanceDirectoryTest, AddsEditsAndRemovesByIdInAnyCaseAnnouncingEachChange) {
  const auto a = directory.add(server("A"));
  const auto b = directory.add(server("B"));
  EXPECT_NE(a.id, platform::Uuid());
  EXPECT_GT(b.positionOrder, a.positionOrder);
  EXPECT_EQ(announced, 2);

  // The identifier is passed lowercased, so this lookup does not depend on the case of the id
  // text.
  ASSERT_TRUE(directory.find(lowered(a.identifier())));
  EXPECT_EQ(directory.find(lowered(a.identifier()))->name, "A");

  // The closure also changes id and positionOrder, but the checks below show that only the name
  // takes effect: id and position stay as stored.
  const auto edited = directory.edit(lowered(b.identifier()), [](QUIB_Instance& i) {
    i.name = "B2";
    i.id = platform::Uuid::random();  // not the edit's to change
    i.positionOrder = -5;
  });
  EXPECT_EQ(edited.id, b.id);
  EXPECT_EQ(edited.positionOrder, b.positionOrder);
  // Index 1 is still B's slot, so the edit kept the instance where it was in the list.
  EXPECT_EQ(directory.instances().at(1).name, "B2");
  EXPECT_EQ(announced, 3);

  // Removal by a lowercased id is the fourth announced change. Afterwards the same id in canonical
  // form is unknown to both remove and edit.
  directory.remove(lowered(a.identifier()));
  EXPECT_EQ(announced, 4);
  EXPECT_THROW(directory.remove(a.identifier()), UnknownInstanceError);
  EXPECT_THROW(directory.edit(a.identifier(), [](QUIB_Instance&) {}), UnknownInstanceError);
  // These ids are malformed rather than unknown: an empty string, plain text, and a UUID one hex
  // digit short (35 characters). Both remove and find throw InvalidInstanceError for them, not
  // UnknownInstanceError.
  for (const auto* id : {"", "not-an-id", "11111111-1111-1111-1111-11111111111"}) {
    EXPECT_THROW(directory.remove(id), InvalidInstanceError) << id;
    EXPECT_THROW(directory.find(id), InvalidInstanceError) << id;
  }
  // A 100000-character string is also reported as invalid rather than searched for.
  EXPECT_THROW(directory.find(std::string(100000, 'a')), InvalidInstanceError);
  EXPECT_EQ(announced, 4) << "nothing announced for what did not land";
  EXPECT_EQ(directory.instances().size(), 1u);
}

// For each case the change is applied to a fresh instance, and add must refuse it with a message
// containing the listed text.
TEST_F(InstanceDirectoryTest, RefusesWhatNoRequestCouldCarryBeforeStoringIt) {
  struct Case {
    const char* what;
    std::function<void(QUIB_Instance&)> change;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"blank name", [](QUIB_Instance& i) { i.name = " \t"; }, "name must not be blank"},
      {"bad port", [](QUIB_Instance& i) { i.port = 70000; }, "port"},
      {"header name with a blank",
       [](QUIB_Instance& i) {
         i.headers = std::map<std::string, std::string>{{"X Key", "v"}};
       },
       "invalid header name"},
      {"header name with a separator",
       [](QUIB_Instance& i) {
         i.headers = std::map<std::string, std::string>{{"X:Key", "v"}};
       },
       "invalid header name"},
      {"header name with a control",
       [](QUIB_Instance& i) {
         i.headers = std::map<std::string, std::string>{{"X\x1b", "v"}};
       },
       "invalid header name"},
      {"empty header name",
       [](QUIB_Instance& i) {
         i.headers = std::map<std::string, std::string>{{"", "v"}};
       },
       "invalid header name"},
      {"header value that forges a field",
       [](QUIB_Instance& i) {
         // A CR LF inside the value would begin a new header line, and the expected refusal says
         // the value must be one line.
         i.headers = std::map<std::string, std::string>{{"X-Key", "v\r\nHost: evil"}};
       },
       "must be one line"},
      {"header value with a NUL",
       [](QUIB_Instance& i) {
         // The length 3 keeps the embedded NUL, which would otherwise end the literal at "v".
         i.headers = std::map<std::string, std::string>{{"X-Key", std::string("v\0w", 3)}};
       },
       "must be one line"},
  };
  // A single stored instance is the target of every edit. The counter is reset so that the final
  // check counts only what the cases did.
  const auto kept = directory.add(server("Kept"));
  announced = 0;
  for (const auto& c : cases) {
    auto instance = server("n");
    c.change(instance);
    try {
      directory.add(instance);
      ADD_FAILURE() << c.what << ": stored";
    } catch (const InvalidInstanceError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.message)) << c.what;
    }
    // An edit into the same shape is refused too, and leaves the stored one as it was.
    EXPECT_THROW(directory.edit(kept.identifier(), c.change), InvalidInstanceError) << c.what;
  }
  EXPECT_EQ(announced, 0);
  ASSERT_EQ(directory.instances().size(), 1u);
  // After every refused edit, the stored instance still equals what add returned.
  EXPECT_EQ(directory.instances()[0], kept);

  auto fine = server("Tokens");
  // The name uses only token characters such as underscore, dot, tilde and the listed punctuation,
  // and the value contains spaces. Both are accepted.
  fine.headers = std::map<std::string, std::string>{{"X-Api_Key.1~!#$%&'*+^`|", "Bearer a b"}};
  EXPECT_NO_THROW(directory.add(fine));
}

TEST_F(InstanceDirectoryTest, ListsWithSecretsMaskedUnlessAskedFor) {
  auto secret = server("Proxy");
  secret.password = "pw-789";
  secret.headers = std::map<std::string, std::string>{{"Authorization", "Bearer tok-123"}};
  directory.add(secret);
  directory.add(server("Plain"));

  // By default list empties the password but reports its presence through passwordSet, and it
  // replaces each header value with kMaskedValue.
  const auto masked = directory.list();
  ASSERT_EQ(masked.size(), 2u);
  EXPECT_TRUE(masked[0].passwordSet);
  EXPECT_EQ(masked[0].instance.password, "");
  EXPECT_EQ(masked[0].instance.headers->at("Authorization"), InstanceDirectory::kMaskedValue);
  EXPECT_FALSE(masked[1].passwordSet);
  // The JSON form has no password key at all, and the header token appears nowhere in the
  // serialized text.
  const auto json = masked[0].toJson();
  EXPECT_FALSE(json.contains("password"));
  EXPECT_EQ(json.at("passwordSet"), true);
  EXPECT_THAT(boost::json::serialize(json), ::testing::Not(HasSubstr("tok-123")));

  // Secrets::shown returns the stored password and header values unchanged.
  const auto shown = directory.list(InstanceDirectory::Secrets::shown);
  EXPECT_EQ(shown[0].instance.password, "pw-789");
  EXPECT_EQ(shown[0].instance.headers->at("Authorization"), "Bearer tok-123");
}

TEST_F(InstanceDirectoryTest, AnUnreadableListIsAnErrorAndIsNeverOverwritten) {
  const std::string junk = "{not a list";
  // The bytes are written straight into the suite under the storage key, bypassing the directory,
  // and they do not decode as a list.
  const platform::plist::Value stored(platform::plist::Bytes(junk.begin(), junk.end()));
  const auto suite = platform::Suite::open(kAppGroupSuiteName);
  suite->set(InstanceStorage::kStorageKey, stored);
  // Listing, adding and removing all fail with InstanceListEditError. The stored entry is compared
  // afterwards to show that nothing replaced it, and the counter shows nothing was announced.
  EXPECT_THROW(directory.list(), InstanceListEditError);
  EXPECT_THROW(directory.add(server("n")), InstanceListEditError);
  EXPECT_THROW(directory.remove("11111111-1111-1111-1111-111111111111"), InstanceListEditError);
  EXPECT_EQ(suite->storedObject(InstanceStorage::kStorageKey), stored);
  EXPECT_EQ(announced, 0);
}

}  // namespace
}  // namespace quib::server
