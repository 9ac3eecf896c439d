#include "platform/http/certificate_pins.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <functional>
#include <future>

#include "platform/http/support/temp_home.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"

namespace {

namespace http = quib::platform::http;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kA = "AB:CD:EF:01";
constexpr const char* kB = "12:34:56:78";

class HttpCertificatePins : public ::testing::Test {
 protected:
  quib::testing::ScopedQuibHome home_;
};

TEST_F(HttpCertificatePins, KeysNameHostAndPortAsInAUrl) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"Orrinet.Example", 443, "orrinet.example:443"},
      {"192.168.1.2", 8443, "192.168.1.2:8443"},
      {"::1", 8443, "[::1]:8443"},
      {"[::1]", 8443, "[::1]:8443"},
  };
  for (const auto& [host, port, key] : cases) EXPECT_EQ(http::pinKey(host, port), key) << host;
}

// A first contact pins nothing: only the user's acceptance does.
TEST_F(HttpCertificatePins, ACheckComparesAndNeverPins) {
  EXPECT_EQ(http::checkPin("host", 443, kA), http::PinCheck::none);
  EXPECT_EQ(http::checkPin("host", 443, kA), http::PinCheck::none);
  EXPECT_EQ(http::pinnedCertificate("host", 443), std::nullopt);
  http::pinCertificate("host", 443, kA);
  EXPECT_EQ(http::checkPin("HOST", 443, "abcdef01"), http::PinCheck::matches);
  EXPECT_EQ(http::checkPin("host", 443, kB), http::PinCheck::differs);
  EXPECT_EQ(http::pinnedCertificate("host", 443), kA);
  // Another port is another server.
  EXPECT_EQ(http::checkPin("host", 8443, kA), http::PinCheck::none);
}

TEST_F(HttpCertificatePins, ForgettingLeavesNothingToMatch) {
  EXPECT_FALSE(http::forgetPinnedCertificate("host", 443));
  http::pinCertificate("host", 443, kA);
  EXPECT_TRUE(http::forgetPinnedCertificate("Host", 443));
  EXPECT_EQ(http::pinnedCertificate("host", 443), std::nullopt);
  EXPECT_EQ(http::checkPin("host", 443, kA), http::PinCheck::none);
}

constexpr const char* kFull =
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:"
    "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF";

TEST_F(HttpCertificatePins, AcceptingPinsTheCanonicalFormAndSettlesTheRefusal) {
  http::recordCertificateRefusal("host", 443, http::PinRefusal::unconfirmed, kFull);
  std::string bareLower;
  for (char c : std::string(kFull)) {
    if (c != ':') bareLower.push_back(static_cast<char>(std::tolower(c)));
  }
  http::acceptCertificate("HOST", 443, bareLower);
  EXPECT_EQ(http::pinnedCertificate("host", 443), kFull);
  EXPECT_EQ(http::lastCertificateRefusal("host", 443), std::nullopt);
  EXPECT_THROW(http::acceptCertificate("host", 443, kA), std::invalid_argument);
  EXPECT_EQ(http::pinnedCertificate("host", 443), kFull);
}

TEST_F(HttpCertificatePins, OnlyAWholeSha256FingerprintParses) {
  const std::string full = kFull;
  std::string bare;
  for (char c : full) {
    if (c != ':') bare.push_back(c);
  }
  const std::vector<std::pair<std::string, bool>> cases = {
      {full, true},
      {bare, true},
      {"aa" + bare.substr(2), true},
      {"", false},
      {kA, false},                         // too short
      {full + ":00", false},               // too long
      {bare + "0", false},                 // odd length
      {"G" + bare.substr(1), false},       // not hex
      {"+0" + bare.substr(2), false},      // a sign
      {" 0" + bare.substr(2), false},      // a blank
      {"00-" + full.substr(3), false},     // another separator
      {"0:011" + full.substr(5), false},   // colons out of place
      {full.substr(0, 94) + "\n", false},  // a control character
      {std::string(4096, 'A'), false},     // far too long
      {std::string(95, ':'), false},
  };
  for (const auto& [text, ok] : cases) {
    const auto parsed = http::parseFingerprint(text);
    EXPECT_EQ(parsed.has_value(), ok) << text.substr(0, 100);
    if (ok) {
      EXPECT_EQ(parsed->size(), full.size());
      EXPECT_TRUE(http::sameFingerprint(*parsed, text));
    }
  }
  EXPECT_EQ(http::parseFingerprint(bare), full);
}

TEST_F(HttpCertificatePins, ListsPinsAndSkipsForeignEntries) {
  http::pinCertificate("b.example", 443, kB);
  http::pinCertificate("::1", 8443, kA);
  auto suite = quib::platform::Suite::open(http::kCertificatePinSuite);
  suite->set("no port", quib::platform::plist::Value(kA));
  suite->set("c.example:https", quib::platform::plist::Value(kA));
  suite->set("d.example:443", quib::platform::plist::Value(std::int64_t{7}));

  const std::vector<http::PinnedCertificate> expected = {
      {"[::1]", 8443, kA},
      {"b.example", 443, kB},
  };
  EXPECT_EQ(http::pinnedCertificates(), expected);
  // An entry that is not a fingerprint never matches, and can be forgotten.
  EXPECT_EQ(http::checkPin("d.example", 443, kA), http::PinCheck::differs);
  EXPECT_TRUE(http::forgetPinnedCertificate("d.example", 443));
}

TEST_F(HttpCertificatePins, ARefusalIsKeptUntilTheServerIsAcceptedOrForgotten) {
  using Settle = std::function<void()>;
  const std::vector<std::pair<std::string, Settle>> settlers = {
      {"forgotten", [] { http::forgetPinnedCertificate("Host", 443); }},
      {"pinned certificate shown again",
       [] { EXPECT_EQ(http::checkPin("host", 443, kA), http::PinCheck::matches); }},
      {"another certificate accepted", [] { http::acceptCertificate("host", 443, kFull); }},
      {"verified certificate", [] { http::recordVerifiedCertificate("host", 443, kB); }},
  };
  for (const auto& [name, settle] : settlers) {
    SCOPED_TRACE(name);
    http::pinCertificate("host", 443, kA);
    EXPECT_EQ(http::lastCertificateRefusal("host", 443), std::nullopt);
    http::recordCertificateRefusal("HOST", 443, http::PinRefusal::differs, kB);
    http::recordCertificateRefusal("host", 8443, http::PinRefusal::unreadable, kB);

    EXPECT_EQ(http::lastCertificateRefusal("host", 443),
              (http::CertificateRefusal{"host", 443, http::PinRefusal::differs, kB}));
    // Another certificate that does not match settles nothing.
    EXPECT_EQ(http::checkPin("host", 443, "99:99"), http::PinCheck::differs);
    EXPECT_TRUE(http::lastCertificateRefusal("host", 443));

    settle();
    EXPECT_EQ(http::lastCertificateRefusal("host", 443), std::nullopt);
    // Another port is another server, still refused.
    EXPECT_EQ(http::lastCertificateRefusal("host", 8443),
              (http::CertificateRefusal{"host", 8443, http::PinRefusal::unreadable, kB}));
    // Refusals never show up as pins.
    for (const auto& pin : http::pinnedCertificates()) EXPECT_NE(pin.port, 8443);
    http::forgetPinnedCertificate("host", 443);
    http::forgetPinnedCertificate("host", 8443);
  }
}

TEST_F(HttpCertificatePins, RefusalTextNamesTheCommandsAndTheServer) {
  for (const auto reason :
       {http::PinRefusal::differs, http::PinRefusal::unreadable, http::PinRefusal::unconfirmed}) {
    const auto text = http::certificateRefusalMessage(reason, "nas.lan:443", "0C5E0B4E-6C6B");
    EXPECT_THAT(text, HasSubstr("nas.lan:443"));
    EXPECT_THAT(text, HasSubstr("\"quib instances test 0C5E0B4E-6C6B\""));
    EXPECT_THAT(text, HasSubstr("\"quib instances edit 0C5E0B4E-6C6B --trust-fingerprint"));
    EXPECT_THAT(text, Not(HasSubstr("instance's ID")));
    EXPECT_THAT(http::certificateRefusalMessage(reason, "nas.lan:443"),
                HasSubstr("test ID\" with the instance's ID"));
    // A pin is in the way only where one is kept.
    EXPECT_EQ(text.find("forget-certificate 0C5E0B4E-6C6B") != std::string::npos,
              reason != http::PinRefusal::unconfirmed);
  }
}

TEST_F(HttpCertificatePins, RefusalsKeepTheirReason) {
  for (const auto reason :
       {http::PinRefusal::differs, http::PinRefusal::unreadable, http::PinRefusal::unconfirmed}) {
    http::recordCertificateRefusal("host", 443, reason, kFull);
    EXPECT_EQ(http::lastCertificateRefusal("host", 443),
              (http::CertificateRefusal{"host", 443, reason, kFull}));
  }
}

TEST_F(HttpCertificatePins, DamagedRefusalEntriesReadAsNone) {
  auto suite = quib::platform::Suite::open(http::kCertificateRefusalSuite);
  suite->set("a.example:443", quib::platform::plist::Value(std::string("not a record")));
  suite->set("b.example:443", quib::platform::plist::Value(quib::platform::plist::Dictionary{
                                  {"reason", quib::platform::plist::Value(std::int64_t{3})}}));
  EXPECT_EQ(http::lastCertificateRefusal("a.example", 443), std::nullopt);
  // A record whose fields cannot be read still says the server was refused.
  EXPECT_EQ(http::lastCertificateRefusal("b.example", 443),
            (http::CertificateRefusal{"b.example", 443, http::PinRefusal::differs, ""}));
}

TEST_F(HttpCertificatePins, FingerprintsCompareByTheirBytes) {
  EXPECT_TRUE(http::sameFingerprint("AB:CD", "abcd"));
  EXPECT_FALSE(http::sameFingerprint("AB:CD", "AB:CE"));
  EXPECT_FALSE(http::sameFingerprint("", ""));
  EXPECT_FALSE(http::sameFingerprint("zz", "zz"));
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5};
  EXPECT_EQ(http::formatFingerprint(bytes, sizeof bytes), "00:0F:A5");
}

// Holds the write lock of a suite's database from a connection of its own, as
// another process in the middle of a write does.
class ForeignWriter {
 public:
  explicit ForeignWriter(const std::filesystem::path& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK ||
        sqlite3_exec(db_, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "cannot lock " << file;
    }
  }
  ~ForeignWriter() {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
  }
  ForeignWriter(const ForeignWriter&) = delete;
  ForeignWriter& operator=(const ForeignWriter&) = delete;

 private:
  sqlite3* db_ = nullptr;
};

// A handshake with a server whose pin the store has seen must not wait for
// the database (the session's other transfers wait with it).
TEST_F(HttpCertificatePins, AStoreAnswersPinsItHasSeenFromMemory) {
  http::SuitePinStore store;
  http::pinCertificate("host", 443, kA);
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
  store.recordVerified("verified.example", 443, kB);
  auto suite = quib::platform::Suite::open(http::kCertificatePinSuite);
  suite->setBusyTimeout(std::chrono::milliseconds(50));

  ForeignWriter writer(suite->path());
  EXPECT_EQ(store.check("HOST", 443, "abcdef01"), http::PinCheck::matches);
  EXPECT_NO_THROW(store.recordVerified("verified.example", 443, kB));
  EXPECT_EQ(store.check("verified.example", 443, kB), http::PinCheck::matches);
  // What it has not seen is the suite's to decide, by a read that another
  // process's write does not hold up.
  EXPECT_EQ(store.check("host", 443, kB), http::PinCheck::differs);
  EXPECT_EQ(store.check("new.example", 443, kA), http::PinCheck::none);
}

// Another process (the command line, another host) may pin or forget at any
// time; what the store remembers never outvotes the suite.
TEST_F(HttpCertificatePins, AStoreSeesPinsSetOrForgottenElsewhere) {
  http::SuitePinStore store;
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::none);
  http::pinCertificate("host", 443, kA);
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
  EXPECT_TRUE(http::forgetPinnedCertificate("host", 443));
  // Forgotten elsewhere: another certificate finds nothing to match, and
  // nothing is pinned for it.
  EXPECT_EQ(store.check("host", 443, kB), http::PinCheck::none);
  EXPECT_EQ(http::pinnedCertificate("host", 443), std::nullopt);

  http::pinCertificate("other", 443, kA);
  EXPECT_EQ(store.check("other", 443, kB), http::PinCheck::differs);
  EXPECT_EQ(http::pinnedCertificate("other", 443), kA);  // a refusal writes no pin
  http::pinCertificate("other", 443, kB);
  EXPECT_EQ(store.check("other", 443, kB), http::PinCheck::matches);

  // A verified certificate replaces what another process pinned.
  http::pinCertificate("verified", 443, kA);
  store.recordVerified("verified", 443, kB);
  EXPECT_EQ(http::pinnedCertificate("verified", 443), kB);
}

TEST_F(HttpCertificatePins, AStoreDropsTheRefusalOnceTheServerIsAcceptedAgain) {
  http::SuitePinStore store;
  http::pinCertificate("host", 443, kA);
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
  EXPECT_EQ(store.check("host", 443, kB), http::PinCheck::differs);
  store.recordRefusal("host", 443, http::PinRefusal::differs, kB);
  ASSERT_TRUE(http::lastCertificateRefusal("host", 443));
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
  EXPECT_EQ(http::lastCertificateRefusal("host", 443), std::nullopt);

  // A pin that is no fingerprint is never matched, not even from memory.
  http::pinCertificate("bad", 443, "not a fingerprint");
  EXPECT_EQ(store.check("bad", 443, "not a fingerprint"), http::PinCheck::differs);
  EXPECT_EQ(store.check("bad", 443, "not a fingerprint"), http::PinCheck::differs);
}

}  // namespace

namespace more {

using quib::platform::Suite;
using quib::platform::SuiteChange;
using quib::platform::plist::Value;

// Runs SQL on a connection of its own to a suite's file, as another process does.
void runElsewhere(const std::filesystem::path& file, const std::string& sql,
                  const std::optional<quib::platform::plist::Bytes>& blob = std::nullopt) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
      << sqlite3_errmsg(db);
  if (blob) sqlite3_bind_blob(stmt, 1, blob->data(), static_cast<int>(blob->size()), nullptr);
  EXPECT_EQ(sqlite3_step(stmt), SQLITE_DONE) << sqlite3_errmsg(db);
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

// A handshake runs on the session's transfer thread, which every other
// transfer waits for: it must not wait for a suite that another thread or
// process is holding.
TEST_F(HttpCertificatePins, AHandshakeNeverWaitsForTheSuite) {
  http::pinCertificate("host", 443, kA);
  auto suite = Suite::open(http::kCertificatePinSuite);
  {
    http::SuitePinStore store;  // reads the pins now
    http::pinCertificate("new.example", 443, kA);

    // Another thread of this process in the middle of a write holds the suite.
    std::promise<void> inside;
    std::promise<void> release;
    bool releasedInTime = false;
    auto writer = std::async(std::launch::async, [&] {
      suite->update("held", [&](std::optional<Value>) -> std::optional<Value> {
        inside.set_value();
        releasedInTime =
            release.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        return Value(std::string("x"));
      });
    });
    inside.get_future().wait();
    EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
    EXPECT_EQ(store.check("host", 443, kB), http::PinCheck::differs);
    // Pinned since the store read the pins: refused this once.
    EXPECT_EQ(store.check("new.example", 443, kA), http::PinCheck::none);
    release.set_value();
    writer.get();
    EXPECT_TRUE(releasedInTime);
    // The next connection finds it.
    EXPECT_EQ(store.check("new.example", 443, kA), http::PinCheck::matches);

    // Another process holding the write lock: what must be written waits its
    // turn on a thread of the store's own.
    {
      ForeignWriter foreign(suite->path());
      EXPECT_NO_THROW(store.recordVerified("verified.example", 443, kB));
      EXPECT_NO_THROW(store.recordVerified("later.example", 443, kA));
      EXPECT_EQ(store.check("later.example", 443, kA), http::PinCheck::matches);
    }
  }
  EXPECT_EQ(http::pinnedCertificate("verified.example", 443), kB);
  EXPECT_EQ(http::pinnedCertificate("later.example", 443), kA);
}

// A server that is refused is refused at every attempt; its record is
// written once, and again only when the refusal changes.
TEST_F(HttpCertificatePins, ARefusalIsWrittenOnlyWhenItChanges) {
  auto refusals = Suite::open(http::kCertificateRefusalSuite);
  int writes = 0;
  refusals->addObserver(http::pinKey("host", 443), quib::platform::kObserveNew,
                        [&](const SuiteChange&) { ++writes; });
  http::SuitePinStore store;
  for (int attempt = 0; attempt < 3; ++attempt) {
    store.recordRefusal("host", 443, http::PinRefusal::unconfirmed, kA);
  }
  EXPECT_EQ(writes, 1);
  store.recordRefusal("host", 443, http::PinRefusal::unconfirmed, kB);
  store.recordRefusal("host", 443, http::PinRefusal::differs, kB);
  EXPECT_EQ(writes, 3);
  http::recordCertificateRefusal("host", 443, http::PinRefusal::differs, kB);
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(http::lastCertificateRefusal("host", 443)->reason, http::PinRefusal::differs);

  // A damaged record is written over.
  refusals->set(http::pinKey("host", 443), Value(std::int64_t{1}));
  http::recordCertificateRefusal("host", 443, http::PinRefusal::differs, kB);
  EXPECT_EQ(http::lastCertificateRefusal("host", 443)->presentedSha256, kB);
}

// `quib instances forget-certificate` (another process) forgets a pin; a
// running host's store must not keep trusting it.
TEST_F(HttpCertificatePins, AStoreFollowsPinsChangedByAnotherConnection) {
  http::pinCertificate("host", 443, kA);
  http::SuitePinStore store;
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::matches);
  const auto file = Suite::open(http::kCertificatePinSuite)->path();

  runElsewhere(file, "DELETE FROM entries WHERE key = 'host:443'");
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::none);

  runElsewhere(file, "INSERT INTO entries (key, value) VALUES ('host:443', ?1)",
               quib::platform::plist::encodeBinary(Value(std::string(kB))));
  EXPECT_EQ(store.check("host", 443, kB), http::PinCheck::matches);
  EXPECT_EQ(store.check("host", 443, kA), http::PinCheck::differs);

  // A pin that is damaged where it is stored cannot be compared with.
  runElsewhere(file, "UPDATE entries SET value = X'00' WHERE key = 'host:443'");
  EXPECT_ANY_THROW(store.check("host", 443, kB));
}

}  // namespace more
