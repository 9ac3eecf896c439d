/*
 * Checks that writePrivateFileAtomically leaves exactly the new content at the target with mode
 * 0600 and no temporary file beside it, whatever was there before. It also checks that a symbolic
 * link at the target is replaced rather than followed, and that a failed write throws Error naming
 * the path and leaves the old contents in place. The helpers read a file's bytes, report its
 * permission bits and count a folder's entries. The fixture gives each test an empty "out" folder
 * under a fresh TempHome.
 */
#include "platform/private_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "platform/error.hpp"
#include "temp_home.hpp"

namespace quib::platform {
namespace {

using ::testing::HasSubstr;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  // lstat rather than stat, so a link at the path reports its own mode and not its target's. The
  // result keeps the permission, setuid, setgid and sticky bits, and is 0 when nothing is there.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::size_t entriesIn(const std::filesystem::path& dir) {
  // The target is the only entry the folder should hold, so any count above 1 means a temporary
  // was left behind.
  return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
}

class PrivateFileTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(dir_); }
  testing::TempHome home_;
  std::filesystem::path dir_ = home_.root() / "out";
};

// Whatever was at the path (a readable file, a file of another owner's making,
// a link to somewhere else), afterwards there is a new private file there and
// nothing else has changed.
TEST_F(PrivateFileTest, ReplacesWhateverIsThereWithANewPrivateFile) {
  const auto target = dir_ / "export.plist";
  const auto elsewhere = home_.root() / "elsewhere";
  const struct {
    const char* name;
    std::function<void()> prepare;
  } cases[] = {
      {"nothing", [] {}},
      {"readable by all",
       [&] {
         // The old content is longer than "secret", so a write that reused the file without
         // truncating it would leave a tail and fail the content check.
         std::ofstream(target) << "old, longer than the new content";
         ::chmod(target.c_str(), 0644);
       }},
      {"symbolic link",
       [&] {
         std::ofstream(elsewhere) << "not to be touched";
         std::filesystem::create_symlink(elsewhere, target);
       }},
  };
  // With umask 0, a file created with a default mode would come out readable by all, so the 0600
  // check can pass only if the function sets the mode itself.
  const mode_t previous = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For the link case, remove deletes the link itself, so "elsewhere" survives into the next
    // case.
    std::filesystem::remove(target);
    c.prepare();
    writePrivateFileAtomically(target, "secret");
    EXPECT_EQ(readFile(target), "secret");
    EXPECT_EQ(modeOf(target), 0600u);
    EXPECT_EQ(entriesIn(dir_), 1u) << "a temporary file was left behind";
  }
  ::umask(previous);
  // This runs after the link case, so it shows the link was replaced rather than written through.
  EXPECT_EQ(readFile(elsewhere), "not to be touched");
}

TEST_F(PrivateFileTest, FailureLeavesTheOldFileAndNoTemporary) {
  const auto target = dir_ / "x";
  // A folder with something inside cannot be renamed over, so the write has to fail after making
  // its temporary.
  std::filesystem::create_directories(target / "inside");  // a folder cannot be replaced
  try {
    writePrivateFileAtomically(target, "new");
    ADD_FAILURE() << "a folder was replaced";
  } catch (const Error& e) {
    EXPECT_THAT(e.what(), HasSubstr(target.string()));
  }
  EXPECT_TRUE(std::filesystem::is_directory(target / "inside"));
  // "x" is the only entry, so the temporary from the failed attempt was removed.
  EXPECT_EQ(entriesIn(dir_), 1u);
  // A missing parent folder is a failure too, not a silent no-op.
  EXPECT_THROW(writePrivateFileAtomically(dir_ / "missing" / "x", "new"), Error);
}

}  // namespace
}  // namespace quib::platform
