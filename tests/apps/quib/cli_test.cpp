#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <fstream>
#include <thread>

#include "apps/quib/plist_text.hpp"
#include "platform/plist/codec.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

using quib::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

constexpr const char* kShared = "group.lanternworks.orrinet-home-remote";

class CliTest : public ::testing::Test {
 protected:
  ProcessResult quib(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    return quib::testing::runProcess(args, {{"QUIB_HOME", home.path().string()}}, input);
  }
  std::string addInstance(const std::string& name, const std::string& host) {
    const auto r = quib({"instances", "add", "--name", name, "--host", host});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  quib::testing::TempHome home;
};

TEST_F(CliTest, AddListRemoveInstances) {
  const auto added = quib({"instances", "add", "--name", "Home", "--host", "192.168.1.2/dns",
                           "--port", "3000", "--ssl", "--username", "admin", "--password-stdin",
                           "--header", "X-Token: abc", "--icon", "server.rack"},
                          "s3cret\n");
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string id = added.out.substr(0, added.out.size() - 1);
  EXPECT_THAT(id, MatchesRegex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}"));
  const std::string second = addInstance("Demo", "quietfern.example");

  const auto listed = quib({"instances", "list", "--json"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_THAT(listed.out, Not(HasSubstr("s3cret")));
  const auto records = boost::json::parse(listed.out).as_array();
  ASSERT_EQ(records.size(), 2u);
  const auto& home = records[0].as_object();
  EXPECT_EQ(home.at("id").as_string(), id);
  EXPECT_EQ(home.at("host").as_string(), "192.168.1.2/dns");
  EXPECT_EQ(home.at("port").as_int64(), 3000);
  EXPECT_TRUE(home.at("ssl").as_bool());
  EXPECT_TRUE(home.at("passwordSet").as_bool());
  EXPECT_FALSE(home.contains("password"));
  EXPECT_EQ(home.at("headers").at("X-Token").as_string(), "abc");
  EXPECT_FALSE(records[1].as_object().at("passwordSet").as_bool());
  EXPECT_EQ(records[1].as_object().at("positionOrder").as_int64(), 1);
  // Debug lines of the store go to standard error only.
  EXPECT_THAT(listed.err, HasSubstr("InstanceStorage get | CACHE MISS"));

  const auto table = quib({"instances", "list"});
  EXPECT_THAT(table.out, HasSubstr("192.168.1.2:3000/dns"));
  EXPECT_THAT(table.out, Not(HasSubstr("s3cret")));

  // The stored record holds the password, as the containing application expects.
  const auto stored = quib({"defaults", "export", kShared, "-"});
  EXPECT_THAT(stored.out, HasSubstr("<key>instanceStorage</key>"));

  // The mirrored list follows every change at once.
  const auto mirror = quib({"defaults", "read", kShared, "instances"});
  EXPECT_THAT(mirror.out, HasSubstr(id));
  EXPECT_THAT(mirror.out, HasSubstr(second));

  EXPECT_EQ(quib({"instances", "remove", id}).exitCode, 0);
  EXPECT_THAT(quib({"defaults", "read", kShared, "instances"}).out, Not(HasSubstr(id)));
  const auto after = boost::json::parse(quib({"instances", "list", "--json"}).out).as_array();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].as_object().at("id").as_string(), second);
}

TEST_F(CliTest, ConcurrentAddsAllLand) {
  std::vector<std::thread> adders;
  for (int i = 0; i < 6; ++i) {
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
  EXPECT_EQ(quib({"defaults", "read", "quib.certificates", "example.org:443"}).exitCode, 1);
  EXPECT_EQ(quib({"defaults", "read", "quib.certificates", "example.org:8443"}).exitCode, 0);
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
  EXPECT_EQ(quib({"defaults", "write", "s", "k", "v"}).exitCode, 0);
  const auto missingKey = quib({"defaults", "read", "s", "other"});
  EXPECT_EQ(missingKey.exitCode, 1);
  EXPECT_THAT(missingKey.err, HasSubstr("(s, other) does not exist"));
  EXPECT_EQ(quib({"defaults", "delete", "s", "other"}).exitCode, 1);
}

TEST_F(CliTest, UnreadableStoredListIsNeverOverwritten) {
  ASSERT_EQ(quib({"defaults", "write", kShared, "instanceStorage", "-data", "5b7b7d5d"}).exitCode,
            0);
  const auto added = quib({"instances", "add", "--name", "n", "--host", "h"});
  EXPECT_EQ(added.exitCode, 1);
  EXPECT_THAT(added.err, HasSubstr("cannot be read"));
  EXPECT_EQ(quib({"defaults", "read", kShared, "instanceStorage"}).out,
            "{length = 4, bytes = 0x5b7b7d5d}\n");
  const auto listed = quib({"instances", "list"});
  EXPECT_EQ(listed.exitCode, 1);
}

TEST_F(CliTest, WriteReadEveryTypeAndExportImportRoundTrip) {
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
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "flag"}).out, "1\n");
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "when"}).out, "\"2026-12-13 10:00:00 +0000\"\n");
  EXPECT_EQ(quib({"defaults", "read", "roundtrip", "blob"}).out,
            "{length = 3, bytes = 0x00ff10}\n");

  const std::string file = (home.path() / "export.plist").string();
  ASSERT_EQ(quib({"defaults", "export", "roundtrip", file}).exitCode, 0);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const auto exported = quib({"defaults", "read", "roundtrip"}).out;

  // Import into a suite that holds an entry the file does not: it is replaced.
  ASSERT_EQ(quib({"defaults", "write", "copy", "stale", "x"}).exitCode, 0);
  ASSERT_EQ(quib({"defaults", "import", "copy", file}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, exported);

  // Binary property lists import through standard input too.
  std::ifstream xml(file);
  const std::string xmlText((std::istreambuf_iterator<char>(xml)),
                            std::istreambuf_iterator<char>());
  const auto binary = quib::platform::plist::encodeBinary(quib::platform::plist::decode(xmlText));
  ASSERT_EQ(quib({"defaults", "import", "copy2", "-"}, std::string(binary.begin(), binary.end()))
                .exitCode,
            0);
  EXPECT_EQ(quib({"defaults", "read", "copy2"}).out, exported);

  const auto garbage = quib({"defaults", "import", "copy", "-"}, "not a plist");
  EXPECT_EQ(garbage.exitCode, 1);
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, exported);

  ASSERT_EQ(quib({"defaults", "delete", "copy", "text"}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "copy", "text"}).exitCode, 1);
  ASSERT_EQ(quib({"defaults", "delete", "copy"}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "copy"}).out, "{\n}\n");
}

TEST_F(CliTest, HomeOptionOverridesEnvironment) {
  const auto other = home.path() / "other";
  ASSERT_EQ(quib({"--home", other.string(), "defaults", "write", "s", "k", "v"}).exitCode, 0);
  EXPECT_EQ(quib({"defaults", "read", "s"}).exitCode, 1);
  EXPECT_EQ(quib({"--home", other.string(), "defaults", "read", "s", "k"}).out, "v\n");
}

TEST(PlistText, OpenStepForms) {
  using quib::platform::plist::Array;
  using quib::platform::plist::Dictionary;
  using quib::platform::plist::Value;
  EXPECT_EQ(quib::cli::openStepText(Value(
                Dictionary{{"a-b", Value(Array{Value(1), Value("x y")})}, {"plain", Value(2.5)}})),
            "{\n    \"a-b\" = (\n        1,\n        \"x y\"\n    );\n    plain = 2.5;\n}");
}

}  // namespace
