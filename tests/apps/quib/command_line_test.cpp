// The quib command builds only the command its line names; these run the
// program to check that the line still means what it meant with all built.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

using quib::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kCommands[] = {"defaults", "instances", "intents", "widget",
                                     "host",     "cloud",     "bar"};

class CommandLineTest : public ::testing::Test {
 protected:
  // Runs quib in the temporary folder, so that relative paths given to its
  // options land there.
  ProcessResult quib(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/bin/sh", "-c", "cd \"$0\" && exec \"$@\"", dir.path().string(),
                                  quib::testing::builtBinary("apps/quib/quib")};
    argv.insert(argv.end(), args.begin(), args.end());
    return quib::testing::runProcess(argv, {{"QUIB_HOME", (dir.path() / "home").string()}});
  }

  quib::testing::TempHome dir;
};

// quib's own options come before the command, and a value of theirs may be
// any word, a command's name included.
TEST_F(CommandLineTest, TheCommandIsFoundPastQuibsOwnOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* made;  // what the option's value made in the folder
    const char* output;
  };
  const Case cases[] = {
      {{"--home", "widget", "instances", "list", "--json"}, "widget/suites", "[]"},
      {{"--log", "cloud", "instances", "list", "--json"}, "cloud", "[]"},
      {{"--home", "bar", "--log", "host", "instances", "list", "--json"}, "host", "[]"},
      {{"--home=intents", "instances", "list", "--json"}, "intents/suites", "[]"},
      {{"--log", "-", "widget", "gallery", "--json"}, nullptr, "ToggleProtectionWidget"},
  };
  for (const auto& c : cases) {
    const auto r = quib(c.args);
    const auto line = ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exitCode, 0) << line << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.output)) << line;
    if (c.made) {
      EXPECT_TRUE(std::filesystem::exists(dir.path() / c.made)) << line;
    }
  }
}

// The general help lists every command.
TEST_F(CommandLineTest, TheGeneralHelpNamesEveryCommand) {
  const std::vector<std::vector<std::string>> lines = {{"--help"}, {"--home", "h", "-h"}};
  for (const auto& args : lines) {
    const auto r = quib(args);
    EXPECT_EQ(r.exitCode, 0) << ::testing::PrintToString(args);
    for (const auto* command : kCommands) {
      EXPECT_THAT(r.out, HasSubstr(command)) << ::testing::PrintToString(args);
    }
  }
  // A command's own help is about that command.
  const auto widget = quib({"widget", "--help"});
  EXPECT_EQ(widget.exitCode, 0);
  EXPECT_THAT(widget.out, HasSubstr("timeline"));
  EXPECT_THAT(widget.out, Not(HasSubstr("defaults")));
}

// A word no command knows is named, at the top and in every command that
// groups others, not answered with "A subcommand is required" (kept for a
// line that names no command at all); --help anywhere still wins. Nothing is
// written to standard output for a refused line.
TEST_F(CommandLineTest, AnUnknownWordIsNamedAndHelpWins) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string says;  // on standard error, or (exit 0) on standard output
  };
  const Case cases[] = {
      {{"--bogus"}, 2, "not expected: --bogus"},
      {{"nosuch"}, 2, "not expected: nosuch"},
      {{"nosuch", "widget", "list"}, 2, "not expected: nosuch"},
      {{"--nosuch", "widget", "list"}, 2, "not expected: --nosuch"},
      {{"-", "widget"}, 2, "not expected: -"},
      {{}, 2, "A subcommand is required"},
      {{"--home", "h"}, 2, "A subcommand is required"},
      {{"--", "widget", "list"}, 2, "A subcommand is required"},
      {{"widget", "--bogus"}, 2, "not expected: --bogus"},
      {{"widget", "lsit"}, 2, "not expected: lsit"},
      {{"widget"}, 2, "A subcommand is required"},
      {{"widget", "list", "--bogus"}, 2, "not expected: --bogus"},
      {{"widget", "timeline"}, 2, "ID is required"},
      {{"intents", "--bogus"}, 2, "not expected: --bogus"},
      {{"intents", "lsit"}, 2, "not expected: lsit"},
      {{"intents"}, 2, "A subcommand is required"},
      {{"intents", "run", "EnableProtectionAppIntent", "--bogus"}, 2, "not expected: --bogus"},
      {{"--bogus", "--help"}, 0, "Usage: quib"},
      {{"widget", "--bogus", "--help"}, 0, "Usage: quib widget"},
      {{"intents", "--help", "lsit"}, 0, "Usage: quib intents"},
      {{"widget", std::string(10000, 'x')}, 2, "not expected: xxxxxxxx"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a.substr(0, 20) + " ";
    const auto r = quib(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << line << "\n" << r.out << r.err;
    if (c.exitCode == 0) {
      EXPECT_THAT(r.out, HasSubstr(c.says)) << line;
      EXPECT_EQ(r.err, "") << line;
    } else {
      EXPECT_THAT(r.err, HasSubstr(c.says)) << line;
      EXPECT_EQ(r.out, "") << line;
    }
  }
}

}  // namespace
