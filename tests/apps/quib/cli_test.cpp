/*
 * Runs the built quib program as a child process and checks what it prints, what it exits with and
 * what it leaves in its store. The fixture gives every test its own home folder through QUIB_HOME,
 * so each test starts with an empty store. Tests chain calls: one quib run writes and a later run
 * reads the result back, often through the "defaults" commands that show the raw stored values.
 * Exit code 2 means a refused command line, 1 a failure while running, 0 success; refused lines
 * print nothing on standard output.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <thread>

#include "apps/quib/plist_text.hpp"
#include "platform/plist/codec.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"
#include "support/terminal_safe.hpp"

namespace {

using quib::testing::isTerminalSafe;
using quib::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kShared = "group.lanternworks.orrinet-home-remote";

class CliTest : public ::testing::Test {
 protected:
  // Puts the built binary's path in front of the arguments and points QUIB_HOME at this test's
  // folder; input, if any, is fed to the program's standard input.
  ProcessResult quib(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    return quib::testing::runProcess(args, {{"QUIB_HOME", home.path().string()}}, input);
  }
  // Adds an instance without a connection test and returns the first output line, which the add
  // command prints as the new id.
  std::string addInstance(const std::string& name, const std::string& host) {
    const auto r = quib({"instances", "add", "--name", name, "--host", host, "--skip-test"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  // A new fixture, and so a new folder, is made for every test, so stores never carry over between
  // tests.
  quib::testing::TempHome home;
};

TEST_F(CliTest, AddListRemoveInstances) {
  const auto added = quib({"instances", "add", "--name", "Home", "--host", "192.168.1.2/dns",
                           "--port", "3000", "--ssl", "--username", "admin", "--password-stdin",
                           "--header", "X-Token: abc", "--icon", "server.rack", "--skip-test"},
                          "s3cret\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // The add output is the id followed by one newline; dropping the last character leaves the bare
  // id.
  const std::string id = added.out.substr(0, added.out.size() - 1);
  EXPECT_THAT(id, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  // The second record is added without a password, which lets records[1] check passwordSet false.
  const std::string second = addInstance("Demo", "quietfern.example");

  const auto listed = quib({"instances", "list", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_THAT(listed.out, Not(HasSubstr("s3cret")));
  const auto records = boost::json::parse(listed.out).as_array();
  ASSERT_EQ(records.size(), 2u);
  // From here on, home in this test names the first record; quib() still uses the fixture's member
  // of the same name.
  const auto& home = records[0].as_object();
  EXPECT_EQ(home.at("id").as_string(), id);
  EXPECT_EQ(home.at("host").as_string(), "192.168.1.2/dns");
  EXPECT_EQ(home.at("port").as_int64(), 3000);
  EXPECT_TRUE(home.at("ssl").as_bool());
  EXPECT_TRUE(home.at("passwordSet").as_bool());
  EXPECT_FALSE(home.contains("password"));
  // A header value may be a credential: the name is listed, the value hidden.
  EXPECT_EQ(home.at("headers").at("X-Token").as_string(), "********");
  EXPECT_FALSE(records[1].as_object().at("passwordSet").as_bool());
  // Records are numbered in the order they were added from 0, so the second one gets positionOrder
  // 1.
  EXPECT_EQ(records[1].as_object().at("positionOrder").as_int64(), 1);
  // Debug lines of the store go to standard error only.
  EXPECT_THAT(listed.err, HasSubstr("InstanceStorage get | CACHE MISS"));

  const auto table = quib({"instances", "list"});
  EXPECT_THAT(table.out, HasSubstr("192.168.1.2:3000/dns"));
  EXPECT_THAT(table.out, Not(HasSubstr("s3cret")));

  // The stored record holds the password, as the containing application expects.
  const auto stored = quib({"defaults", "export", kShared, "-"});
  // Exporting the shared suite to "-" writes it to standard output, where the stored instance list
  // shows under its key.
  EXPECT_THAT(stored.out, HasSubstr("<key>instanceStorage</key>"));

  // The mirrored list follows every change at once.
  const auto mirror = quib({"defaults", "read", kShared, "instances"});
  EXPECT_THAT(mirror.out, HasSubstr(id));
  EXPECT_THAT(mirror.out, HasSubstr(second));

  EXPECT_EQ(quib({"instances", "remove", id}).exitCode, 0);
  // After a removal, the mirrored list must drop the id in that same run.
  EXPECT_THAT(quib({"defaults", "read", kShared, "instances"}).out, Not(HasSubstr(id)));
  const auto after = boost::json::parse(quib({"instances", "list", "--json"}).out).as_array();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].as_object().at("id").as_string(), second);
}

// Settings text with terminal commands in it: a title change, a screen clear,
// a clipboard write, an 8-bit CSI (C1) and DEL.
const std::string kHostileName =
    "Evil\x1B]0;pwned\x07\x1B[2J\x1B]52;c;aGk=\x1B\\\xC2\x9B"
    "31m\x7F";

TEST_F(CliTest, SettingsTextReachesTheTerminalWithoutControls) {
  // Added without --skip-test; the test then relies on add still exiting 0.
  const auto added = quib({"instances", "add", "--name", kHostileName, "--host", "h"});
  ASSERT_EQ(added.exitCode, 0) << added.err;

  const auto table = quib({"instances", "list"});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_TRUE(isTerminalSafe(table.out)) << table.out;
  EXPECT_THAT(table.out, HasSubstr("Evil?]0;pwned??[2J"));

  // JSON escapes every control and still reads back as the stored name.
  const auto json = quib({"instances", "list", "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // Neither the raw ESC byte nor the two-byte UTF-8 form of the 8-bit CSI may appear in the JSON
  // output.
  EXPECT_EQ(json.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(json.out.find("\xC2\x9B"), std::string::npos);
  EXPECT_THAT(json.out, HasSubstr(R"(\u001b]0;pwned\u0007\u001b[2J)"));
  EXPECT_THAT(json.out, HasSubstr(R"(\u009b31m)"));
  // Parsing the escaped JSON must give back the exact bytes of the stored name.
  EXPECT_EQ(boost::json::parse(json.out).at(0).at("name").as_string(), kHostileName);

  // Error texts on standard error quote stored text: a stored list whose
  // header field is named with a screen clear cannot be read, and says where.
  const std::string bad = R"([{"id":"11111111-1111-1111-1111-111111111111","name":"n",)"
                          R"("positionOrder":0,"hidden":false,"host":"h","apiPath":"/a","port":0,)"
                          R"("ssl":false,"username":"","password":"","headers":{"\u001b[2J":1}}])";
  // Hex-encodes bad two digits per byte, high nibble first, so '{' (0x7b) becomes "7b"; -data
  // stores those bytes as the raw list.
  std::string hex;
  for (const unsigned char c : bad) {
    static const char* digits = "0123456789abcdef";
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  // The header value is the number 1, and its field name holds a screen clear.
  ASSERT_EQ(quib({"defaults", "write", kShared, "instanceStorage", "-data", hex}).exitCode, 0);
  const auto unreadable = quib({"instances", "list"});
  // Exit 1, not 2: the command line is fine, but the stored list cannot be read.
  EXPECT_EQ(unreadable.exitCode, 1);
  EXPECT_THAT(unreadable.err, HasSubstr("cannot be read"));
  EXPECT_TRUE(isTerminalSafe(unreadable.err)) << unreadable.err;

  // Arguments quoted back in usage errors too.
  const auto header =
      quib({"instances", "add", "--name", "n", "--host", "h", "--header", "X\x1B[2J: v"});
  // A header name with an ESC in it is a usage error, and the refusal quotes it without the
  // control.
  EXPECT_EQ(header.exitCode, 2);
  EXPECT_TRUE(isTerminalSafe(header.err)) << header.err;
}

TEST_F(CliTest, ExtraHeaderValuesAreSecrets) {
  const auto added =
      quib({"instances", "add", "--name", "Proxy", "--host", "h", "--header",
            "Authorization: Bearer tok-123", "--header", "X-Api-Key: key-456", "--password-stdin"},
           "pw-789\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;
  // A record with no extra headers, which must come out with no headers key at all.
  addInstance("Plain", "p");

  // Table and JSON output are both checked: header names are shown, and no header value or
  // password appears.
  for (const auto& args : std::vector<std::vector<std::string>>{{"instances", "list"},
                                                                {"instances", "list", "--json"}}) {
    const auto r = quib(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    for (const char* secret : {"tok-123", "key-456", "pw-789"}) {
      EXPECT_THAT(r.out, Not(HasSubstr(secret))) << ::testing::PrintToString(args);
    }
    EXPECT_THAT(r.out, HasSubstr("Authorization"));
    EXPECT_THAT(r.out, HasSubstr("X-Api-Key"));
  }
  const auto records = boost::json::parse(quib({"instances", "list", "--json"}).out).as_array();
  EXPECT_EQ(records[0].at("headers"),
            boost::json::parse(R"({"Authorization":"********","X-Api-Key":"********"})"));
  EXPECT_FALSE(records[1].as_object().contains("headers"));

  // Asked for, the records come as stored.
  const auto shownJson = quib({"instances", "list", "--json", "--show-secrets"});
  const auto full = boost::json::parse(shownJson.out).as_array();
  EXPECT_EQ(full[0].at("headers"),
            boost::json::parse(R"({"Authorization":"Bearer tok-123","X-Api-Key":"key-456"})"));
  EXPECT_EQ(full[0].at("password").as_string(), "pw-789");
  const auto shownTable = quib({"instances", "list", "--show-secrets"});
  // With --show-secrets the table lists headers as "Name: value" pairs joined by a comma and a
  // space.
  EXPECT_THAT(shownTable.out, HasSubstr("Authorization: Bearer tok-123, X-Api-Key: key-456"));
}

TEST_F(CliTest, AddRefusesWhatNoRequestCouldReach) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Every case must be refused with exit 2, print its message and store nothing.
  const std::vector<Case> cases = {
      {{"--name", "   ", "--host", "h"}, "name must not be blank"},
      {{"--name", "\t \n", "--host", "h"}, "name must not be blank"},
      {{"--name", "n", "--host", ""}, "host must not be empty"},
      // An IPv6 address needs brackets in a URL; every request would fail.
      {{"--name", "n", "--host", "::1"}, "use [::1] as the host"},
      {{"--name", "n", "--host", "fe80::1/dns", "--port", "3000"}, "use [fe80::1] as the host"},
      // URLs the plain RFC parser takes but the API client refuses.
      {{"--name", "n", "--host", "h:80", "--port", "3000"}, "do not form a valid URL"},
      {{"--name", "n", "--host", "h:99999"}, "do not form a valid URL"},
      {{"--name", "n", "--host", "h", "--api-path", "x y"}, "do not form a valid URL"},
      // Text that is not UTF-8 would leave the whole stored list unreadable.
      {{"--name", "bad\x9B", "--host", "h"}, "name is not UTF-8 text"},
      {{"--name", "n", "--host", "h", "--header", "X-Key: \xC0\x80"},
       "header field X-Key is not UTF-8 text"},
      {{"--name", "n", "--host", "h", "--username", "\xFF"}, "user name is not UTF-8 text"},
      {{"--name", "n", "--host", "h", "--password-stdin"}, "password is not UTF-8 text"},
  };
  // Every case gets the same non-UTF-8 standard input; only the --password-stdin case reads it,
  // and 0xFE never occurs in UTF-8, so the password check fails.
  for (const auto& c : cases) {
    auto args = c.args;
    args.insert(args.begin(), {"instances", "add"});
    const auto r = quib(args, "not \xFE UTF-8\n");
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(args) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(args);
    EXPECT_THAT(r.out, IsEmpty());
  }
  // The table's ID heading is taken to appear only when records exist, so its absence means no
  // refused case stored anything.
  EXPECT_EQ(quib({"instances", "list"}).out.find("ID"), std::string::npos) << "nothing stored";

  // The forms that do work; blanks around a name are the user's choice.
  for (const auto& host : {"[::1]", "[fe80::1]/dns", "h:3000"}) {
    const auto r = quib({"instances", "add", "--name", " padded ", "--host", host});
    EXPECT_EQ(r.exitCode, 0) << host << ": " << r.err;
  }
  const auto v6 = quib({"instances", "add", "--name", "v6", "--host", "[::1]", "--port", "3000"});
  EXPECT_EQ(v6.exitCode, 0) << v6.err;
  // A bracketed IPv6 host keeps its brackets when the table joins it with the port.
  EXPECT_THAT(quib({"instances", "list"}).out, HasSubstr("[::1]:3000"));
}

TEST_F(CliTest, TheLogFileIsPrivate) {
  const auto dir = home.path() / "logs";
  std::filesystem::create_directories(dir);
  // Keeps the permission bits, setuid, setgid and sticky included, and drops the file-type bits;
  // lstat reports a link itself, not its target.
  const auto mode = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  };
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  // Created 0600, whatever the umask lets through.
  const auto fresh = dir / "fresh.log";
  const auto made = quib({"--log", fresh.string(), "instances", "list"});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  EXPECT_EQ(mode(fresh), 0600u);

  // An existing file is narrowed and appended to.
  const auto existing = dir / "existing.log";
  // The temporary stream writes the line and closes the file at the end of the statement.
  std::ofstream(existing) << "earlier line\n";
  ASSERT_EQ(::chmod(existing.c_str(), 0644), 0);
  // Stores a record before this run, so the appended log has the store's lines to check.
  addInstance("n", "h");
  ASSERT_EQ(quib({"--log", existing.string(), "instances", "list"}).exitCode, 0);
  EXPECT_EQ(mode(existing), 0600u);
  EXPECT_THAT(read(existing), ::testing::StartsWith("earlier line\n"));
  EXPECT_THAT(read(existing), HasSubstr("InstanceStorage get | CACHE MISS"));

  // Our own link is followed.
  const auto target = dir / "target.log";
  const auto ownLink = dir / "own.log";
  std::filesystem::create_symlink(target, ownLink);
  ASSERT_EQ(quib({"--log", ownLink.string(), "instances", "list"}).exitCode, 0);
  // Writing through the link creates the target with mode 0600 and writes the log there.
  EXPECT_EQ(mode(target), 0600u);
  EXPECT_THAT(read(target), HasSubstr("CACHE MISS"));

  // lchown and chown to another owner need root, so without it the rest of the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "planting another user's files needs root";
  // A user id other than the one the test runs as, used as the owner of the planted files.
  constexpr uid_t kOther = 65534;
  // A link planted by another user, as in a shared folder: not followed, the
  // file it points to is neither created nor written.
  const auto planted = dir / "planted.log";
  const auto victim = dir / "victim.log";
  std::filesystem::create_symlink(victim, planted);
  ASSERT_EQ(::lchown(planted.c_str(), kOther, kOther), 0);
  const auto refused = quib({"--log", planted.string(), "instances", "list"});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_THAT(refused.err, HasSubstr("symbolic link of another user"));
  // The refusal comes before anything is opened through the link, so its target is never created.
  EXPECT_FALSE(std::filesystem::exists(victim));

  // Another user's file (or pipe) would hand them the lines: refused, untouched.
  const auto theirs = dir / "theirs.log";
  std::ofstream(theirs) << "theirs\n";
  ASSERT_EQ(::chmod(theirs.c_str(), 0666), 0);
  ASSERT_EQ(::chown(theirs.c_str(), kOther, kOther), 0);
  const auto foreign = quib({"--log", theirs.string(), "instances", "list"});
  EXPECT_EQ(foreign.exitCode, 2);
  EXPECT_THAT(foreign.err, HasSubstr("belongs to another user"));
  EXPECT_EQ(read(theirs), "theirs\n");
  // The foreign file keeps both its content and its 0666 mode.
  EXPECT_EQ(mode(theirs), 0666u);
  const auto pipe = dir / "pipe";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0666), 0);
  ASSERT_EQ(::chown(pipe.c_str(), kOther, kOther), 0);
  // A named pipe owned by another user is refused like a regular file.
  EXPECT_EQ(quib({"--log", pipe.string(), "instances", "list"}).exitCode, 2);

  // Devices are written as they are.
  EXPECT_EQ(quib({"--log", "/dev/null", "instances", "list"}).exitCode, 0);
}

// Six quib processes add at once; all six records must be in the list afterwards, so no add may
// overwrite another's.
TEST_F(CliTest, ConcurrentAddsAllLand) {
  std::vector<std::thread> adders;
  for (int i = 0; i < 6; ++i) {
    // Each thread starts its own process; gtest assertions may be used from these threads.
    adders.emplace_back([this, i] {
      EXPECT_EQ(
          quib({"instances", "add", "--name", "s" + std::to_string(i), "--host", "h"}).exitCode, 0);
    });
  }
  for (auto& t : adders) t.join();
  const auto records = boost::json::parse(quib({"instances", "list", "--json"}).out).as_array();
  EXPECT_EQ(records.size(), 6u);
}

TEST_F(CliTest, ForgetCertificateDropsThePinOfTheServersAddress) {
  const auto id = [&] {
    // The mixed-case host with a path and --ssl but no port must map to the pin key
    // example.org:443.
    const auto r = quib({"instances", "add", "--name", "n", "--host", "Example.org/dns", "--ssl"});
    return r.out.substr(0, r.out.find('\n'));
  }();
  // A pin for that address and one for another port.
  ASSERT_EQ(quib({"defaults", "write", "quib.certificates", "example.org:443", "AB:CD"}).exitCode,
            0);
  ASSERT_EQ(quib({"defaults", "write", "quib.certificates", "example.org:8443", "AB:CD"}).exitCode,
            0);

  const auto forgot = quib({"instances", "forget-certificate", id});
  EXPECT_EQ(forgot.exitCode, 0) << forgot.err;
  EXPECT_THAT(forgot.out, HasSubstr("Forgot the certificate pinned for example.org:443"));
  // Reading a missing key exits 1, so this shows the pin is gone while the 8443 pin stays.
  EXPECT_EQ(quib({"defaults", "read", "quib.certificates", "example.org:443"}).exitCode, 1);
  EXPECT_EQ(quib({"defaults", "read", "quib.certificates", "example.org:8443"}).exitCode, 0);
  // A second forget finds nothing to drop, and an id with no instance exits 1.
  EXPECT_THAT(quib({"instances", "forget-certificate", id}).out, HasSubstr("No certificate"));
  EXPECT_EQ(
      quib({"instances", "forget-certificate", "11111111-1111-1111-1111-111111111111"}).exitCode,
      1);
}

TEST_F(CliTest, BadArgumentsExitTwoAndFailuresExitOne) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Case by case, a badly formed line exits 2 and a well-formed line that fails while running
  // exits 1.
  const std::vector<Case> cases = {
      {{}, 2, "subcommand"},
      {{"instances", "add", "--host", "h"}, 2, "--name"},
      {{"instances", "add", "--name", "n", "--host", "h", "--header", "no colon"},
       2,
       "Name: value"},
      {{"instances", "add", "--name", "n", "--host", "h", "--header", "Bad Name: v"},
       2,
       "invalid header name"},
      {{"instances", "add", "--name", "n", "--host", "bad host"}, 2, "valid URL"},
      {{"instances", "add", "--name", "n", "--host", "h", "--port", "70000"}, 2, "--port"},
      {{"instances", "add", "--name", "n", "--host", "h", "--port", "-1"}, 2, "--port"},
      {{"instances", "add", "--name", "n", "--host", "h", "--port", "99999999999999999999"},
       2,
       "--port"},
      {{"instances", "add", "--name", "n", "--host", "h", "--header", "X-Key: a\rHost: b"},
       2,
       "one line"},
      {{"widget", "show", "--format", "yaml"}, 2, "--format"},
      {{"host", "--color-scheme", "blue"}, 2, "--color-scheme"},
      {{"instances", "remove", "not-an-id"}, 2, "not an instance id"},
      {{"instances", "remove", "11111111-1111-1111-1111-111111111111"}, 1, "no instance"},
      {{"defaults", "read", "missing"}, 1, "does not exist"},
      {{"defaults", "write", "s"}, 2, "usage"},
      {{"defaults", "write", "s", "k", "-int", "x"}, 2, "not an integer"},
      {{"defaults", "write", "s", "k", "-colour", "x"}, 2, "unknown value type"},
      {{"defaults", "write", "../escape", "k", "v"}, 2, "invalid suite name"},
      {{"defaults", "import", "s", "/nonexistent/file"}, 1, "cannot read"},
  };
  for (const auto& c : cases) {
    const auto r = quib(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << ::testing::PrintToString(c.args) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.out, IsEmpty()) << ::testing::PrintToString(c.args);
  }
  // Suite s now exists, so reading a key it lacks reports the (suite, key) pair, and deleting that
  // key exits 1.
  EXPECT_EQ(quib({"defaults", "write", "s", "k", "v"}).exitCode, 0);
  const auto missingKey = quib({"defaults", "read", "s", "other"});
  EXPECT_EQ(missingKey.exitCode, 1);
  EXPECT_THAT(missingKey.err, HasSubstr("(s, other) does not exist"));
  EXPECT_EQ(quib({"defaults", "delete", "s", "other"}).exitCode, 1);
}

TEST_F(CliTest, UnreadableStoredListIsNeverOverwritten) {
  // Four bytes that the store cannot read as an instance list.
  ASSERT_EQ(quib({"defaults", "write", kShared, "instanceStorage", "-data", "5b7b7d5d"}).exitCode,
            0);
  const auto added = quib({"instances", "add", "--name", "n", "--host", "h"});
  // The add fails with exit 1, and the stored bytes are then read back unchanged.
  EXPECT_EQ(added.exitCode, 1);
  EXPECT_THAT(added.err, HasSubstr("cannot be read"));
  EXPECT_EQ(quib({"defaults", "read", kShared, "instanceStorage"}).out,
            "{length = 4, bytes = 0x5b7b7d5d}\n");
  const auto listed = quib({"instances", "list"});
  EXPECT_EQ(listed.exitCode, 1);
}

TEST_F(CliTest, WriteReadEveryTypeAndExportImportRoundTrip) {
  // One key for each value type, plus "plain", which has no type flag.
  const std::vector<std::vector<std::string>> writes = {{"text", "-string", "hello world"},
                                                        {"count", "-int", "-42"},
                                                        {"ratio", "-float", "2.5"},
                                                        {"flag", "-bool", "YES"},
                                                        {"when", "-date", "2026-12-13T10:00:00Z"},
                                                        {"blob", "-data", "00ff10"},
                                                        {"plain", "untyped"}};
  for (auto w : writes) {
    w.insert(w.begin(), {"defaults", "write", "roundtrip"});
    ASSERT_EQ(quib(w).exitCode, 0) << ::testing::PrintToString(w);
  }
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "text"}).out, "\"hello world\"\n");
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "count"}).out, "-42\n");
  // A boolean written as YES reads back as 1.
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "flag"}).out, "1\n");
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "when"}).out, "\"2026-12-13 10:00:00 +0000\"\n");
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "blob"}).out,
            "{length = 3, bytes = 0x00ff10}\n");

  const std::string file = (home.path() / "export.plist").string();
  ASSERT_EQ(quib({"defaults", "export", "roundtrip", file}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The exported file is created with mode 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Reading a suite without a key prints the whole suite, which is the reference the imports below
  // must match.
  const auto exported = quib({"defaults", "read", "roundtrip"}).out;

  // Import into a suite that holds an entry the file does not: it is replaced.
  ASSERT_EQ(quib({"defaults", "write", "copy", "stale", "x"}).exitCode, 0);
  // Import replaces the whole suite, so the "stale" entry is gone afterwards.
  ASSERT_EQ(quib({"defaults", "import", "copy", file}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, exported);

  // Binary property lists import through standard input too.
  std::ifstream xml(file);
  const std::string xmlText((std::istreambuf_iterator<char>(xml)),
                            std::istreambuf_iterator<char>());
  // Re-encodes the exported XML as a binary property list with the project's own codec.
  const auto binary = quib::platform::plist::encodeBinary(quib::platform::plist::decode(xmlText));
  ASSERT_EQ(quib({"defaults", "import", "copy2", "-"}, std::string(binary.begin(), binary.end()))
                .exitCode,
            0);
  EXPECT_EQ(quib({"defaults", "read", "copy2"}).out, exported);

  // A failed import exits 1 and leaves the suite as it was.
  const auto garbage = quib({"defaults", "import", "copy", "-"}, "not a plist");
  EXPECT_EQ(garbage.exitCode, 1);
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, exported);

  ASSERT_EQ(quib({"defaults", "delete", "copy", "text"}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "copy", "text"}).exitCode, 1);
  ASSERT_EQ(quib({"defaults", "delete", "copy"}).exitCode, 0);
  // Deleting the whole suite leaves an empty dictionary when it is read back.
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, "{\n}\n");
}

TEST_F(CliTest, HomeOptionOverridesEnvironment) {
  const auto other = home.path() / "other";
  // --home sends the write to another folder, so the QUIB_HOME store has no suite s and reading it
  // exits 1.
  ASSERT_EQ(quib({"--home", other.string(), "defaults", "write", "s", "k", "v"}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "s"}).exitCode, 1);
  EXPECT_EQ(quib({"--home", other.string(), "defaults", "read", "s", "k"}).out, "v\n");
}

TEST(PlistText, OpenStepForms) {
  using quib::platform::plist::Array;
  using quib::platform::plist::Dictionary;
  using quib::platform::plist::Value;
  // Keys and strings holding characters such as '-' or a space are quoted and plain ones are not;
  // entries are indented four spaces per level, dictionary entries end with ';', and array items
  // are separated by commas inside parentheses.
  EXPECT_EQ(quib::cli::openStepText(Value(
                Dictionary{{"a-b", Value(Array{Value(1), Value("x y")})}, {"plain", Value(2.5)}})),
            "{\n    \"a-b\" = (\n        1,\n        \"x y\"\n    );\n    plain = 2.5;\n}");
}

}  // namespace
