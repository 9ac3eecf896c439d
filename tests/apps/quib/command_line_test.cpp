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

// What is not a command, or comes after the end of options, is refused as
// it always was: exit 2, and why.
TEST_F(CommandLineTest, WhatIsNotACommandIsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"nosuch"}, "A subcommand is required"},
      {{"--", "widget", "list"}, "A subcommand is required"},
      {{"-", "widget"}, "A subcommand is required"},
      {{"--nosuch", "widget", "list"}, "not expected: --nosuch"},
  };
  for (const auto& c : cases) {
    const auto r = quib(c.args);
    EXPECT_EQ(r.exitCode, 2) << ::testing::PrintToString(c.args);
    EXPECT_THAT(r.err, HasSubstr(c.message)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
  }
}

}  // namespace
