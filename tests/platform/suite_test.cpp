#include "platform/suite/suite.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <thread>

#include "platform/plist/codec.hpp"
#include "platform/suite/closing.hpp"
#include "support/die_with_parent.hpp"
#include "temp_home.hpp"

extern char** environ;

namespace quib::platform {
namespace {

using plist::Array;
using plist::Bytes;
using plist::Dictionary;
using plist::Value;
using ::testing::HasSubstr;
using testing::TempHome;

constexpr const char* kSuiteName = "group.test.suite";

mode_t modeOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

Bytes readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// ---- the second process ----------------------------------------------------------

class Writer {
 public:
  // Starts suite_writer with the home and suite prepended to `args`; its
  // standard output is kept when `capture` is set.
  Writer(const TempHome& home, std::vector<std::string> args, bool capture = false,
         bool feedInput = false) {
    std::vector<std::string> all = {QUIB_SUITE_WRITER, home.home().string(), kSuiteName};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture) {
      if (::pipe(pipe_) != 0) ADD_FAILURE() << "pipe failed";
      posix_spawn_file_actions_adddup2(&actions, pipe_[1], STDOUT_FILENO);
      posix_spawn_file_actions_addclose(&actions, pipe_[0]);
    }
    if (feedInput) {
      if (::pipe(input_) != 0) ADD_FAILURE() << "pipe failed";
      posix_spawn_file_actions_adddup2(&actions, input_[0], STDIN_FILENO);
      posix_spawn_file_actions_addclose(&actions, input_[1]);
    }
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (capture) {
      ::close(pipe_[1]);
      pipe_[1] = -1;
    }
    if (feedInput) {
      ::close(input_[0]);
      input_[0] = -1;
    }
  }
  ~Writer() {
    closeInput();
    if (pid_ > 0) kill();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
  }

  // Ends the process's standard input.
  void closeInput() {
    if (input_[1] >= 0) ::close(input_[1]);
    input_[1] = -1;
  }

  // One line of its standard output, newline included.
  std::string readLine() {
    std::string line;
    char c;
    while (::read(pipe_[0], &c, 1) == 1) {
      line.push_back(c);
      if (c == '\n') break;
    }
    return line;
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Waits for the exit; the exit status, or -1 when it did not exit normally.
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  void kill() {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::string output() {
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = ::read(pipe_[0], buf, sizeof buf)) > 0)
      text.append(buf, static_cast<std::size_t>(n));
    return text;
  }

 private:
  pid_t pid_ = -1;
  int pipe_[2] = {-1, -1};
  int input_[2] = {-1, -1};
};

int runWriter(const TempHome& home, std::vector<std::string> args) {
  Writer writer(home, std::move(args));
  return writer.wait();
}

// ---- reading and writing ------------------------------------------------------------

// Run a second time with QUIB_SUITE_TEST_SNAPSHOTS set (see the CMake file):
// every test then holds for the snapshot reads of one-shot commands too.
class SuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("QUIB_SUITE_TEST_SNAPSHOTS")) Suite::setSnapshotReads(true);
  }
  void TearDown() override { Suite::setSnapshotReads(false); }
  TempHome home_;
};

TEST_F(SuiteTest, WriteReadRemove) {
  const auto suite = Suite::open(kSuiteName);
  EXPECT_EQ(suite->object("missing"), std::nullopt);

  const Value nested(Dictionary{{"list", Value(Array{Value(1), Value("two")})},
                                {"when", Value(Date{-100.5})},
                                {"blob", Value(Bytes{0, 1, 2})}});
  suite->set("nested", nested);
  suite->set("count", Value(3));
  EXPECT_EQ(suite->object("nested"), nested);
  EXPECT_EQ(suite->object("count"), Value(3));

  suite->set("count", Value("three"));
  EXPECT_EQ(suite->object("count"), Value("three"));

  suite->set("count", std::nullopt);  // writing nothing removes
  EXPECT_EQ(suite->object("count"), std::nullopt);
  suite->removeObject("nested");
  suite->removeObject("never-there");
  EXPECT_EQ(suite->storedEntries(), Dictionary{});
}

TEST_F(SuiteTest, StoredEncodingsReadTwoEntriesAsStored) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("a", Value(Bytes{1, 2}));
  suite->set("b", Value("text"));
  suite->registerDefaults({{"only-default", Value(1)}});
  const auto a = suite->storedEncoding("a");
  const auto b = suite->storedEncoding("b");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(plist::decode(std::span(a->data(), a->size())), Value(Bytes{1, 2}));

  using Pair = std::pair<std::optional<Bytes>, std::optional<Bytes>>;
  EXPECT_EQ(suite->storedEncodings("a", "b"), Pair(a, b));
  EXPECT_EQ(suite->storedEncodings("b", "a"), Pair(b, a));
  EXPECT_EQ(suite->storedEncodings("a", "a"), Pair(a, a));
  // Registered defaults are not stored entries.
  EXPECT_EQ(suite->storedEncodings("missing", "only-default"), Pair());
  EXPECT_EQ(suite->storedEncodings("b", "missing"), Pair(b, std::nullopt));
}

// A reader keeps what it decoded for as long as the version stays: every
// kind of write must move it, and reads must not.
TEST_F(SuiteTest, VersionMovesWithEveryWriteAndOnlyThen) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("kept", Value(1));
  const struct {
    const char* name;
    std::function<void()> write;
  } writes[] = {
      {"set", [&] { suite->set("k", Value("v")); }},
      {"set to the same value", [&] { suite->set("k", Value("v")); }},
      {"remove", [&] { suite->removeObject("k"); }},
      {"remove what is not there", [&] { suite->removeObject("never-there"); }},
      {"setEntries",
       [&] {
         suite->setEntries({{"a", Value(1)}, {"b", Value(2)}});
       }},
      {"replaceEntries",
       [&] {
         suite->replaceEntries({{"kept", Value(2)}});
       }},
      {"update", [&] { suite->update("kept", [](auto) { return Value(3); }); }},
      {"registerDefaults",
       [&] {
         suite->registerDefaults({{"d", Value(1)}});
       }},
      {"removeAll", [&] { suite->removeAll(); }},
      {"another process",
       [&] {
         ASSERT_EQ(runWriter(home_, {"set", "k", "x"}), 0);
       }},
      {"another connection in this process",
       [&] {
         sqlite3* db = nullptr;
         ASSERT_EQ(sqlite3_open_v2(suite->path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                   SQLITE_OK);
         EXPECT_EQ(
             sqlite3_exec(db, "DELETE FROM entries WHERE key = 'k'", nullptr, nullptr, nullptr),
             SQLITE_OK);
         sqlite3_close(db);
       }},
  };
  // The same again: an observer makes writes take the notifying path.
  for (const bool observed : {false, true}) {
    const auto id = observed ? suite->addObserver("k", kObserveNew, [](const SuiteChange&) {})
                             : Suite::ObserverId{};
    for (const auto& w : writes) {
      const auto before = suite->version();
      w.write();
      const auto after = suite->version();
      EXPECT_NE(after, before) << w.name << (observed ? " (observed)" : "");
      (void)suite->object("kept");
      (void)suite->storedEncodings("kept", "k");
      (void)suite->dictionaryRepresentation();
      EXPECT_EQ(suite->version(), after) << "a read after " << w.name << " moved the version";
    }
    if (observed) suite->removeObserver(id);
  }

  // Versions of different suites never pass for one another.
  TempHome otherHome;
  const auto other = Suite::open(kSuiteName);
  EXPECT_NE(other->version().suite, suite->version().suite);
}

TEST_F(SuiteTest, ValueWithoutAStoredFormLeavesTheOldOne) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("name", Value("old"));
  EXPECT_THROW(suite->set("name", Value("\xFF\xFE")), plist::FormatError);
  EXPECT_THROW(suite->setEntries({{"other", Value(1)}, {"name", Value(Array{Value("\xC3")})}}),
               plist::FormatError);
  EXPECT_EQ(suite->storedEntries(), (Dictionary{{"name", Value("old")}}));
}

TEST_F(SuiteTest, KeysAreTakenAsTheyAre) {
  const auto suite = Suite::open(kSuiteName);
  const std::string odd[] = {"", "with space", "'; DROP TABLE entries; --", "caf\xC3\xA9", "a.b@c"};
  for (const auto& key : odd) suite->set(key, Value(key));
  for (const auto& key : odd) EXPECT_EQ(suite->object(key), Value(key)) << key;
  EXPECT_EQ(suite->storedEntries().size(), std::size(odd));
}

TEST_F(SuiteTest, RegisteredDefaultsAnswerWhenNothingIsStored) {
  const auto suite = Suite::open(kSuiteName);
  suite->registerDefaults({{"a", Value(1)}, {"b", Value(2)}});
  suite->registerDefaults({{"b", Value(20)}});  // a later registration replaces
  suite->set("a", Value(100));

  EXPECT_EQ(suite->object("a"), Value(100));
  EXPECT_EQ(suite->storedObject("b"), std::nullopt);
  EXPECT_EQ(suite->object("b"), Value(20));
  EXPECT_EQ(suite->dictionaryRepresentation(), (Dictionary{{"a", Value(100)}, {"b", Value(20)}}));
  EXPECT_EQ(suite->storedEntries(), (Dictionary{{"a", Value(100)}}));

  suite->removeAll();
  EXPECT_EQ(suite->storedEntries(), Dictionary{});
  EXPECT_EQ(suite->object("a"), Value(1));
  EXPECT_EQ(suite->object("b"), Value(20));
  EXPECT_EQ(suite->dictionaryRepresentation(), (Dictionary{{"a", Value(1)}, {"b", Value(20)}}));
}

TEST_F(SuiteTest, RegisteredDefaultsStayInThisProcess) {
  const auto suite = Suite::open(kSuiteName);
  suite->registerDefaults({{"shown", Value(true)}});
  Writer reader(home_, {"get", "shown"}, true);
  EXPECT_EQ(reader.output(), "<none>\n");
  EXPECT_EQ(reader.wait(), 0);
}

TEST_F(SuiteTest, SetEntriesWritesEverything) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("old", Value(0));
  const Dictionary entries{{"x", Value(1)}, {"y", Value("two")}, {"old", Value(3)}};
  suite->setEntries(entries);
  EXPECT_EQ(suite->storedEntries(), entries);
}

TEST_F(SuiteTest, ReplaceEntriesLeavesExactlyThose) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("gone", Value(0));
  const Dictionary entries{{"x", Value(1)}};
  suite->replaceEntries(entries);
  EXPECT_EQ(suite->storedEntries(), entries);
}

TEST_F(SuiteTest, UpdateReadsAndWritesInOneStep) {
  const auto suite = Suite::open(kSuiteName);
  const auto increment = [](std::optional<Value> v) -> std::optional<Value> {
    return Value(v ? *v->asInt64() + 1 : 1);
  };
  suite->update("n", increment);
  suite->update("n", increment);
  EXPECT_EQ(suite->storedObject("n"), Value(2));

  // A change that throws leaves the entry as it was; one that gives nothing removes it.
  EXPECT_THROW(suite->update("n",
                             [](std::optional<Value>) -> std::optional<Value> {
                               throw std::runtime_error("no");
                             }),
               std::runtime_error);
  EXPECT_EQ(suite->storedObject("n"), Value(2));
  suite->update("n", [](std::optional<Value>) { return std::optional<Value>(); });
  EXPECT_EQ(suite->storedObject("n"), std::nullopt);

  // Updates racing from several threads all land.
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) suite->update("n", increment);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(suite->storedObject("n"), Value(200));
}

TEST_F(SuiteTest, OneObjectPerSuiteAndHome) {
  const auto a = Suite::open(kSuiteName);
  EXPECT_EQ(Suite::open(kSuiteName), a);
  EXPECT_NE(Suite::open("other.suite"), a);
  a->set("k", Value(1));

  TempHome otherHome;
  const auto b = Suite::open(kSuiteName);
  EXPECT_NE(b, a);
  EXPECT_EQ(b->object("k"), std::nullopt);
  EXPECT_EQ(b->path(), otherHome.suitePath(kSuiteName));
}

TEST_F(SuiteTest, StandardSuiteFollowsTheHome) {
  const auto standard = Suite::standard();
  EXPECT_EQ(standard->name(), Suite::kStandardSuiteName);
  EXPECT_EQ(standard->path(), home_.suitePath(Suite::kStandardSuiteName));
  EXPECT_EQ(Suite::standard(), standard);
}

// A damaged value is read as no value; the rest of the suite stays usable and
// the damaged row is left as it was.
// An entry whose bytes are no property list is damage: reading it as missing
// would let the next write replace it, so every read that meets it fails. The
// raw bytes can still be looked at and the entry removed.
TEST_F(SuiteTest, DamagedEntryIsReportedNeverReadAsMissing) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("good", Value(1));
  suite->registerDefaults({{"bad", Value("default")}});

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(suite->path().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO entries (key, value) VALUES ('bad', x'00ff00')", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);

  const auto keep = [](std::optional<Value> v) { return v; };
  const std::function<void()> reads[] = {
      [&] { suite->storedObject("bad"); }, [&] { suite->object("bad"); },
      [&] { suite->storedEntries(); },     [&] { suite->dictionaryRepresentation(); },
      [&] { suite->update("bad", keep); },
  };
  for (const auto& read : reads) {
    try {
      read();
      ADD_FAILURE() << "a damaged entry was read";
    } catch (const SuiteDamagedError& e) {
      EXPECT_THAT(e.what(), HasSubstr("entry \"bad\" is damaged"));
      EXPECT_THAT(e.what(), HasSubstr(suite->path().string()));
    }
  }
  EXPECT_EQ(suite->storedEncoding("bad"), (Bytes{0x00, 0xFF, 0x00}));
  EXPECT_EQ(suite->storedObject("good"), Value(1));
  suite->removeObject("bad");
  EXPECT_EQ(suite->object("bad"), Value("default"));
  EXPECT_EQ(suite->storedEntries(), (Dictionary{{"good", Value(1)}}));
}

// ---- names, files and permissions -----------------------------------------------------

TEST_F(SuiteTest, UnusableNamesAreRefused) {
  const std::string names[] = {
      "", "../x", "a/b", "..", ".hidden", "a\\b", "a\nb", "tab\tname", std::string(201, 'n')};
  for (const auto& name : names) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(isValidSuiteName(name));
    EXPECT_THROW(Suite::open(name), SuiteError);
  }
  EXPECT_FALSE(std::filesystem::exists(home_.root() / "x.sqlite"));
  EXPECT_TRUE(isValidSuiteName("group.lanternworks.orrinet-home-remote"));
  EXPECT_TRUE(isValidSuiteName(std::string(200, 'n')));
}

TEST_F(SuiteTest, FilesArePrivateWhateverTheUmask) {
  const mode_t previous = ::umask(0);
  const auto suite = Suite::open(kSuiteName);
  suite->set("password", Value("secret"));
  ::umask(previous);

  EXPECT_EQ(modeOf(home_.home()), 0700u);
  EXPECT_EQ(modeOf(home_.home() / "suites"), 0700u);
  EXPECT_EQ(modeOf(suite->path()), 0600u);
  for (const char* suffix : {"-wal", "-shm"}) {
    const auto extra = suite->path().string() + suffix;
    if (std::filesystem::exists(extra)) {
      EXPECT_EQ(modeOf(extra), 0600u) << extra;
    }
  }
}

// A suite file left readable by others (made by an older version, or copied
// in by hand) is made private when it is opened.
TEST_F(SuiteTest, ExistingFileIsTightenedOnOpen) {
  std::filesystem::path path;
  {
    const auto suite = Suite::open(kSuiteName);
    suite->set("password", Value("secret"));
    path = suite->path();
  }
  for (const mode_t wide : {0644u, 0666u, 0604u}) {
    ASSERT_EQ(::chmod(path.c_str(), wide), 0);
    const auto suite = Suite::open(kSuiteName);
    EXPECT_EQ(modeOf(path), 0600u) << std::oct << wide;
    EXPECT_EQ(suite->storedObject("password"), Value("secret"));
  }
}

TEST_F(SuiteTest, ExistingFoldersAreTightened) {
  std::filesystem::create_directories(home_.home() / "suites");
  ::chmod(home_.home().c_str(), 0755);
  ::chmod((home_.home() / "suites").c_str(), 0777);
  Suite::open(kSuiteName);
  EXPECT_EQ(modeOf(home_.home()), 0700u);
  EXPECT_EQ(modeOf(home_.home() / "suites"), 0700u);
}

TEST_F(SuiteTest, HomeThatCannotBeMadeIsASuiteError) {
  writeFile(home_.root() / "file", Bytes{'x'});
  setHomeOverride(home_.root() / "file" / "home");
  EXPECT_THROW(Suite::open(kSuiteName), SuiteError);
}

TEST_F(SuiteTest, FileThatCannotBeOpenedIsASuiteError) {
  const auto path = home_.suitePath(kSuiteName);
  std::filesystem::create_directories(path);  // a folder where the file should be
  try {
    Suite::open(kSuiteName);
    ADD_FAILURE() << "a folder opened as a suite";
  } catch (const SuiteError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path.string()));
    EXPECT_THAT(e.what(), HasSubstr("directory"));
  }
}

// A file that is not a database is reported, never replaced.
TEST_F(SuiteTest, GarbageFileIsAClearErrorAndLeftAlone) {
  const Bytes garbage = [] {
    Bytes b;
    std::uint32_t x = 12345;
    for (int i = 0; i < 8192; ++i) {
      x = x * 1103515245 + 12345;
      b.push_back(static_cast<std::uint8_t>(x >> 16));
    }
    return b;
  }();
  const Bytes shortGarbage = {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b', '\n'};
  for (const Bytes& content : {garbage, shortGarbage}) {
    const auto path = home_.suitePath(kSuiteName);
    writeFile(path, content);
    for (int attempt = 0; attempt < 2; ++attempt) {
      try {
        Suite::open(kSuiteName);
        ADD_FAILURE() << "a garbage file opened as a suite";
      } catch (const SuiteDamagedError& e) {
        EXPECT_THAT(e.what(), HasSubstr(path.string()));
        EXPECT_THAT(e.what(), HasSubstr("not a database"));
      }
    }
    EXPECT_EQ(readFile(path), content);
  }
}

TEST_F(SuiteTest, DamagedPagesAreFoundOnOpen) {
  {
    const auto suite = Suite::open(kSuiteName);
    for (int i = 0; i < 50; ++i) suite->set("key" + std::to_string(i), Value(Bytes(300, 7)));
  }  // closing folds the log back into the file
  const auto path = home_.suitePath(kSuiteName);
  Bytes content = readFile(path);
  ASSERT_GT(content.size(), 3u * 4096);
  // Page 2 is the entries table: overwrite its b-tree header.
  for (std::size_t i = 4096; i < 4096 + 64; ++i) content[i] = 0xEE;
  writeFile(path, content);

  try {
    Suite::open(kSuiteName);
    ADD_FAILURE() << "a damaged suite opened";
  } catch (const SuiteDamagedError& e) {
    EXPECT_THAT(e.what(), HasSubstr(path.string()));
  }
  EXPECT_EQ(readFile(path), content);
}

// Suite files made elsewhere (an older version, a copy, by hand): a file in
// rollback-journal mode is switched to WAL, a WAL file without the table gets
// it, and a file whose first bytes only look like a WAL database is reported
// and left as it is.
TEST_F(SuiteTest, FilesMadeElsewhereAreTakenOrReported) {
  const auto path = home_.suitePath(kSuiteName);
  const auto makeDatabase = [&](const char* sql) {
    std::filesystem::create_directories(path.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
  };
  const auto headerByte = [&](std::size_t at) { return readFile(path).at(at); };

  struct Case {
    const char* name;
    const char* sql;
  };
  const Case usable[] = {
      {"rollback journal with the table",
       "PRAGMA journal_mode=DELETE;"
       "CREATE TABLE entries (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)"},
      {"rollback journal, no table", "PRAGMA journal_mode=DELETE; CREATE TABLE other (x)"},
      {"WAL, no table", "PRAGMA journal_mode=WAL; CREATE TABLE other (x)"},
  };
  for (const auto& c : usable) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(path);
    makeDatabase(c.sql);
    {
      const auto suite = Suite::open(kSuiteName);
      suite->set("k", Value("v"));
      EXPECT_EQ(suite->storedObject("k"), Value("v"));
    }
    // Read and write versions 2: WAL, kept by the file for every later opener.
    EXPECT_EQ(headerByte(18), 2);
    EXPECT_EQ(headerByte(19), 2);
    EXPECT_EQ(Suite::open(kSuiteName)->storedObject("k"), Value("v"));
  }

  // A WAL database's first 20 bytes over garbage, and cut short.
  std::filesystem::remove(path);
  makeDatabase("PRAGMA journal_mode=WAL; CREATE TABLE other (x)");
  const Bytes made = readFile(path);
  ASSERT_GE(made.size(), 100u);
  const Bytes header(made.begin(), made.begin() + 20);
  Bytes garbage = header;
  for (int i = 0; i < 8192 - 20; ++i) garbage.push_back(static_cast<std::uint8_t>(i * 7 + 3));
  for (const Bytes& content : {garbage, header}) {
    writeFile(path, content);
    EXPECT_THROW(Suite::open(kSuiteName), SuiteDamagedError) << content.size() << " bytes";
    EXPECT_EQ(readFile(path), content);
  }
}

// A program that ends without its destructors closes its suites first: each
// log is folded back and removed, and the suite objects let go later leave
// the files as they are.
TEST_F(SuiteTest, CloseEverySuiteClosesAsTheLastOwnerWould) {
  auto first = Suite::open(kSuiteName);
  auto second = Suite::open("group.test.other");
  first->set("k", Value("one"));
  second->set("k", Value("two"));
  const std::vector<std::filesystem::path> paths = {first->path(), second->path()};
  for (const auto& path : paths) {
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal")) << path;
  }

  closeEverySuite();
  std::map<std::filesystem::path, Bytes> closed;
  for (const auto& path : paths) {
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-wal")) << path;
    EXPECT_FALSE(std::filesystem::exists(path.string() + "-shm")) << path;
    closed[path] = readFile(path);
  }
  first.reset();
  second.reset();
  for (const auto& path : paths) EXPECT_EQ(readFile(path), closed[path]) << path;

  EXPECT_EQ(Suite::open(kSuiteName)->storedObject("k"), Value("one"));
  EXPECT_EQ(Suite::open("group.test.other")->storedObject("k"), Value("two"));
}

// ---- other processes -------------------------------------------------------------------

TEST_F(SuiteTest, WritesAreSeenAtOnceAcrossProcesses) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("fromParent", Value("hello"));
  {
    Writer reader(home_, {"get", "fromParent"}, true);
    EXPECT_EQ(reader.output(), "\"hello\"\n");
    EXPECT_EQ(reader.wait(), 0);
  }
  for (const char* text : {"first", "second"}) {
    ASSERT_EQ(runWriter(home_, {"set", "fromChild", text}), 0);
    EXPECT_EQ(suite->object("fromChild"), Value(text));
  }
  suite->removeAll();
  Writer reader(home_, {"get", "fromParent"}, true);
  EXPECT_EQ(reader.output(), "<none>\n");
  EXPECT_EQ(reader.wait(), 0);
}

// An update reads and writes under one write lock: while another process
// holds the lock, it neither reads (its change does not run) nor writes, and
// once the lock is free it sees what that process wrote. Without the lock, an
// update would read the old value here and overwrite the other write.
TEST_F(SuiteTest, UpdateReadsNothingWhileAnotherProcessHoldsTheWriteLock) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("n", Value("before"));
  Writer holder(home_, {"hold", "n", "holder"}, /*capture=*/true, /*feedInput=*/true);
  ASSERT_EQ(holder.readLine(), "holding\n");

  // Fail at once instead of waiting for the lock.
  suite->setBusyTimeout(std::chrono::milliseconds(0));
  bool changeRan = false;
  EXPECT_THROW(suite->update("n",
                             [&](std::optional<Value> old) -> std::optional<Value> {
                               changeRan = true;
                               return Value(old ? old->debugDescription() + "+1" : "new");
                             }),
               SuiteError);
  EXPECT_FALSE(changeRan) << "the update read while another process held the write lock";

  holder.closeInput();
  ASSERT_EQ(holder.wait(), 0);
  EXPECT_EQ(suite->storedObject("n"), Value("holder"));
  suite->setBusyTimeout(std::chrono::seconds(10));
  std::optional<Value> seen;
  suite->update("n", [&](std::optional<Value> old) -> std::optional<Value> {
    seen = old;
    return Value("after");
  });
  EXPECT_EQ(seen, Value("holder"));
  EXPECT_EQ(suite->storedObject("n"), Value("after"));
}

// A thread that must never stall asks the suite not to wait: another
// process's write lock, or another thread in the middle of a write, is
// reported at once instead.
TEST_F(SuiteTest, WithoutWaitingABusySuiteIsReportedAtOnce) {
  const auto suite = Suite::open(kSuiteName);
  suite->set("n", Value("before"));
  suite->setBusyTimeout(std::chrono::seconds(60));  // longer than the watchdog below
  {
    Writer holder(home_, {"hold", "n", "holder"}, /*capture=*/true, /*feedInput=*/true);
    ASSERT_EQ(holder.readLine(), "holding\n");
    // Should the write wait after all, the holder lets go in the end, the
    // write succeeds, and the expectation below fails.
    std::promise<void> answered;
    auto watchdog = std::async(std::launch::async, [&] {
      answered.get_future().wait_for(std::chrono::seconds(20));
      holder.closeInput();
    });
    EXPECT_THROW(Suite::withoutWaiting([&] { suite->set("n", Value("mine")); }), SuiteBusyError);
    // Reading does not wait for a writer.
    Suite::withoutWaiting([&] { EXPECT_EQ(suite->storedObject("n"), Value("before")); });
    answered.set_value();
    watchdog.get();
    ASSERT_EQ(holder.wait(), 0);
  }
  // Waiting as before once outside.
  suite->set("n", Value("after"));
  EXPECT_EQ(suite->storedObject("n"), Value("after"));

  std::promise<void> inside, release;
  bool releasedInTime = false;
  auto writer = std::async(std::launch::async, [&] {
    suite->update("other", [&](std::optional<Value>) -> std::optional<Value> {
      inside.set_value();
      releasedInTime =
          release.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
      return Value("x");
    });
  });
  inside.get_future().wait();
  EXPECT_THROW(Suite::withoutWaiting([&] { suite->storedObject("n"); }), SuiteBusyError);
  release.set_value();
  writer.get();
  EXPECT_TRUE(releasedInTime);
}

// Two processes create the suite and write at the same time; nothing is lost.
TEST_F(SuiteTest, ConcurrentWritersLoseNothing) {
  constexpr int kCount = 1000;
  Writer a(home_, {"keys", "a", std::to_string(kCount)});
  Writer b(home_, {"keys", "b", std::to_string(kCount)});
  ASSERT_EQ(a.wait(), 0);
  ASSERT_EQ(b.wait(), 0);

  const Dictionary entries = Suite::open(kSuiteName)->storedEntries();
  EXPECT_EQ(entries.size(), 2u * kCount);
  for (int i = 0; i < kCount; ++i) {
    for (const char* prefix : {"a", "b"}) {
      const auto it = entries.find(prefix + std::to_string(i));
      ASSERT_NE(it, entries.end()) << prefix << i;
      EXPECT_EQ(it->second, Value(i));
    }
  }
}

// A writer killed while it overwrites a large value leaves one whole value
// behind, never a mixture of two.
TEST_F(SuiteTest, CrashMidWriteLeavesAWholeValue) {
  constexpr std::size_t kSize = 1 << 20;
  const auto suite = Suite::open(kSuiteName);
  suite->set("big", Value(Bytes(kSize, 0)));

  const auto check = [&]() -> int {
    const auto value = suite->object("big");
    const auto* bytes = value ? value->getIf<Bytes>() : nullptr;
    if (!bytes) {
      ADD_FAILURE() << "the value is gone";
      return -1;
    }
    EXPECT_EQ(bytes->size(), kSize);
    const std::uint8_t first = bytes->front();
    const auto mixed =
        std::find_if(bytes->begin(), bytes->end(), [&](auto b) { return b != first; });
    EXPECT_EQ(mixed, bytes->end()) << "torn value at byte " << (mixed - bytes->begin());
    return first;
  };

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    Writer writer(home_, {"overwrite", "big", std::to_string(kSize)});
    // Let it get going: several complete overwrites seen from here.
    int seen = 0;
    int last = check();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (seen < 3 && std::chrono::steady_clock::now() < deadline) {
      const int now = check();
      if (now != last) ++seen;
      last = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_GE(seen, 3) << "the writer made no progress";
    writer.kill();
    check();
  }
  suite->set("big", Value("after"));
  EXPECT_EQ(suite->object("big"), Value("after"));
}

// ---- snapshot reads (one-shot commands) --------------------------------------------

class SnapshotTest : public SuiteTest {
 protected:
  void SetUp() override {
    SuiteTest::SetUp();
    Suite::setSnapshotReads(true);
  }
  bool hasLog() const {
    const auto path = home_.suitePath(kSuiteName).string();
    return std::filesystem::exists(path + "-wal") || std::filesystem::exists(path + "-shm");
  }
};

// A suite no other process has open is read from a copy of its file: no log
// files appear, and every read still sees what other processes committed since.
// The first write turns it into a connection, which goes on seeing them.
TEST_F(SnapshotTest, ReadsMakeNoLogAndSeeOtherProcessesWrites) {
  ASSERT_EQ(runWriter(home_, {"set", "k", "one"}), 0);
  const auto suite = Suite::open(kSuiteName);
  const auto first = suite->version();
  EXPECT_EQ(suite->object("k"), Value("one"));
  EXPECT_EQ(suite->version(), first);
  EXPECT_FALSE(hasLog());

  ASSERT_EQ(runWriter(home_, {"set", "k", "two"}), 0);
  EXPECT_EQ(suite->object("k"), Value("two"));
  const auto second = suite->version();
  EXPECT_NE(second, first);
  EXPECT_EQ(suite->storedEntries(), (Dictionary{{"k", Value("two")}}));
  EXPECT_FALSE(hasLog());

  suite->set("mine", Value("x"));
  EXPECT_TRUE(hasLog());
  const auto third = suite->version();
  EXPECT_NE(third, second);
  ASSERT_EQ(runWriter(home_, {"set", "k", "three"}), 0);
  EXPECT_EQ(suite->object("k"), Value("three"));
  EXPECT_NE(suite->version(), third);
  Writer reader(home_, {"get", "mine"}, true);
  EXPECT_EQ(reader.output(), "\"x\"\n");
  EXPECT_EQ(reader.wait(), 0);
}

// A file another connection has open (shown here by the shared lock every
// connection holds, before it has made its log) is read through a connection
// of this process too: the other one may be folding its log into the file.
TEST_F(SnapshotTest, FileInUseIsReadThroughAConnection) {
  ASSERT_EQ(runWriter(home_, {"set", "k", "one"}), 0);
  const auto path = home_.suitePath(kSuiteName);
  int ready[2];
  int done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    quib::testing::dieWithParent(parent);
    ::close(ready[0]);
    ::close(done[1]);
    const int fd = ::open(path.c_str(), O_RDWR);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0x40000002;
    lock.l_len = 510;
    const char answer = (fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0) ? 'y' : 'n';
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    char c;
    while (::read(done[0], &c, 1) > 0) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(done[0]);
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');

  {
    const auto suite = Suite::open(kSuiteName);
    EXPECT_EQ(suite->object("k"), Value("one"));
    EXPECT_TRUE(hasLog());
  }
  ::close(done[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
}

// What a writer that ended without closing left in its log is in no copy of
// the file: such a file is read through a connection, which takes the log in.
TEST_F(SnapshotTest, WhatACrashedWriterLeftInItsLogIsRead) {
  ASSERT_EQ(runWriter(home_, {"set", "k", "in the file"}), 0);
  ASSERT_EQ(runWriter(home_, {"crash", "k", "in the log"}), 0);
  ASSERT_TRUE(std::filesystem::exists(home_.suitePath(kSuiteName).string() + "-wal"));
  const auto suite = Suite::open(kSuiteName);
  EXPECT_EQ(suite->object("k"), Value("in the log"));
}

// A file too large to copy is read through a connection, whole.
TEST_F(SnapshotTest, LargeFileIsReadThroughAConnection) {
  const Bytes big(9 << 20, 0x5A);
  {
    Suite::setSnapshotReads(false);
    Suite::open(kSuiteName)->set("big", Value(big));
    Suite::setSnapshotReads(true);
  }
  ASSERT_FALSE(hasLog());
  const auto suite = Suite::open(kSuiteName);
  EXPECT_EQ(suite->storedEncoding("big"), plist::encodeBinary(Value(big)));
  EXPECT_TRUE(hasLog());
}

// A file damaged after its first copy is reported by the next read, as a
// connection reports damage it meets, and left as it is.
TEST_F(SnapshotTest, DamageFoundInALaterCopyIsReported) {
  {
    Suite::setSnapshotReads(false);
    const auto suite = Suite::open(kSuiteName);
    for (int i = 0; i < 50; ++i) suite->set("key" + std::to_string(i), Value(Bytes(300, 7)));
    Suite::setSnapshotReads(true);
  }
  const auto suite = Suite::open(kSuiteName);
  EXPECT_EQ(suite->object("key1"), Value(Bytes(300, 7)));
  const auto path = home_.suitePath(kSuiteName);
  Bytes content = readFile(path);
  for (std::size_t i = 4096; i < 4096 + 64; ++i) content[i] = 0xEE;
  writeFile(path, content);
  EXPECT_THROW(suite->object("key1"), SuiteDamagedError);
  EXPECT_EQ(readFile(path), content);
  EXPECT_FALSE(hasLog());
}

}  // namespace
}  // namespace quib::platform
