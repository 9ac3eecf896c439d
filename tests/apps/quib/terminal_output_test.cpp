#include "apps/quib/terminal_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace quib::cli {
namespace {

// A table as `quib instances list` prints it: every column starts at the same
// terminal column whatever the script, controls or broken bytes in a name.
TEST(TerminalOutputTest, TableColumnsLineUpInTerminalColumns) {
  const struct {
    std::string name;
    std::string shown;
    std::size_t columns;  // as a terminal draws it
  } rows[] = {
      {"NAME", "NAME", 4},
      {"\u5BB6\u5EAD\u670D\u52A1\u5668", "\u5BB6\u5EAD\u670D\u52A1\u5668", 10},  // 家庭服务器
      {"cafe\u0301", "cafe\u0301", 4},                              // a combining accent
      {"\uFF28\uFF2F\uFF2D\uFF25", "\uFF28\uFF2F\uFF2D\uFF25", 8},  // fullwidth letters
      {"\U0001F3E0 lab", "\U0001F3E0 lab", 6},                      // an emoji
      {"a\x1b[2Jb\x07", "a?[2Jb?", 7},                              // controls
      {"x\xE2\x82\xFFy", "x\uFFFD\uFFFDy", 4},                      // not UTF-8
  };
  for (const auto& row : rows) {
    EXPECT_EQ(columns(row.name), row.columns) << ::testing::PrintToString(row.name);
    EXPECT_EQ(cell(row.name, 20), row.shown + std::string(20 - row.columns, ' '))
        << ::testing::PrintToString(row.name);
  }
}

TEST(TerminalOutputTest, CellsTooWideStillLeaveABlank) {
  const std::string wide(5000, 'w');
  EXPECT_EQ(cell(wide, 20), wide + " ");
  const std::string home = "\u5BB6\u5EAD\u670D\u52A1\u5668";
  EXPECT_EQ(cell(home, 10), home + " ");
  EXPECT_EQ(cell(home, 11), home + " ");
  EXPECT_EQ(cell(home, 12), home + "  ");
  EXPECT_EQ(columns(home), 10u);
  EXPECT_EQ(columns("a\x1b[2J"), 5u);  // shown as "a?[2J"
}

// A log that would go nowhere is recognised by the device, whatever the
// name; every other destination is written.
TEST(TerminalOutputTest, OnlyTheNullDeviceCountsAsNowhere) {
  namespace fs = std::filesystem;
  const auto dir = fs::temp_directory_path() / ("quib-null-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Cleanup {
    fs::path dir;
    ~Cleanup() { fs::remove_all(dir); }
  } cleanup{dir};
  fs::create_symlink("/dev/null", dir / "to-null");
  fs::create_symlink(dir / "to-null", dir / "to-to-null");
  fs::create_symlink(dir / "missing", dir / "dangling");
  std::ofstream(dir / "null") << "";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  // A descriptor sent to the null device, as standard error may be (--log -).
  const int toNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(toNull, 0);
  struct CloseFd {
    int fd;
    ~CloseFd() { ::close(fd); }
  } closeFd{toNull};
  const struct {
    std::string path;
    bool nowhere;
  } cases[] = {
      {"/dev/null", true},
      {"/dev/../dev/./null", true},
      {(dir / "to-null").string(), true},
      {(dir / "to-to-null").string(), true},
      {"/proc/self/fd/" + std::to_string(toNull), true},
      {"/dev/zero", false},  // a device, but another
      {"/dev/tty", false},
      {(dir / "null").string(), false},  // a file of that name
      {(dir / "fifo").string(), false},
      {(dir / "dangling").string(), false},
      {(dir / "missing").string(), false},
      {dir.string(), false},
      {"", false},
      {"-", false},
      {"/dev/null/x", false},
      {std::string(5000, 'a'), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isNullDevice(c.path), c.nowhere) << c.path;
}

}  // namespace
}  // namespace quib::cli
