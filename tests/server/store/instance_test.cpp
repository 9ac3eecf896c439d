/*
 * These tests cover the stored server list. InstanceStorage decodes a JSON list kept as bytes
 * under kStorageKey in the app-group suite, sorts it by positionOrder, and mirrors it as an array
 * of JSON texts under "instances", which Defaults reads back. The tests make writes through the
 * Suite object, through a separate SQLite connection standing for another process, and through
 * registered defaults, and every later read must follow them. InstanceListReadScope makes the
 * reads on one thread share a single result until the scope ends. The file also checks id lookup,
 * address formatting, JSON encoding, UserSettings, a damaged suite file, and the checks
 * checkSharedEntries applies to imported entries.
 */
#include "server/instance.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>

#include "platform/log.hpp"
#include "platform/plist/codec.hpp"
#include "server/app_group.hpp"
#include "server/instance_keys.hpp"
#include "server/instance_storage.hpp"
#include "server/user_settings.hpp"
#include "support/temp_home.hpp"

namespace {

using quib::platform::Suite;
using quib::platform::plist::Array;
using quib::platform::plist::Bytes;
using quib::platform::plist::Value;
using quib::server::InstanceStorage;
using quib::server::QUIB_Instance;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::MatchesRegex;

// Builds one record's JSON text with every required member. The name is "n" plus the position, so
// sorted names show the resulting order. extra goes just before the closing brace and must begin
// with a comma.
std::string instanceJson(const std::string& id, int position, const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":"n)" + std::to_string(position) + R"(","positionOrder":)" +
         std::to_string(position) +
         R"(,"hidden":false,"host":"h","apiPath":"/control","port":0,"ssl":false,)"
         R"("username":"u","password":"p")" +
         extra + "}";
}

const std::string kIdA = "11111111-1111-1111-1111-111111111111";
const std::string kIdB = "22222222-2222-2222-2222-222222222222";
// kIdC uses uppercase hex, which is the form the lookup tests accept as canonical.
const std::string kIdC = "3333AAAA-3333-3333-3333-333333333333";

class InstanceStorageTest : public ::testing::Test {
 protected:
  // Writes the JSON text as raw bytes into the suite under the storage key, the same shape the
  // storage reads.
  void store(const std::string& json) {
    shared->set(InstanceStorage::kStorageKey, Value(Bytes(json.begin(), json.end())));
  }
  std::vector<std::string> names(const std::vector<QUIB_Instance>& list) {
    std::vector<std::string> result;
    for (const auto& i : list) result.push_back(i.name);
    return result;
  }

  quib::testing::TempHome home;
  // Opened after home is constructed, so the suite lives inside the temporary home.
  std::shared_ptr<Suite> shared = Suite::open(quib::server::kAppGroupSuiteName);
};

TEST_F(InstanceStorageTest, NothingUsableStoredGivesEmptyListSilently) {
  quib::platform::log::CapturedLines log;
  // Each of these yields an empty list: no entry, empty bytes, a string instead of bytes, bytes
  // that are not JSON, and an unfinished array.
  for (const auto& stored : std::vector<std::optional<Value>>{
           std::nullopt, Value(Bytes{}), Value("[]"), Value(Bytes{'x'}),
           // one record without "hidden" empties the whole list
           Value(Bytes{'['}), Value(std::string("not bytes"))}) {
    shared->set(InstanceStorage::kStorageKey, stored);
    InstanceStorage storage;
    EXPECT_TRUE(storage.instances().empty());
  }
  std::string withoutHidden = instanceJson(kIdA, 1);
  // Cuts out the member "hidden":false, which is exactly 15 characters long.
  withoutHidden.replace(withoutHidden.find(R"("hidden":false,)"), 15, "");
  // Only the second record lacks hidden, yet the whole list reads as empty.
  store("[" + instanceJson(kIdB, 2) + "," + withoutHidden + "]");
  EXPECT_TRUE(InstanceStorage().instances().empty());

  EXPECT_TRUE(log.lines().empty());
  // Nothing usable was read, so no mirror entry was written and no log line was produced.
  EXPECT_EQ(shared->storedObject("instances"), std::nullopt);
}

TEST_F(InstanceStorageTest, SortsStablyLogsAndMirrorsOnlyOnChange) {
  // The input order is C, A, B, followed by a fourth record that shares positionOrder 1 with A.
  store("[" + instanceJson(kIdC, 3) + "," + instanceJson(kIdA, 1) + "," + instanceJson(kIdB, 2) +
        "," +
        R"({"id":"44444444-4444-4444-4444-444444444444",)"
        R"("name":"second1","positionOrder":1,"hidden":true,"host":"h","apiPath":"","port":0,)"
        R"("ssl":true,"username":"","password":""})" +
        "]");
  quib::platform::log::CapturedLines log;
  InstanceStorage storage;
  // The tie at position 1 keeps A ("n1") ahead of "second1" because A came first in the input, so
  // the sort is stable.
  EXPECT_THAT(names(storage.instances()), ElementsAre("n1", "second1", "n2", "n3"));
  // instancesCached holds the last decoded list, and instancesLastFetchedOn is set to a nonzero
  // stamp by the read.
  EXPECT_EQ(storage.instancesCached.size(), 4u);
  EXPECT_GT(storage.instancesLastFetchedOn, 0);

  const auto mirror = shared->storedObject("instances");
  ASSERT_TRUE(mirror);
  const auto* texts = mirror->getIf<Array>();
  ASSERT_TRUE(texts);
  ASSERT_EQ(texts->size(), 4u);
  // Each mirrored record is its JSON text with members in sorted order.
  EXPECT_THAT(*(*texts)[0].getIf<std::string>(),
              MatchesRegex(R"(\{"apiPath":"\\/control","hidden":false,"host":"h","id":"1111.*)"));

  // A second read logs again but writes nothing: plant a mirror that is equal
  // in content but spelled differently (members unsorted) and see it survive.
  Array unsorted;
  // Encoding through toJson keeps field order, so these texts hold the same content as the mirror
  // but are spelled differently, which the next assertion proves.
  for (const auto& instance : storage.instancesCached) {
    unsorted.emplace_back(quib::platform::json::write(instance.toJson()));
  }
  ASSERT_NE(Value(unsorted), Value(*texts));
  shared->set("instances", Value(unsorted));
  EXPECT_EQ(storage.instances().size(), 4u);
  // The planted mirror survives the second read, so content, not spelling, decides whether the
  // mirror is rewritten. The log still has one line per read.
  EXPECT_EQ(shared->storedObject("instances"), Value(unsorted));
  ASSERT_EQ(log.lines().size(), 2u);
  for (const auto& line : log.lines()) {
    EXPECT_THAT(line, MatchesRegex(R"("[0-9]{1,2} 💿 InstanceStorage get \| CACHE MISS")"));
  }

  // A stale mirror is rewritten.
  shared->set("instances", Value(Array{}));
  // An empty array differs in content, so this read writes the sorted texts back.
  storage.instances();
  EXPECT_EQ(shared->storedObject("instances"), Value(*texts));
}

TEST_F(InstanceStorageTest, SharedReadsFollowEveryChange) {
  store("[" + instanceJson(kIdA, 1) + "]");
  InstanceStorage storage;
  const auto first = storage.sharedInstances();
  EXPECT_THAT(names(*first), ElementsAre("n1"));
  EXPECT_EQ(storage.sharedInstances(), first) << "an unchanged list is shared, not copied";

  // New bytes produce a new sorted list. The pointer handed out earlier still holds the old
  // one-item list.
  store("[" + instanceJson(kIdB, 2) + "," + instanceJson(kIdA, 1) + "]");
  const auto second = storage.sharedInstances();
  EXPECT_THAT(names(*second), ElementsAre("n1", "n2"));
  EXPECT_THAT(names(storage.instancesCached), ElementsAre("n1", "n2"));
  EXPECT_THAT(names(*first), ElementsAre("n1")) << "a list handed out never changes";
  // Reading the mirror through Defaults yields the same list.
  EXPECT_EQ(Defaults::get(Defaults::Keys::instances()), *second);

  store("[]");
  EXPECT_TRUE(storage.sharedInstances()->empty());
}

// What another process does to the shared suite: a connection of its own
// writes the raw entry (nothing in this process hears of it).
void writeFromOutside(const std::filesystem::path& suitePath, const std::optional<Bytes>& entry) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(suitePath.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  // With no entry the row is deleted; otherwise it is inserted or replaced with the given bytes.
  const char* sql = entry ? "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)"
                          : "DELETE FROM entries WHERE key = ?1";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr), SQLITE_OK);
  // SQLITE_TRANSIENT makes SQLite copy the key and blob before the call returns.
  sqlite3_bind_text(stmt, 1, InstanceStorage::kStorageKey, -1, SQLITE_TRANSIENT);
  if (entry) {
    sqlite3_bind_blob(stmt, 2, entry->data(), static_cast<int>(entry->size()), SQLITE_TRANSIENT);
  }
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

Bytes listEntry(const std::string& json) {
  // Wraps the JSON text as a bytes value and encodes it as a binary plist, the form in which the
  // suite file holds a row's value.
  return quib::platform::plist::encodeBinary(Value(Bytes(json.begin(), json.end())));
}

// The decoded list is kept between reads, yet each read still sees what was
// written before it by anyone: another process, a registered default.
TEST_F(InstanceStorageTest, KeptListFollowsWritesFromOutsideAndDefaults) {
  store("[" + instanceJson(kIdA, 1) + "]");
  InstanceStorage storage;
  const auto first = storage.sharedInstances();
  EXPECT_THAT(names(*first), ElementsAre("n1"));
  EXPECT_EQ(storage.sharedInstances(), first);

  writeFromOutside(shared->path(),
                   listEntry("[" + instanceJson(kIdB, 2) + "," + instanceJson(kIdA, 1) + "]"));
  // The row changed with no notice to this process, yet the next read returns the new two-item
  // list, sorted.
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n1", "n2"));
  EXPECT_THAT(names(*InstanceStorage().sharedInstances()), ElementsAre("n1", "n2"))
      << "another store object reads the same";

  // A large list from outside, in reverse order.
  std::string many = "[";
  for (int i = 1000; i >= 1; --i) {
    char id[37];
    // Formats i as 8 uppercase hex digits, for example 1000 as 000003E8, giving unique ids. The
    // list is written from 1000 down to 1, so reading must sort it back to n1 … n1000.
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-000000000000", i);
    many += instanceJson(id, i) + (i > 1 ? "," : "]");
  }
  writeFromOutside(shared->path(), listEntry(many));
  const auto large = storage.sharedInstances();
  ASSERT_EQ(large->size(), 1000u);
  EXPECT_EQ(large->front().name, "n1");
  EXPECT_EQ(large->back().name, "n1000");
  EXPECT_EQ(Defaults::get(Defaults::Keys::instances()), *large) << "the mirror follows";

  // Removed from outside: nothing stored, then a default registered later answers.
  writeFromOutside(shared->path(), std::nullopt);
  // With the row deleted the list is empty. A default registered afterwards is what the next read
  // answers with.
  EXPECT_TRUE(storage.sharedInstances()->empty());
  const std::string fallback = "[" + instanceJson(kIdC, 3) + "]";
  shared->registerDefaults(
      {{InstanceStorage::kStorageKey, Value(Bytes(fallback.begin(), fallback.end()))}});
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n3"));

  // Damage written from outside is reported, not covered by the kept list.
  store("[" + instanceJson(kIdA, 1) + "]");
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n1"));
  // "bplist" followed by a stray byte is not a decodable plist. The read throws SuiteDamagedError
  // rather than returning the list it held before.
  writeFromOutside(shared->path(), Bytes{'b', 'p', 'l', 'i', 's', 't', 0xFF});
  EXPECT_THROW(storage.sharedInstances(), quib::platform::SuiteDamagedError);
}

// Reads made together (a host asking every provider in one go) look at the
// suite once: the first read of the scope still sees every write made before
// it, later ones share it, other threads and later scopes read afresh.
TEST_F(InstanceStorageTest, AReadScopeReadsAfreshOnceThenSharesUntilItEnds) {
  using quib::server::InstanceListReadScope;
  // Builds an encoded list from (id, position) pairs, putting a comma before every record after
  // the first.
  const auto entry = [](std::initializer_list<std::pair<std::string, int>> instances) {
    std::string json = "[";
    for (const auto& [id, position] : instances) {
      json += (json.size() > 1 ? "," : "") + instanceJson(id, position);
    }
    return listEntry(json + "]");
  };
  store("[" + instanceJson(kIdA, 1) + "]");
  InstanceStorage storage;
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n1"));

  // Written before the scope opens, so the scope's first read must see it.
  writeFromOutside(shared->path(), entry({{kIdA, 1}, {kIdB, 2}}));
  {
    InstanceListReadScope scope;
    const auto first = storage.sharedInstances();
    EXPECT_THAT(names(*first), ElementsAre("n1", "n2")) << "a write before the scope is seen";

    // Inside the scope this write is not seen on this thread: every store object returns the first
    // result's pointer.
    writeFromOutside(shared->path(), entry({{kIdC, 3}}));
    EXPECT_EQ(storage.sharedInstances(), first);
    EXPECT_EQ(InstanceStorage().sharedInstances(), first) << "any store object of this thread";
    {
      InstanceListReadScope inner;
      EXPECT_EQ(storage.sharedInstances(), first) << "an inner scope is part of the outer";
    }
    EXPECT_EQ(storage.sharedInstances(), first) << "the inner scope's end leaves the outer";

    std::vector<std::string> elsewhere;
    // A new thread is in no scope and reads the row as it currently is, holding only C.
    std::thread([&] { elsewhere = names(*InstanceStorage().sharedInstances()); }).join();
    EXPECT_THAT(elsewhere, ElementsAre("n3")) << "another thread is in no scope";
  }
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n3")) << "read afresh once it ends";

  // A later scope reads afresh too, and a read that fails in a scope is not
  // what the scope's later reads share: they read again.
  writeFromOutside(shared->path(), Bytes{'b', 'p', 'l', 'i', 's', 't', 0xFF});
  {
    InstanceListReadScope scope;
    // The failed read is not kept for the scope, so after the row is repaired the next read in the
    // same scope returns the new content.
    EXPECT_THROW(storage.sharedInstances(), quib::platform::SuiteDamagedError);
    writeFromOutside(shared->path(), entry({{kIdB, 2}}));
    EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n2"));
  }
  {
    InstanceListReadScope scope;
    writeFromOutside(shared->path(), std::nullopt);
    // An empty result from a missing row is kept like any other, so the write that follows inside
    // this scope is not seen.
    EXPECT_TRUE(storage.sharedInstances()->empty()) << "nothing stored, read in a scope";
    writeFromOutside(shared->path(), entry({{kIdA, 1}}));
    EXPECT_TRUE(storage.sharedInstances()->empty()) << "shared, empty as it was";
  }
  EXPECT_THAT(names(*storage.sharedInstances()), ElementsAre("n1"));
}

TEST_F(InstanceStorageTest, OptionalFieldsAndOverrideSurviveTheMirror) {
  // The first record adds icon, headers and networkOverride. The second sets icon to null.
  store("[" +
        instanceJson(
            kIdA, 1,
            R"(,"icon":"server.rack","headers":{"X-A":"1"},)"
            R"("networkOverride":{"ssids":["home"],"host":"10.0.0.2","port":8080,"ssl":true})") +
        "," + instanceJson(kIdB, 2, R"(,"icon":null)") + "]");
  const auto list = InstanceStorage().instances();
  ASSERT_EQ(list.size(), 2u);
  ASSERT_TRUE(list[0].networkOverride);
  EXPECT_EQ(list[0].networkOverride->ssids, std::vector<std::string>{"home"});
  // With port 0 and ssl false the URL has no port and uses http. The override's host and port are
  // not part of it.
  EXPECT_EQ(list[0].apiBaseURL(), "http://h/control/");
  EXPECT_FALSE(list[1].icon);
  // A null icon and missing headers and override all read as absent.
  EXPECT_FALSE(list[1].headers);
  EXPECT_FALSE(list[1].networkOverride);
  // The list read back through the Defaults mirror equals the decoded one, optional fields
  // included.
  EXPECT_EQ(Defaults::get(Defaults::Keys::instances()), list);
}

TEST_F(InstanceStorageTest, LookupIsByExactCanonicalText) {
  // The id is stored in lowercase, but lookup matches only the uppercase form kIdC.
  store("[" + instanceJson("3333aaaa-3333-3333-3333-333333333333", 1) + "]");
  const auto list = InstanceStorage().instances();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_NE(quib::server::findInstance(list, kIdC), nullptr);
  EXPECT_EQ(quib::server::findInstance(list, "3333aaaa-3333-3333-3333-333333333333"), nullptr);
}

TEST_F(InstanceStorageTest, LookupTakesOnlyTheCanonicalTextOfAStoredId) {
  store("[" + instanceJson(kIdA, 1) + "," + instanceJson(kIdB, 2) + "," + instanceJson(kIdA, 3) +
        "," + instanceJson(kIdC, 4) + "]");
  const auto list = InstanceStorage().instances();
  ASSERT_EQ(list.size(), 4u);
  // When two records share an id, the first wins. Braces, surrounding text, a missing character,
  // missing dashes, a non-hex digit, a trailing NUL and a 1 MiB string all find nothing.
  const struct {
    std::string key;
    const QUIB_Instance* found;
  } cases[] = {
      {kIdA, &list[0]},  // the first of two with one id
      {kIdB, &list[1]},
      {kIdC, &list[3]},
      {"3333aaaa-3333-3333-3333-333333333333", nullptr},  // not its canonical text
      {"", nullptr},
      {"4333AAAA-3333-3333-3333-333333333333", nullptr},
      {"{" + kIdA + "}", nullptr},
      {kIdA + " ", nullptr},
      {kIdA.substr(0, 35), nullptr},
      {"11111111111111111111111111111111", nullptr},
      {"11111111-1111-1111-1111-11111111111G", nullptr},
      {std::string(kIdA.size(), '-'), nullptr},
      {kIdA + std::string(1, '\0'), nullptr},
      {std::string(1 << 20, '1'), nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quib::server::findInstance(list, c.key), c.found) << c.key.substr(0, 40);
  }
  // Lookup by a Uuid value finds the record, and the default (nil) Uuid finds nothing.
  EXPECT_EQ(quib::server::findInstance(list, list[1].id), &list[1]);
  EXPECT_EQ(quib::server::findInstance(list, quib::platform::Uuid()), nullptr);
}

TEST_F(InstanceStorageTest, MirrorKeyIsMarkedForTheCloud) {
  EXPECT_TRUE(Defaults::CloudKeys::contains(Defaults::Keys::instances()));
}

TEST(InstanceAddresses, BaseUrlAndDisplayAddress) {
  struct Case {
    std::string host;
    std::int64_t port;
    bool ssl;
    std::string apiPath;
    std::string baseUrl;
    std::string display;
  };
  // A host may carry a path after its first slash, and the port is placed before that path. Port 0
  // is left out of both forms, port 80 without SSL is shown in the URL but dropped from the
  // display, and 443 with SSL stays in both. The host text itself, even with a space or double
  // slash, is used as given.
  const std::vector<Case> cases = {
      {"H", 3000, false, "/control", "http://H:3000/control/", "H:3000"},
      {"H/dns", 443, true, "/control", "https://H:443/dns/control/", "H:443/dns"},
      {"H", 0, false, "/control", "http://H/control/", "H"},
      {"H", 80, false, "/control", "http://H:80/control/", "H"},
      {"H/dns", 3000, false, "", "http://H:3000/dns/", "H:3000/dns"},
      {"H//x/", 1, false, "p", "http://H:1//x/p/", "H:1//x/"},
      {"bad host", 0, false, "/c", "http://bad host/c/", "bad host"},
  };
  for (const auto& c : cases) {
    QUIB_Instance instance;
    instance.host = c.host;
    instance.port = c.port;
    instance.ssl = c.ssl;
    instance.apiPath = c.apiPath;
    EXPECT_EQ(instance.apiBaseURL(), c.baseUrl) << c.host;
    EXPECT_EQ(instance.displayAddress(), c.display) << c.host;
  }
}

TEST(InstanceJson, EncodesInTableOrderWithoutAbsentFields) {
  QUIB_Instance instance;
  instance.id = *quib::platform::Uuid::parse(kIdC);
  instance.name = "n";
  instance.host = "h";
  instance.apiPath = "/c";
  // Members come out in field order with uppercase id text, and the absent optional fields are
  // left out. Decoding the text gives back an equal instance.
  const std::string json = quib::platform::json::write(instance.toJson());
  EXPECT_EQ(json, R"({"id":"3333AAAA-3333-3333-3333-333333333333","name":"n","positionOrder":0,)"
                  R"("hidden":false,"host":"h","apiPath":"/c","port":0,"ssl":false,)"
                  R"("username":"","password":""})");
  EXPECT_EQ(quib::platform::json::decode<QUIB_Instance>(json), instance);
}

TEST_F(InstanceStorageTest, UserSettingsReadStoredValueOfTheRightTypeOrDefault) {
  quib::server::UserSettings settings;
  // With nothing stored, each setting reads its default: 25, "all" and true.
  EXPECT_EQ(settings.querylog_numberOfQueries.value(), 25);
  EXPECT_EQ(settings.querylog_filterStatus.value(), "all");
  EXPECT_TRUE(settings.showChangelogOnUpdate.value());

  shared->set("design-appcolorscheme", Value("dark"));
  // A string stored where an integer is expected reads as the default 0.
  EXPECT_EQ(settings.design_appColorScheme.value(), 0);
  shared->set("design-appcolorscheme", Value(2));
  EXPECT_EQ(settings.design_appColorScheme.value(), 2);

  shared->set("querylog-numberOfQueries", Value(100));
  // Settings are read under lowercase key names: the camel-case key is ignored until
  // "querylog-numberofqueries" is written.
  EXPECT_EQ(settings.querylog_numberOfQueries.value(), 25);
  shared->set("querylog-numberofqueries", Value(100));
  EXPECT_EQ(settings.querylog_numberOfQueries.value(), 100);

  shared->set("other-askforbiometricauthafterdate", Value(quib::platform::Date{5}));
  EXPECT_EQ(settings.other_askForBiometricAuthAfterDate.value(), quib::platform::Date{5});
}

// The shared suite is replaced by the standard one only when it cannot be
// opened; a damaged one is an error for every reader, never an empty list.
TEST_F(InstanceStorageTest, DamagedSharedSuiteIsAnErrorNotAnEmptyList) {
  // A home whose shared suite file is damaged before anything opens it.
  quib::testing::TempHome damaged;
  // Writes 5000 'Z' bytes as the shared suite file before anything opens it.
  std::filesystem::create_directories(damaged.path() / "suites");
  {
    std::ofstream out(
        damaged.path() / "suites" / (std::string(quib::server::kAppGroupSuiteName) + ".sqlite"),
        std::ios::binary);
    out << std::string(5000, 'Z');
  }
  const std::function<void()> readers[] = {
      [] { InstanceStorage().instances(); },
      [] { InstanceStorage().instancesData(); },
      [] { quib::server::UserSettings().design_appColorScheme.value(); },
      [] { quib::server::appGroupSuiteOrStandard(); },
  };
  for (const auto& read : readers) {
    // Every reader, including the suite chooser, throws SuiteDamagedError instead of returning
    // empty values.
    EXPECT_THROW(read(), quib::platform::SuiteDamagedError);
  }
  // No standard suite file was created, so the damaged shared suite was not swapped for the
  // standard one.
  EXPECT_FALSE(std::filesystem::exists(damaged.path() / "suites" / "quib.standard.sqlite"));
}

// What an import into the shared suite checks before it replaces anything.
TEST(SharedEntries, KnownKeysMustHoldUsableValues) {
  const auto bytes = [](const std::string& s) { return Value(Bytes(s.begin(), s.end())); };
  const std::string one = instanceJson(kIdA, 1);
  const struct {
    const char* name;
    quib::platform::plist::Dictionary entries;
    const char* problem;  // nullptr: accepted
  } cases[] = {
      {"usable values",
       {{"instanceStorage", bytes("[" + one + "]")},
        {"instances", Value(Array{Value(one)})},
        {"design-appcolorscheme", Value(2)},
        {"querylog-showstatus", Value("all")},
        {"other-askforbiometricauthafterdate", Value(quib::platform::Date{5})},
        {"unknown-key", Value("anything")}},
       nullptr},
      {"empty list", {{"instanceStorage", Value(Bytes{})}}, nullptr},
      {"list that does not decode",
       {{"instanceStorage", bytes("[{\"id\":1}]")}},
       "instanceStorage"},
      {"list that is no JSON", {{"instanceStorage", bytes("[")}}, "instanceStorage"},
      {"list stored as text", {{"instanceStorage", Value("[" + one + "]")}}, "instanceStorage"},
      {"mirror item not text", {{"instances", Value(Array{Value(1)})}}, "instances"},
      {"mirror item that does not decode", {{"instances", Value(Array{Value("{}")})}}, "instances"},
      {"mirror item holding two",
       {{"instances", Value(Array{Value(one + "," + one)})}},
       "instances"},
      {"flag as integer", {{"querylog-showLiveLog", Value(1)}}, "querylog-showLiveLog"},
      {"integer as text", {{"design-appcolorscheme", Value("2")}}, "design-appcolorscheme"},
      {"integer past the range",
       {{"appOpenedCount", Value(std::numeric_limits<std::uint64_t>::max())}},
       "appOpenedCount"},
      {"date as real",
       {{"other-askforbiometricauthafterdate", Value(5.0)}},
       "other-askforbiometricauthafterdate"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.problem) {
      EXPECT_NO_THROW(quib::server::checkSharedEntries(c.entries));
      continue;
    }
    try {
      quib::server::checkSharedEntries(c.entries, {{c.problem, 12}});
      ADD_FAILURE() << "accepted";
    } catch (const quib::server::InvalidSharedEntryError& e) {
      EXPECT_THAT(e.what(),
                  ::testing::StartsWith("line 12, key \"" + std::string(c.problem) + "\": "));
    }
  }
}

}  // namespace
