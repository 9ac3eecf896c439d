// `quib defaults` and the commands that read the shared suite, driven as a
// person would: the built program in a private data home.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace {

using quib::testing::ProcessResult;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kShared = "group.lanternworks.orrinet-home-remote";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A property list whose one entry "k" is `value`, on line 5.
std::string plistWith(const std::string& value) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>k</key>\n\t" +
         value + "\n</dict>\n</plist>\n";
}

class DefaultsCliTest : public ::testing::Test {
 protected:
  ProcessResult quib(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), quib::testing::builtBinary("apps/quib/quib"));
    return quib::testing::runProcess(args, {{"QUIB_HOME", home.path().string()}}, input);
  }
  std::filesystem::path suitePath(const std::string& name) const {
    return home.path() / "suites" / (name + ".sqlite");
  }
  // Every suite file but `except`, by name.
  std::map<std::string, std::string> otherSuites(const std::string& except) const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(home.path() / "suites")) {
      const auto name = entry.path().filename().string();
      if (!name.starts_with(except)) files[name] = readFile(entry.path());
    }
    return files;
  }
  // Every file of the suite, so that "unchanged" means byte for byte.
  std::map<std::string, std::string> suiteFiles(const std::string& name) const {
    std::map<std::string, std::string> files;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      const auto path = suitePath(name).string() + suffix;
      if (std::filesystem::exists(path)) files[suffix] = readFile(path);
    }
    return files;
  }
  void addServer(const std::string& name) {
    const auto r = quib({"instances", "add", "--name", name, "--host", "192.0.2.7"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
  }

  quib::testing::TempHome home;
};

// A value whose text does not read exactly as its type is refused with its key
// and line, and the suite stays as it was.
TEST_F(DefaultsCliTest, ImportRefusesValuesThatDoNotReadExactly) {
  ASSERT_EQ(quib({"defaults", "write", "s", "keep", "-int", "7"}).exitCode, 0);
  const auto before = suiteFiles("s");
  const auto exported = quib({"defaults", "export", "s", "-"}).out;

  const char* values[] = {
      "<integer>12abc</integer>",
      "<integer>99999999999999999999999</integer>",
      "<integer>-9223372036854775809</integer>",
      "<integer></integer>",
      "<real>abc</real>",
      "<real>1e999</real>",
      "<date>not a date</date>",
      "<date>2023-02-29T00:00:00Z</date>",
      "<data>!!!notbase64</data>",
      "<data>AAE</data>",
      "<true>yes</true>",
      "<integer>1<string>x</string></integer>",
      "<unknown>1</unknown>",
  };
  for (const char* value : values) {
    SCOPED_TRACE(value);
    const auto r = quib({"defaults", "import", "s", "-"}, plistWith(value));
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("line 5"));
    EXPECT_THAT(r.err, HasSubstr("key \"k\""));
    EXPECT_EQ(suiteFiles("s"), before);
  }
  EXPECT_EQ(quib({"defaults", "export", "s", "-"}).out, exported);

  // The same forms written exactly are taken.
  const auto good = quib({"defaults", "import", "s", "-"},
                         plistWith("<array><integer> 12 </integer><real>-2.5e3</real>"
                                   "<date>2024-02-29T23:59:59Z</date><data>AAEC\n\tAw==</data>"
                                   "<true/></array>"));
  ASSERT_EQ(good.exitCode, 0) << good.err;
  const auto read = quib({"defaults", "read", "s", "k"}).out;
  for (const char* part : {"12,", "-2500", "2024-02-29 23:59:59 +0000", "0x00010203"}) {
    EXPECT_THAT(read, HasSubstr(part));
  }
}

// An exported server list with two characters changed inside its data, or a
// list whose JSON does not decode, would leave no server: refused before
// anything is written.
TEST_F(DefaultsCliTest, ImportRefusesASharedSuiteWhoseInstanceListDoesNotDecode) {
  addServer("Home");
  const auto exported = quib({"defaults", "export", kShared, "-"}).out;
  ASSERT_THAT(exported, HasSubstr("<key>instanceStorage</key>"));
  const auto before = suiteFiles(kShared);

  const auto dataAt = exported.find("<data>", exported.find("<key>instanceStorage</key>"));
  std::string damaged = exported;
  damaged.replace(dataAt + 10, 2, "@@");  // no longer Base64
  std::string badJson = exported;
  badJson.replace(dataAt + 10, 2, "AA");  // Base64 still, but the JSON breaks

  for (const auto& file : {damaged, badJson}) {
    const auto r = quib({"defaults", "import", kShared, "-"}, file);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr("line 6, key \"instanceStorage\""));
    EXPECT_EQ(suiteFiles(kShared), before);
  }
  const auto list = quib({"instances", "list"});
  EXPECT_EQ(list.exitCode, 0);
  EXPECT_THAT(list.out, HasSubstr("Home"));

  // Preferences the containing application keeps are checked for their type too.
  const auto wrongType =
      quib({"defaults", "import", kShared, "-"},
           plistWith("<string>x</string>\n\t<key>design-appcolorscheme</key><string>2</string>"));
  EXPECT_EQ(wrongType.exitCode, 1);
  EXPECT_THAT(wrongType.err, HasSubstr("line 6, key \"design-appcolorscheme\""));
  EXPECT_EQ(suiteFiles(kShared), before);

  // The unchanged export imports.
  const auto r = quib({"defaults", "import", kShared, "-"}, exported);
  EXPECT_EQ(r.exitCode, 0) << r.err;
}

TEST_F(DefaultsCliTest, ImportRefusesHostileFilesWithoutCrashing) {
  ASSERT_EQ(quib({"defaults", "write", "s", "keep", "x"}).exitCode, 0);
  const auto before = suiteFiles("s");
  std::string deep = "<plist><dict><key>k</key>";
  for (int i = 0; i < 200000; ++i) deep += "<array>";
  for (int i = 0; i < 200000; ++i) deep += "</array>";
  deep += "</dict></plist>";
  const std::string laughs =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
      "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>\n"
      "<plist><dict><key>k</key><string>&b;</string></dict></plist>";
  const std::string oversized = "<plist>" + std::string((64u << 20) + 1, ' ');
  const struct {
    const char* name;
    std::string content;
    const char* message;
  } cases[] = {
      {"deep", deep, "nested too deeply"},
      {"entities", laughs, "document type"},
      {"truncated", plistWith("<integer>1</integer>").substr(0, 60), "line"},
      {"oversized", oversized, "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = home.path() / "in.plist";
    writeFile(file, c.content);
    const auto r = quib({"defaults", "import", "s", file.string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_THAT(r.err, HasSubstr(c.message));
    EXPECT_EQ(suiteFiles("s"), before);
  }
}

// A suite file that opens but is damaged fails every command that uses it,
// with the message `defaults read` gives, and nothing is written anywhere.
TEST_F(DefaultsCliTest, DamagedSharedSuiteFailsEveryCommandThatUsesIt) {
  addServer("Home");
  const auto path = suitePath(kShared);
  const std::string intact = readFile(path);
  ASSERT_GT(intact.size(), 4096u);
  const std::string truncated = intact.substr(0, 2000);
  std::string overwritten = intact;
  for (std::size_t i = 4096; i < 4096 + 64 && i < overwritten.size(); ++i) overwritten[i] = '\xEE';

  const auto others = otherSuites(kShared);
  for (const auto& content : {truncated, overwritten}) {
    writeFile(path, content);
    const auto read = quib({"defaults", "read", kShared});
    EXPECT_EQ(read.exitCode, 1);
    EXPECT_THAT(read.err, HasSubstr("is unreadable"));
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"instances", "list"},
             {"instances", "add", "--name", "Other", "--host", "192.0.2.8"},
             {"defaults", "write", kShared, "design-appcolorscheme", "-int", "1"},
             {"defaults", "import", kShared, "-"},
         }) {
      SCOPED_TRACE(args[0] + " " + args[1]);
      const auto r = quib(args, plistWith("<integer>1</integer>"));
      EXPECT_EQ(r.exitCode, 1) << r.out;
      EXPECT_EQ(r.err, read.err);
    }
    EXPECT_EQ(readFile(path), content);
    EXPECT_EQ(otherSuites(kShared), others);
  }
}

// A damaged entry in a sound database is reported, not read as missing (which
// would let the next write replace it), and can be deleted.
TEST_F(DefaultsCliTest, DamagedEntryIsReportedAndCanBeDeleted) {
  addServer("Home");
  {
    // Bytes that are no property list, as damage would leave them.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(suitePath(kShared).c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db,
                           "UPDATE entries SET value = x'62706c6973743030ffff' "
                           "WHERE key = 'instanceStorage'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"instances", "list"},
           {"instances", "add", "--name", "Other", "--host", "192.0.2.8"},
           {"defaults", "read", kShared, "instanceStorage"},
       }) {
    SCOPED_TRACE(args[1]);
    const auto result = quib(args);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.err, HasSubstr("entry \"instanceStorage\" is damaged"));
  }
  EXPECT_EQ(quib({"defaults", "delete", kShared, "instanceStorage"}).exitCode, 0);
  EXPECT_EQ(quib({"instances", "list"}).exitCode, 0);
}

TEST_F(DefaultsCliTest, ExportReplacesAnyFileWithAPrivateOne) {
  ASSERT_EQ(quib({"defaults", "write", "s", "password", "secret"}).exitCode, 0);
  const auto file = home.path() / "export.plist";
  writeFile(file, "old content that is longer than the export will ever be, so truncation shows");
  ::chmod(file.c_str(), 0644);
  // Another name for the old file keeps its content: the export is a new file.
  std::filesystem::create_hard_link(file, home.path() / "other-name");

  const auto r = quib({"defaults", "export", "s", file.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_THAT(readFile(file), HasSubstr("<string>secret</string>"));
  EXPECT_THAT(readFile(home.path() / "other-name"), Not(HasSubstr("secret")));
  for (const auto& entry : std::filesystem::directory_iterator(home.path())) {
    EXPECT_THAT(entry.path().filename().string(), Not(HasSubstr(".export.plist.")));
  }

  // A folder that cannot take the file: an error, nothing left behind.
  const auto missing = quib({"defaults", "export", "s", (home.path() / "no" / "x").string()});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_THAT(missing.err, HasSubstr("cannot write"));
}

}  // namespace
