// `quib instances edit` and `quib instances test` as processes, against
// loopback servers that answer as a control API would, or do not; and the
// certificate a server shows, trusted only by an explicit fingerprint or a
// typed yes on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>
#include <fstream>

#include "platform/http/certificate_pins.hpp"
#include "platform/http/support/certificates.hpp"
#include "platform/http/support/test_server.hpp"
#include "server/instance_directory.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

namespace http = quib::platform::http;
using quib::testing::ProcessResult;
using quib::testing::ReceivedRequest;
using quib::testing::Reply;
using quib::testing::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;

// A canned status body for the fake control API. The tests below expect its version string to come
// back as "version v0.107.43".
constexpr const char* kStatus =
    R"({"dns_addresses":["192.0.2.1"],"protection_enabled":true,"version":"v0.107.43"})";

// Answers every request with 200 and kStatus, whatever the method or path, so any path quib asks
// for looks like a healthy server.
Reply status(const ReceivedRequest&) {
  return Reply{200, {}, kStatus};
}

// Returns the value of the first header field named exactly "Authorization", compared with letter
// case, or an empty string when the request carried none.
std::string authorizationOf(const ReceivedRequest& request) {
  for (const auto& field : request.headerFields) {
    if (field.name == "Authorization") return field.value;
  }
  return {};
}

// Gives each test its own TempHome, passed to quib as QUIB_HOME, so instances added in one test
// never appear in another. The helpers run the built binary as a separate process.
class InstancesCli : public ::testing::Test {
 protected:
  ProcessResult quib(std::vector<std::string> args, const std::string& input = "") {
    // The binary path becomes argv[0], so callers pass only the subcommand words.
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    // Only QUIB_HOME is set. The child reads `input` on a standard input that is not a terminal.
    return quib::testing::runProcess(args, {{"QUIB_HOME", home_.path().string()}}, input);
  }

  // Runs quib on a terminal of its own, typing `typed`.
  ProcessResult quibOnTerminal(const std::vector<std::string>& args, const std::string& typed) {
    // exec makes the shell replace itself with quib, so the exit code that comes back is quib's
    // own.
    std::string command = "exec " + quib::testing::builtBinary("apps/quib/quib");
    // Each argument is put in single quotes so that one with spaces reaches quib as a single word.
    for (const auto& arg : args) command += " '" + arg + "'";
    // script runs the command on a new pseudo-terminal. -q keeps it quiet, -e passes back the
    // child's exit code and -c gives the command. The transcript goes to /dev/null, `typed`
    // arrives as keystrokes, and what quib shows comes back on standard output.
    return quib::testing::runProcess({"/usr/bin/script", "-qec", command, "/dev/null"},
                                     {{"QUIB_HOME", home_.path().string()}}, typed);
  }

  // Builds the `instances add` line for a loopback server at its bound port, always named Lab with
  // API path /control. Passing ssl appends --ssl.
  std::vector<std::string> addArgs(const TestServer& server, bool ssl) {
    std::vector<std::string> args = {
        "instances",  "add",       "--name", "Lab",
        "--host",     "127.0.0.1", "--port", std::to_string(server.port()),
        "--api-path", "/control"};
    if (ssl) args.push_back("--ssl");
    return args;
  }

  // Adds an instance without contacting the server and returns the first line of standard output,
  // which the tests use as the id. For example, "ID\nrest" gives "ID".
  std::string add(const TestServer& server, bool ssl = false) {
    auto args = addArgs(server, ssl);
    args.push_back("--skip-test");
    const auto r = quib(args);
    // EXPECT and not ASSERT, because this helper returns a value. A failed add still returns a
    // string, and the later steps fail on it.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r.out.substr(0, r.out.find('\n'));
  }

  std::filesystem::path file(const std::string& name, const std::string& content) {
    const auto path = home_.path() / name;
    // The temporary stream writes in binary mode, so line endings are kept byte for byte, and it
    // is closed at the end of this statement, before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  quib::testing::TempHome home_;
};

// Each case starts a fresh server that gives one fixed reply, adds an instance for it and runs
// `test` with a one-second timeout. The id is removed afterwards so cases do not pile up.
TEST_F(InstancesCli, TestShowsVersionAndProtectionOrTheErrorAndFails) {
  const struct {
    std::string name;
    Reply reply;
    int exitCode;
    std::string said;  // on standard output
  } cases[] = {
      {"enabled", Reply{200, {}, kStatus}, 0, "version v0.107.43, protection enabled"},
      {"paused",
       Reply{200,
             {},
             R"({"dns_addresses":[],"protection_enabled":false,)"
             R"("protection_disabled_duration":90000})"},
       0, "version unknown, protection paused until 20"},
      {"wrong login", Reply{401}, 1, "Invalid authentication"},
      {"garbage", Reply{200, {}, "\x1b[2J<html>"}, 1, "not with a status"},
      {"oversized", Reply{200, {}, std::string(1 << 20, '{')}, 1, "not with a status"},
      {"never answers",
       [] {
         // Declares a 100-byte body and uses the announceOnly ending. The expected text for this
         // case is the message for --timeout 1.
         Reply r{200};
         r.ending = Reply::Ending::announceOnly;
         r.declaredLength = 100;
         return r;
       }(),
       1, "did not answer within 1 seconds"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server lives only for this iteration, so each case gets its own port.
    TestServer server([&](const ReceivedRequest&) { return c.reply; });
    const auto id = add(server);
    const auto r = quib({"instances", "test", id, "--timeout", "1"});
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.said));
    // What the server sent never reaches the terminal raw.
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("\x1b[2J")));
    // ASSERT ends the loop if removal fails, so no later case runs against a directory that still
    // holds this case's instance.
    ASSERT_TRUE(quib({"instances", "remove", id}).exitCode == 0);
  }

  TestServer server(status);
  const auto id = add(server);
  // --json prints one JSON object. Comparing parsed values makes key order and spacing irrelevant.
  const auto json = quib({"instances", "test", id, "--json"});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(
      boost::json::parse(json.out),
      (boost::json::object{{"ok", true}, {"version", "v0.107.43"}, {"protection", "enabled"}}));

  // Exit code 2 means a refused command line: a malformed id, a timeout of 0 or 1e9, or a
  // malformed fingerprint. Exit code 1 means a well-formed id that names no instance.
  for (const auto& [args, exitCode] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"instances", "test", "not-an-id"}, 2},
           {{"instances", "test", "0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11"}, 1},
           {{"instances", "test", id, "--timeout", "0"}, 2},
           {{"instances", "test", id, "--timeout", "1e9"}, 2},
           {{"instances", "test", id, "--trust-fingerprint", "AA:BB"}, 2},
       }) {
    // args.back() identifies the failing case in the message.
    EXPECT_EQ(quib(args).exitCode, exitCode) << args.back();
  }
}

TEST_F(InstancesCli, EditChangesTheServerInPlaceAfterTestingIt) {
  std::mutex mutex;
  std::vector<std::string> authorizations;
  // Records each request's Authorization value under a mutex, because the handler runs apart from
  // the test body that owns the vector.
  TestServer server([&](const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    authorizations.push_back(authorizationOf(request));
    return status(request);
  });
  TestServer other(status);
  // Adds two instances for the same server, so the test can check that editing the second one
  // leaves the first one, and their order, unchanged.
  const auto first = add(server);
  const auto id = add(server);

  // Only the first line of the file becomes the password: "from-file\nsecond line\n" is stored as
  // "from-file".
  const auto passwordFile = file("pw", "from-file\nsecond line\n");
  // Without --skip-test the edit checks the connection at the new port, which is where the
  // "Connected" line in its output comes from.
  const auto edited =
      quib({"instances", "edit", id, "--name", "Renamed", "--port", std::to_string(other.port()),
            "--username", "u", "--password-file", passwordFile.string()});
  ASSERT_EQ(edited.exitCode, 0) << edited.err;
  EXPECT_THAT(edited.out, HasSubstr("Updated " + id));
  EXPECT_THAT(edited.out, HasSubstr("Connected: version v0.107.43"));

  // Reads back what quib stored, through the directory type the app itself uses, instead of
  // relying on its output.
  auto stored = quib::server::InstanceDirectory().find(id);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->name, "Renamed");
  EXPECT_EQ(stored->port, other.port());
  EXPECT_EQ(stored->password, "from-file");
  // In place: the same id at the same place, the other server untouched.
  const auto all = quib::server::InstanceDirectory().instances();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].identifier(), first);
  EXPECT_EQ(all[1].identifier(), id);

  // The password from standard input, then cleared; absent, it stays.
  ASSERT_EQ(
      quib({"instances", "edit", id, "--password-stdin", "--skip-test"}, "typed\r\n").exitCode, 0);
  EXPECT_EQ(quib::server::InstanceDirectory().find(id)->password, "typed");
  // An edit that does not touch the password keeps it.
  ASSERT_EQ(quib({"instances", "edit", id, "--no-ssl", "--skip-test"}).exitCode, 0);
  EXPECT_EQ(quib::server::InstanceDirectory().find(id)->password, "typed");
  ASSERT_EQ(quib({"instances", "edit", id, "--clear-password", "--skip-test"}).exitCode, 0);
  EXPECT_EQ(quib::server::InstanceDirectory().find(id)->password, "");

  // Refused without changing anything.
  const auto huge = file("huge", std::string(10000, 'p'));
  // Every one of these must fail before anything is stored. Bad options exit with 2; a missing
  // file, a directory, an oversized file or an unknown id exit with 1.
  for (const auto& [args, exitCode] : std::vector<std::pair<std::vector<std::string>, int>>{
           {{"instances", "edit", id, "--password", "in-argv"}, 2},
           {{"instances", "edit", id, "--password-file", (home_.path() / "none").string()}, 1},
           {{"instances", "edit", id, "--password-file", home_.path().string()}, 1},
           {{"instances", "edit", id, "--password-file", huge.string()}, 1},
           {{"instances", "edit", id, "--password-stdin", "--password-file", huge.string()}, 2},
           {{"instances", "edit", id, "--ssl", "--no-ssl"}, 2},
           {{"instances", "edit", id, "--port", "70000"}, 2},
           {{"instances", "edit", id, "--host", "bad host"}, 2},
           {{"instances", "edit", id, "--name", " "}, 2},
           {{"instances", "edit", id, "--trust-fingerprint", std::string(64, 'G')}, 2},
           {{"instances", "edit", id, "--header", "no colon"}, 2},
           {{"instances", "edit", id, "--header", "Bad Name: v"}, 2},
           {{"instances", "edit", id, "--header", "X-Key: a\rHost: b"}, 2},
           {{"instances", "edit", id, "--header", "X-Key: a\nHost: b"}, 2},
           {{"instances", "edit", id, "--header", "X-Key\r\nHost: b"}, 2},
           {{"instances", "edit", id, "--header", "X-Key: \xC0\x80"}, 2},
           {{"instances", "edit", id, "--clear-headers", "--header", "X: \n"}, 2},
           {{"instances", "edit", "0C5E0B4E-6C6B-4A53-9B43-3F0C0E7C2D11", "--name", "x"}, 1},
           {{"instances", "edit", "not-an-id", "--name", "x"}, 2},
       }) {
    const auto r = quib(args);
    EXPECT_EQ(r.exitCode, exitCode) << args[3] << ": " << r.err;
    // The huge file holds 10000 'p' characters, and no error message may repeat a run of 100 of
    // them.
    EXPECT_THAT(r.err, Not(HasSubstr(std::string(100, 'p'))));
  }
  // After all the refusals, the record still holds the earlier edits: the name and port from the
  // first edit, ssl off from --no-ssl, and no headers.
  stored = quib::server::InstanceDirectory().find(id);
  EXPECT_EQ(stored->name, "Renamed");
  EXPECT_EQ(stored->port, other.port());
  EXPECT_FALSE(stored->ssl);
  EXPECT_EQ(stored->headers, std::nullopt);
}

// The steps run in order on one instance. Each expected map is the stored state after its step.
TEST_F(InstancesCli, EditSetsAndClearsExtraHeaderFields) {
  std::mutex mutex;
  std::vector<ReceivedRequest> requests;
  TestServer server([&](const ReceivedRequest& request) {
    std::lock_guard lock(mutex);
    requests.push_back(request);
    return status(request);
  });
  const auto id = add(server);
  using Headers = std::map<std::string, std::string>;
  // Reads storage again on every call, so each step sees what the previous edit wrote.
  const auto headersOf = [&] { return quib::server::InstanceDirectory().find(id)->headers; };

  const struct {
    std::vector<std::string> args;
    std::optional<Headers> expected;
  } steps[] = {
      {{"--header", "X-Token: abc", "--header", "X-Other:two"},
       Headers{{"X-Token", "abc"}, {"X-Other", "two"}}},
      // One field replaced (whatever the spelling of its name), the other kept.
      {{"--header", "x-token: new value"}, Headers{{"x-token", "new value"}, {"X-Other", "two"}}},
      {{"--clear-headers", "--header", "X-Only: 1"}, Headers{{"X-Only", "1"}}},
      {{"--name", "Other edit"}, Headers{{"X-Only", "1"}}},
      {{"--clear-headers"}, std::nullopt},
  };
  // Each step adds --skip-test, so only storage is checked here. The edit after the loop runs the
  // connection check.
  for (const auto& step : steps) {
    auto args = std::vector<std::string>{"instances", "edit", id};
    args.insert(args.end(), step.args.begin(), step.args.end());
    args.push_back("--skip-test");
    const auto r = quib(args);
    ASSERT_EQ(r.exitCode, 0) << ::testing::PrintToString(step.args) << r.err;
    EXPECT_EQ(headersOf(), step.expected) << ::testing::PrintToString(step.args);
  }

  // The connection check of an edit already sends the new fields.
  ASSERT_EQ(quib({"instances", "edit", id, "--header", "X-Checked: yes"}).exitCode, 0);
  // The lock stays held until the end of the test, because the server thread may still append
  // requests.
  std::lock_guard lock(mutex);
  ASSERT_FALSE(requests.empty());
  bool sent = false;
  // The last request received is the check made by that edit. The field must be there with exactly
  // this name and value.
  for (const auto& field : requests.back().headerFields) {
    sent = sent || (field.name == "X-Checked" && field.value == "yes");
  }
  EXPECT_TRUE(sent);
}

TEST_F(InstancesCli, ACertificateIsTrustedOnlyByItsFingerprintOrATypedYes) {
  // A fresh self-signed identity for 127.0.0.1. Its sha256 string is what quib must print and
  // later pin.
  const auto identity = quib::testing::makeSelfSigned({{}, {"127.0.0.1"}});
  TestServer server(status, identity);
  // Reads the stored pin for this host and port; nullopt means nothing is pinned.
  auto pin = [&] { return http::pinnedCertificate("127.0.0.1", server.port()); };

  // Not on a terminal: refused with the fingerprint and the option to give.
  const auto refused = quib(addArgs(server, true));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_THAT(refused.err, HasSubstr(identity.sha256));
  EXPECT_THAT(refused.err, HasSubstr("--trust-fingerprint " + identity.sha256));
  // A refused add leaves neither an instance nor a pin behind.
  EXPECT_TRUE(quib::server::InstanceDirectory().instances().empty());
  EXPECT_EQ(pin(), std::nullopt);

  // `test` shows the fingerprint and how to accept it, and pins nothing.
  const auto id = add(server, true);
  const auto tested = quib({"instances", "test", id});
  EXPECT_EQ(tested.exitCode, 1);
  EXPECT_THAT(tested.out, HasSubstr("SHA-256 fingerprint: " + identity.sha256));
  EXPECT_THAT(tested.out,
              HasSubstr("quib instances edit " + id + " --trust-fingerprint " + identity.sha256));
  // Giving the fingerprint to `test` lets that one check pass, but nothing is pinned.
  EXPECT_EQ(quib({"instances", "test", id, "--trust-fingerprint", identity.sha256}).exitCode, 0);
  EXPECT_EQ(pin(), std::nullopt);

  // Another fingerprint is no acceptance.
  const auto other = quib::testing::makeSelfSigned({{}, {"127.0.0.1"}});
  EXPECT_EQ(quib({"instances", "edit", id, "--trust-fingerprint", other.sha256}).exitCode, 1);
  EXPECT_EQ(pin(), std::nullopt);

  // A typed no is none either; a typed yes pins what the server showed.
  const auto no = quibOnTerminal({"instances", "edit", id, "--name", "No"}, "n\n");
  EXPECT_NE(no.exitCode, 0);
  EXPECT_THAT(no.out, HasSubstr(identity.sha256));
  EXPECT_EQ(pin(), std::nullopt);
  const auto yes = quibOnTerminal({"instances", "edit", id, "--name", "Yes"}, "y\n");
  EXPECT_EQ(yes.exitCode, 0) << yes.out;
  EXPECT_EQ(pin(), identity.sha256);
  EXPECT_EQ(quib::server::InstanceDirectory().find(id)->name, "Yes");
  // Once the pin is stored, `test` passes without any option.
  EXPECT_EQ(quib({"instances", "test", id}).exitCode, 0);

  // A new certificate: refused, until its fingerprint is given.
  server.setIdentity(other);
  EXPECT_EQ(quib({"instances", "test", id}).exitCode, 1);
  // This time the fingerprint given matches what the server shows, so the edit pins it in place of
  // the old one.
  const auto accepted = quib({"instances", "edit", id, "--trust-fingerprint", other.sha256});
  EXPECT_EQ(accepted.exitCode, 0) << accepted.err;
  EXPECT_THAT(accepted.out, HasSubstr("Trusting the certificate with SHA-256 fingerprint"));
  EXPECT_EQ(pin(), other.sha256);
}

// On a terminal the password is asked for; what is typed is the password.
TEST_F(InstancesCli, APasswordIsAskedForOnATerminal) {
  TestServer server(status);
  const auto id = add(server);
  const auto asked =
      quibOnTerminal({"instances", "edit", id, "--password-stdin", "--skip-test"}, "typed pw\n");
  EXPECT_EQ(asked.exitCode, 0) << asked.out;
  EXPECT_THAT(asked.out, HasSubstr("Password: "));
  EXPECT_EQ(quib::server::InstanceDirectory().find(id)->password, "typed pw");
}

// The commands that group others answer a word they do not know by naming
// it, want one of their commands when given none, and show their help when
// --help is anywhere on the line, before or after a word they do not know.
TEST_F(InstancesCli, GroupingCommandsNameWhatTheyDoNotKnowAndHelpWins) {
  // Failing cases exit with 2 and name the offending word on standard error. When --help appears
  // anywhere on the line, the exit code is 0 and the usage text goes to standard output.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string says;  // on standard error, or (exit 0) on standard output
  } cases[] = {
      {{"instances", "--bogus"}, 2, "--bogus"},
      {{"instances", "lsit"}, 2, "lsit"},
      {{"instances"}, 2, "A subcommand is required"},
      {{"instances", "--help", "--bogus"}, 0, "Usage: quib instances"},
      {{"instances", "--bogus", "--help"}, 0, "Usage: quib instances"},
      {{"instances", "list", "--bogus", "--help"}, 0, "Usage: quib instances list"},
      {{"instances", "list", "--bogus"}, 2, "--bogus"},
      {{"defaults", "--bogus"}, 2, "--bogus"},
      {{"defaults"}, 2, "A subcommand is required"},
      {{"defaults", "--bogus", "--help"}, 0, "Usage: quib defaults"},
      {{"cloud", "--bogus"}, 2, "--bogus"},
      {{"cloud", "use", "--bogus"}, 2, "--bogus"},
      {{"cloud", "use"}, 2, "A subcommand is required"},
      {{"cloud", "use", "--help", "--bogus"}, 0, "Usage: quib cloud use"},
      {{"bar", "--bogus", "--help"}, 0, "Usage: quib bar"},
      {{"host", "--help", "--bogus"}, 0, "Usage: quib host"},
      {{"instances", std::string(10000, 'x')}, 2, "xxxxxxxx"},
  };
  for (const auto& c : cases) {
    std::string line;
    // Each argument is cut to 20 characters for the failure message, so the 10000-character case
    // does not flood it.
    for (const auto& a : c.args) line += a.substr(0, 20) + " ";
    const auto r = quib(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.out << r.err;
    EXPECT_THAT(c.exitCode == 0 ? r.out : r.err, HasSubstr(c.says)) << line;
    // Nothing started: no command ran, and help goes to standard output only.
    if (c.exitCode == 0) {
      // A help run writes nothing at all to standard error.
      EXPECT_EQ(r.err, "") << line;
    }
  }
}

}  // namespace
