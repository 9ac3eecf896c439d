#include "platform/suite/suite.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <span>
#include <thread>

#include "platform/file_watch.hpp"
#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/closing.hpp"

namespace quib::platform {
namespace {

constexpr int kBusyTimeoutMs = 10000;
// Each connection's own settings, and the table a new file lacks.
constexpr const char* kConnectionSetUp =
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)";
constexpr const char* kUpsert =
    "INSERT INTO entries (key, value) VALUES (?1, ?2) "
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";

// One use of a prepared statement. A statement the suite keeps (see
// Suite::cached) is reset afterwards, which also ends its read transaction so
// the next use sees other processes' writes; any other is finalized.
class Statement {
 public:
  enum Ownership { kFinalize, kReset };
  explicit Statement(sqlite3_stmt* stmt, Ownership ownership = kFinalize)
      : stmt_(stmt), ownership_(ownership) {}
  ~Statement() {
    if (ownership_ == kFinalize) {
      sqlite3_finalize(stmt_);
    } else {
      sqlite3_reset(stmt_);
      sqlite3_clear_bindings(stmt_);
    }
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  sqlite3_stmt* get() const { return stmt_; }
  void bindText(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bindBlob(int index, const plist::Bytes& bytes) {
    sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  Ownership ownership_;
};

std::mutex gRegistryMutex;
std::map<std::pair<std::string, std::string>, std::weak_ptr<Suite>>& registry() {
  static std::map<std::pair<std::string, std::string>, std::weak_ptr<Suite>> suites;
  return suites;
}

// Set while this thread's suite operations must not wait (see withoutWaiting).
thread_local int tWaitsNot = 0;

std::atomic<bool> gSnapshotReads{false};

}  // namespace

// Holds the suite's lock for one operation. Without waiting, a lock another
// thread holds is reported at once, and SQLite answers busy at once for a lock
// another connection holds.
class Suite::Access {
 public:
  explicit Access(const Suite& suite, Use use = Use::kNothing) : suite_(suite) {
    if (tWaitsNot == 0) {
      suite_.mutex_.lock();
    } else {
      if (!suite_.mutex_.try_lock()) {
        throw SuiteBusyError("settings suite '" + suite_.name_ + "' is in use");
      }
      waitsNot_ = true;
    }
    try {
      suite_.prepareLocked(use);
    } catch (...) {
      suite_.mutex_.unlock();
      throw;
    }
    if (waitsNot_) sqlite3_busy_timeout(suite_.db_, 0);
  }
  ~Access() {
    if (waitsNot_) sqlite3_busy_timeout(suite_.db_, suite_.busyTimeoutMs_);
    suite_.mutex_.unlock();
  }
  Access(const Access&) = delete;
  Access& operator=(const Access&) = delete;
  bool waitsNot() const { return waitsNot_; }

 private:
  const Suite& suite_;
  bool waitsNot_ = false;
};

void Suite::setSnapshotReads(bool on) {
  gSnapshotReads = on;
}

void Suite::withoutWaiting(const std::function<void()>& work) {
  ++tWaitsNot;
  try {
    work();
  } catch (...) {
    --tWaitsNot;
    throw;
  }
  --tWaitsNot;
}

bool isValidSuiteName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name.front() == '.') return false;
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7F) return false;
  }
  return true;
}

std::shared_ptr<Suite> Suite::open(const std::string& name) {
  if (!isValidSuiteName(name)) {
    throw SuiteError("invalid settings suite name " + name);
  }
  const auto dir = quibHome() / "suites";
  const auto path = dir / (name + ".sqlite");
  std::unique_lock lock(gRegistryMutex, std::defer_lock);
  if (tWaitsNot > 0) {
    // Another thread may be setting up a new suite, which can take a while.
    if (!lock.try_lock()) throw SuiteBusyError("settings suite '" + name + "' is being opened");
  } else {
    lock.lock();
  }
  auto& slot = registry()[{dir.string(), name}];
  if (auto existing = slot.lock()) return existing;
  try {
    ensurePrivateDirectory(quibHome());
    ensurePrivateDirectory(dir);
  } catch (const SuiteError&) {
    throw;
  } catch (const Error& e) {
    // Callers fall back on SuiteError; a home that cannot be made is one.
    throw SuiteError("cannot open settings suite '" + name + "': " + e.what());
  }
  std::shared_ptr<Suite> suite(new Suite(name, path));
  slot = suite;
  return suite;
}

std::shared_ptr<Suite> Suite::standard() {
  // Held for the life of the process so that its registered defaults persist.
  static std::mutex m;
  static std::map<std::string, std::shared_ptr<Suite>> byHome;
  std::lock_guard lock(m);
  auto& suite = byHome[quibHome().string()];
  if (!suite) suite = open(kStandardSuiteName);
  return suite;
}

namespace {
std::atomic<std::uint64_t> gNextSerial{1};

// Every connection a suite of this process holds open, for closeEverySuite().
std::mutex gOpenMutex;
std::set<sqlite3*>& openConnections() {
  // Never destroyed: suites held by other statics close after it would be.
  static auto* connections = new std::set<sqlite3*>;
  return *connections;
}

// SQLite's process-wide settings, made before its first use. A suite is a few
// pages read once or twice per command: by default every connection would
// first set up a page cache of 20 pages and 120 KB of lookaside slots, all
// written through at open (a good part of a short command's page faults).
// Pages and statement memory are then taken as they are needed. A setting
// SQLite refuses (it was started elsewhere first) leaves its default.
void configureSqliteOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 128, 64);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  });
}

// Whether the file's header already marks it as a WAL database (read and
// write format versions both 2): SQLite opens such a file in WAL mode by
// itself, and asking for the mode again would cost a statement per open.
bool headerSaysWal(std::span<const std::uint8_t> header) {
  static constexpr unsigned char kMagic[] = "SQLite format 3";  // with its NUL: 16 bytes
  return header.size() >= 20 && std::memcmp(header.data(), kMagic, sizeof kMagic) == 0 &&
         header[18] == 2 && header[19] == 2;
}
bool headerSaysWal(int fd) {
  std::uint8_t header[20];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return false;
  return headerSaysWal(header);
}

// The bytes SQLite locks in a database file: the pending byte, the reserved
// byte and the shared range. Every connection holds a shared lock there for as
// long as it has the file open in WAL mode, and a reader or writer of a
// rollback-journal file while it reads or writes; all of them at once is what
// SQLite's own exclusive lock holds.
constexpr off_t kLockFirst = 0x40000000;
constexpr off_t kLockLength = 2 + 510;

// Takes (F_WRLCK) or drops (F_UNLCK) that lock without waiting, as a lock of
// the open file description: it conflicts with every connection's locks, this
// process's included, and closing another descriptor of the file leaves it.
bool lockAllOf(int fd, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kLockFirst;
  lock.l_len = kLockLength;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether the path may exist (anything but a clear "no such file" counts).
bool mayExist(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 || errno != ENOENT;
}

// Larger files are read through a connection: a copy is held in memory.
constexpr off_t kLargestSnapshot = 8 << 20;
}  // namespace

Suite::Suite(std::string name, std::filesystem::path path)
    : name_(std::move(name)), path_(std::move(path)), serial_(gNextSerial++) {
  // Create the file ourselves so that it (and the WAL files SQLite derives from
  // it) are private from the first byte.
  const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw SuiteError("cannot open settings suite '" + name_ + "' at " + path_.string() + ": " +
                     std::strerror(errno));
  }
  // Tightened when it is not private yet (made by an older version, copied in).
  struct stat st {};
  if (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0600) ::fchmod(fd, 0600);
  fd_ = fd;

  configureSqliteOnce();

  try {
    // A file already in WAL mode needs only this connection's settings.
    const bool wal = headerSaysWal(fd);
    if (wal && gSnapshotReads) {
      snapshot_ = true;
      if (readSnapshotLocked()) return;
      snapshot_ = false;
    }
    db_ = connect(wal, busyTimeoutMs_);
  } catch (...) {
    ::close(fd_);
    throw;
  }
  std::lock_guard lock(gOpenMutex);
  openConnections().insert(db_);
}

sqlite3* Suite::connect(bool wal, int busyTimeoutMs) const {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw SuiteError("cannot open settings suite '" + name_ + "' at " + path_.string() + ": " +
                     message);
  }
  sqlite3_busy_timeout(db, busyTimeoutMs);
  // The set-up statements report through db_.
  sqlite3* const previous = db_;
  db_ = db;
  try {
    if (wal) {
      exec(kConnectionSetUp);
    } else {
      setUp();
    }
    checkIntegrity();
  } catch (...) {
    db_ = previous;
    sqlite3_close(db);
    throw;
  }
  db_ = previous;
  return db;
}

void Suite::replaceConnectionLocked(sqlite3* next) const {
  bool wasOpen = false;
  {
    std::lock_guard lock(gOpenMutex);
    wasOpen = db_ && openConnections().erase(db_) > 0;
    if (next) openConnections().insert(next);
  }
  if (wasOpen) {
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  statements_.clear();
  db_ = next;
}

void Suite::prepareLocked(Use use) const {
  if (!snapshot_ || use == Use::kNothing) return;
  if (use == Use::kRead && readSnapshotLocked()) return;
  connectLocked();
}

void Suite::connectLocked() const {
  // A WAL header is what let the snapshot be taken; the header of a file
  // changed since is looked at again.
  sqlite3* const next = connect(headerSaysWal(fd_), tWaitsNot > 0 ? 0 : busyTimeoutMs_);
  replaceConnectionLocked(next);
  snapshot_ = false;
  othersBase_ = snapshotsTaken_ + 1;
}

bool Suite::readSnapshotLocked() const {
  // With the whole lock no connection has the file open, none can open it
  // meanwhile, and none can be folding a log into it. What a connection left
  // in a log (one that ended without closing) is not in the file: then it is
  // read through a connection, which takes the log in.
  if (!lockAllOf(fd_, F_WRLCK)) return false;
  // Read straight into the buffer a new copy would be made of.
  std::unique_ptr<unsigned char, decltype(&sqlite3_free)> data(nullptr, sqlite3_free);
  std::size_t size = 0;
  bool usable = false;
  struct stat st {};
  if (!mayExist(path_.string() + "-wal") && !mayExist(path_.string() + "-journal") &&
      ::fstat(fd_, &st) == 0 && st.st_size >= 512 && st.st_size <= kLargestSnapshot) {
    size = static_cast<std::size_t>(st.st_size);
    data.reset(static_cast<unsigned char*>(sqlite3_malloc64(size)));
    std::size_t done = 0;
    while (data && done < size) {
      const ssize_t n = ::pread(fd_, data.get() + done, size - done, static_cast<off_t>(done));
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    usable = data && done == size && headerSaysWal(std::span(data.get(), size));
  }
  lockAllOf(fd_, F_UNLCK);
  if (!usable) return false;
  // The copy has no log to go with it: marked as a rollback-journal file it
  // is read as it stands.
  data.get()[18] = 1;
  data.get()[19] = 1;
  if (db_) {
    // The current copy's own bytes (nothing copied), to tell whether the file changed.
    sqlite3_int64 currentSize = 0;
    const unsigned char* current =
        sqlite3_serialize(db_, "main", &currentSize, SQLITE_SERIALIZE_NOCOPY);
    if (current && static_cast<std::size_t>(currentSize) == size &&
        std::memcmp(current, data.get(), size) == 0) {
      return true;
    }
  }

  sqlite3* copy = nullptr;
  if (sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(copy);
    return false;
  }
  // Owned by the copy from here on, even when it is refused.
  if (sqlite3_deserialize(copy, "main", data.release(), static_cast<sqlite3_int64>(size),
                          static_cast<sqlite3_int64>(size),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) !=
      SQLITE_OK) {
    sqlite3_close(copy);
    return false;
  }
  // Checked as a connection to the file checks it; one without the table is
  // left to a connection, which makes it.
  sqlite3* const previous = db_;
  db_ = copy;
  bool hasTable = false;
  try {
    checkIntegrity();
    sqlite3_stmt* probe = nullptr;
    hasTable = sqlite3_prepare_v2(copy, "SELECT key, value FROM entries", -1, &probe, nullptr) ==
               SQLITE_OK;
    sqlite3_finalize(probe);
  } catch (const SuiteDamagedError&) {
    db_ = previous;
    sqlite3_close(copy);
    throw;
  } catch (const std::exception&) {
    // A copy that cannot be read for another reason is left to a connection.
    db_ = previous;
    sqlite3_close(copy);
    return false;
  }
  db_ = previous;
  if (!hasTable) {
    sqlite3_close(copy);
    return false;
  }
  replaceConnectionLocked(copy);
  ++snapshotsTaken_;
  return true;
}

Suite::~Suite() {
  watcher_.reset();
  bool open = false;
  {
    std::lock_guard lock(gOpenMutex);
    open = db_ && openConnections().erase(db_) > 0;
  }
  if (open) {  // else closed already by closeEverySuite()
    for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
    sqlite3_close(db_);
  }
  // Only now: SQLite's locks on the file have gone with its connection.
  ::close(fd_);
}

void closeEverySuite() {
  std::lock_guard lock(gOpenMutex);
  for (sqlite3* db : openConnections()) {
    while (sqlite3_stmt* stmt = sqlite3_next_stmt(db, nullptr)) sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  openConnections().clear();
}

sqlite3_stmt* Suite::prepare(const char* sql) const {
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) fail(sqlite3_errmsg(db_));
  return stmt;
}

sqlite3_stmt* Suite::cached(const char* sql) const {
  if (const auto it = statements_.find(std::string_view(sql)); it != statements_.end()) {
    return it->second;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    fail(sqlite3_errmsg(db_));
  }
  statements_.emplace(sql, stmt);
  return stmt;
}

void Suite::exec(const char* sql) const {
  char* error = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : sqlite3_errmsg(db_);
    sqlite3_free(error);
    fail(message);
  }
}

void Suite::setUp() const {
  // When several processes open a new suite at once, switching it to WAL needs
  // the file to itself: SQLite then answers busy without waiting, or leaves the
  // old journal mode in place. Retry until the busy timeout has passed.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyTimeoutMs);
  std::string lastProblem;
  for (unsigned attempt = 0;; ++attempt) {
    if (attempt > 0) {
      if (tWaitsNot > 0) throw SuiteBusyError("settings suite '" + name_ + "': " + lastProblem);
      if (std::chrono::steady_clock::now() >= deadline) fail(lastProblem);
      std::this_thread::sleep_for(std::chrono::milliseconds(2 + attempt % 8));
    }
    Statement mode(prepare("PRAGMA journal_mode=WAL"));
    const int rc = sqlite3_step(mode.get());
    if (rc == SQLITE_ROW) {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(mode.get(), 0));
      if (text && std::string(text) == "wal") break;
      lastProblem = std::string("cannot switch to WAL (journal mode ") + (text ? text : "?") + ")";
      continue;
    }
    if ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED) {
      lastProblem = sqlite3_errmsg(db_);
      continue;
    }
    fail(sqlite3_errmsg(db_));
  }
  exec(kConnectionSetUp);
}

void Suite::checkIntegrity() const {
  // A damaged page would otherwise surface only when some later read reaches
  // it; suites are small, so look at every page once when opening.
  Statement stmt(prepare("PRAGMA quick_check"));
  std::string problems;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const std::string line = text ? text : "";
    if (line == "ok") continue;
    if (!problems.empty()) problems += "; ";
    problems += line;
  }
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  if (!problems.empty()) failDamaged("database is damaged: " + problems);
}

void Suite::fail(const std::string& what) const {
  const int code = db_ ? sqlite3_errcode(db_) & 0xFF : SQLITE_OK;
  if (code == SQLITE_CORRUPT || code == SQLITE_NOTADB) failDamaged(what);
  if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
    throw SuiteBusyError("settings suite '" + name_ + "' at " + path_.string() +
                         " is busy: " + what);
  }
  throw SuiteError("settings suite '" + name_ + "' at " + path_.string() +
                   " is unreadable: " + what);
}

void Suite::failDamaged(const std::string& what) const {
  throw SuiteDamagedError("settings suite '" + name_ + "' at " + path_.string() +
                          " is unreadable: " + what);
}

plist::Value Suite::decodeEntry(const std::string& key, sqlite3_stmt* stmt, int column) const {
  const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, column));
  const int size = sqlite3_column_bytes(stmt, column);
  try {
    return plist::decode(std::span(blob, static_cast<std::size_t>(size)));
  } catch (const plist::FormatError& e) {
    // Only damage makes a stored value unreadable: report it rather than read
    // it as missing, which would let the next write replace it.
    failDamaged("entry \"" + key + "\" is damaged (" + e.what() + ")");
  }
}

std::optional<plist::Value> Suite::readLocked(const std::string& key) const {
  Statement stmt(cached("SELECT value FROM entries WHERE key = ?1"), Statement::kReset);
  stmt.bindText(1, key);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) return decodeEntry(key, stmt.get(), 0);
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return std::nullopt;
}

void Suite::writeLocked(const std::string& key, const plist::Bytes& bytes) {
  Statement stmt(cached(kUpsert), Statement::kReset);
  stmt.bindText(1, key);
  stmt.bindBlob(2, bytes);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  rememberLocked(key, &bytes);
}

void Suite::removeLocked(const std::string& key) {
  Statement stmt(cached("DELETE FROM entries WHERE key = ?1"), Statement::kReset);
  stmt.bindText(1, key);
  if (sqlite3_step(stmt.get()) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  rememberLocked(key, nullptr);
}

void Suite::inTransactionLocked(const std::function<void()>& work) {
  // IMMEDIATE takes the write lock before anything is read, so a second
  // process doing the same waits for this one to commit and then sees its result.
  exec("BEGIN IMMEDIATE");
  try {
    work();
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

std::optional<plist::Bytes> Suite::storedEncoding(const std::string& key) const {
  Access lock(*this, Use::kRead);
  Statement stmt(cached("SELECT value FROM entries WHERE key = ?1"), Statement::kReset);
  stmt.bindText(1, key);
  const int rc = sqlite3_step(stmt.get());
  if (rc == SQLITE_ROW) {
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), 0));
    return plist::Bytes(blob, blob + sqlite3_column_bytes(stmt.get(), 0));
  }
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return std::nullopt;
}

Suite::Version Suite::version() const {
  Access lock(*this, Use::kRead);
  // A copy is taken anew only when the file changed: as data_version moves
  // only for other connections' commits.
  if (snapshot_) return Version{serial_, writes_, snapshotsTaken_};
  Statement stmt(cached("PRAGMA data_version"), Statement::kReset);
  if (sqlite3_step(stmt.get()) != SQLITE_ROW) fail(sqlite3_errmsg(db_));
  return Version{serial_, writes_, othersBase_ + sqlite3_column_int64(stmt.get(), 0)};
}

std::pair<std::optional<plist::Bytes>, std::optional<plist::Bytes>> Suite::storedEncodings(
    const std::string& first, const std::string& second) const {
  Access lock(*this, Use::kRead);
  Statement stmt(cached("SELECT key, value FROM entries WHERE key IN (?1, ?2)"), Statement::kReset);
  stmt.bindText(1, first);
  stmt.bindText(2, second);
  std::pair<std::optional<plist::Bytes>, std::optional<plist::Bytes>> found;
  int rc = SQLITE_ROW;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const std::string_view key(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
                               static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), 1));
    plist::Bytes bytes(blob, blob + sqlite3_column_bytes(stmt.get(), 1));
    if (key == first) found.first = bytes;
    if (key == second) found.second = std::move(bytes);
  }
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return found;
}

std::optional<plist::Value> Suite::storedObject(const std::string& key) const {
  Access lock(*this, Use::kRead);
  return readLocked(key);
}

std::optional<plist::Value> Suite::object(const std::string& key) const {
  if (auto stored = storedObject(key)) return stored;
  Access lock(*this);
  if (auto it = registeredDefaults_.find(key); it != registeredDefaults_.end()) return it->second;
  return std::nullopt;
}

void Suite::set(const std::string& key, const std::optional<plist::Value>& value) {
  if (!value) {
    removeObject(key);
    return;
  }
  const plist::Bytes bytes = plist::encodeBinary(*value);
  writeNotifying({key}, [&] { writeLocked(key, bytes); });
}

namespace {
std::vector<std::pair<std::string, plist::Bytes>> encodeEntries(const plist::Dictionary& entries) {
  std::vector<std::pair<std::string, plist::Bytes>> encoded;
  for (const auto& [key, value] : entries) encoded.emplace_back(key, plist::encodeBinary(value));
  return encoded;
}
}  // namespace

void Suite::setEntries(const plist::Dictionary& entries) {
  const auto encoded = encodeEntries(entries);
  std::vector<std::string> keys;
  for (const auto& [key, value] : entries) keys.push_back(key);
  writeNotifying(keys, [&] {
    inTransactionLocked([&] {
      for (const auto& [key, bytes] : encoded) writeLocked(key, bytes);
    });
  });
}

void Suite::replaceEntries(const plist::Dictionary& entries) {
  const auto encoded = encodeEntries(entries);
  writeNotifying({}, [&] {
    inTransactionLocked([&] {
      exec("DELETE FROM entries");
      if (remembering_) seen_.clear();
      for (const auto& [key, bytes] : encoded) writeLocked(key, bytes);
    });
  });
}

void Suite::update(
    const std::string& key,
    const std::function<std::optional<plist::Value>(std::optional<plist::Value>)>& change) {
  writeNotifying({key}, [&] {
    inTransactionLocked([&] {
      const auto next = change(readLocked(key));
      if (next) {
        writeLocked(key, plist::encodeBinary(*next));
      } else {
        removeLocked(key);
      }
    });
  });
}

void Suite::removeObject(const std::string& key) {
  writeNotifying({key}, [&] { removeLocked(key); });
}

void Suite::setBusyTimeout(std::chrono::milliseconds timeout) {
  Access lock(*this);
  busyTimeoutMs_ = static_cast<int>(timeout.count());
  if (!lock.waitsNot()) sqlite3_busy_timeout(db_, busyTimeoutMs_);
}

void Suite::registerDefaults(const plist::Dictionary& defaults) {
  Access lock(*this);
  ++writes_;
  for (const auto& [key, value] : defaults) registeredDefaults_[key] = value;
}

plist::Dictionary Suite::registeredDefaults() const {
  Access lock(*this);
  return registeredDefaults_;
}

plist::Dictionary Suite::storedEntries() const {
  Access lock(*this, Use::kRead);
  Statement stmt(prepare("SELECT key, value FROM entries"));
  plist::Dictionary result;
  int rc;
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
    const auto* key = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    const int keyLength = sqlite3_column_bytes(stmt.get(), 0);
    std::string name(key, static_cast<std::size_t>(keyLength));
    auto value = decodeEntry(name, stmt.get(), 1);
    result.emplace(std::move(name), std::move(value));
  }
  if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return result;
}

namespace {
// Steps a "SELECT key, value" statement to its end into `into` (each value as
// stored); returns the last step's result code.
template <class Map>
int readKeysAndValues(sqlite3_stmt* stmt, Map& into) {
  int rc;
  while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    std::string key(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                    static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, 1));
    into.emplace(std::move(key), plist::Bytes(blob, blob + sqlite3_column_bytes(stmt, 1)));
  }
  return rc;
}
}  // namespace

std::map<std::string, plist::Bytes> Suite::storedEntryEncodings() const {
  Access lock(*this, Use::kRead);
  Statement stmt(prepare("SELECT key, value FROM entries"));
  std::map<std::string, plist::Bytes> result;
  if (readKeysAndValues(stmt.get(), result) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
  return result;
}

plist::Dictionary Suite::dictionaryRepresentation() const {
  plist::Dictionary result = registeredDefaults();
  for (auto& [key, value] : storedEntries()) result[key] = std::move(value);
  return result;
}

void Suite::removeAll() {
  writeNotifying({}, [&] {
    exec("DELETE FROM entries");
    if (remembering_) seen_.clear();
  });
}

// ---- Change notices ---------------------------------------------------------

struct Suite::ObserverEntry {
  ObserverId id = 0;
  unsigned options = 0;
  Observer observer;
  std::atomic<bool> active{true};
};

Suite::ObserverId Suite::addObserver(const std::string& key, unsigned options, Observer observer) {
  auto entry = std::make_shared<ObserverEntry>();
  entry->options = options;
  entry->observer = std::move(observer);
  {
    std::lock_guard lock(observersMutex_);
    entry->id = nextObserverId_++;
    observers_.emplace(key, entry);
  }
  if (options & kObserveInitial) {
    std::optional<plist::Value> current;
    {
      Access lock(*this, Use::kRead);
      current = effectiveLocked(key);
    }
    notify({entry}, SuiteChange{key, std::nullopt, std::move(current), false});
  }
  return entry->id;
}

void Suite::removeObserver(ObserverId id) {
  std::lock_guard lock(observersMutex_);
  for (auto it = observers_.begin(); it != observers_.end(); ++it) {
    if (it->second->id == id) {
      it->second->active = false;
      observers_.erase(it);
      return;
    }
  }
}

bool Suite::hasObservers() const {
  std::lock_guard lock(observersMutex_);
  return !observers_.empty();
}

std::vector<std::shared_ptr<Suite::ObserverEntry>> Suite::observersFor(
    const std::string& key) const {
  std::lock_guard lock(observersMutex_);
  std::vector<std::shared_ptr<ObserverEntry>> found;
  const auto [first, last] = observers_.equal_range(key);
  for (auto it = first; it != last; ++it) found.push_back(it->second);
  return found;
}

void Suite::notify(const std::vector<std::shared_ptr<ObserverEntry>>& observers,
                   const SuiteChange& change) const {
  for (const auto& entry : observers) {
    if (!entry->active) continue;
    if (change.isPrior && !(entry->options & kObservePrior)) continue;
    entry->observer(change);
  }
}

std::optional<plist::Value> Suite::effectiveLocked(const std::string& key) const {
  try {
    if (auto stored = readLocked(key)) return stored;
  } catch (const SuiteDamagedError&) {
    // A damaged entry being written over: to its observers it held nothing.
  }
  if (auto it = registeredDefaults_.find(key); it != registeredDefaults_.end()) return it->second;
  return std::nullopt;
}

void Suite::rememberLocked(const std::string& key, const plist::Bytes* bytes) {
  if (!remembering_) return;
  if (bytes) {
    seen_[key] = *bytes;
  } else if (auto it = seen_.find(key); it != seen_.end()) {
    seen_.erase(it);
  }
}

void Suite::writeNotifying(const std::vector<std::string>& touched,
                           const std::function<void()>& write) {
  // Which observed entries the write may change: the named ones, or every
  // observed one for a write that replaces the whole suite.
  std::vector<std::pair<std::string, std::vector<std::shared_ptr<ObserverEntry>>>> watched;
  {
    std::lock_guard lock(observersMutex_);
    std::set<std::string> keys;
    if (touched.empty()) {
      for (const auto& [key, entry] : observers_) keys.insert(key);
    } else {
      for (const auto& key : touched) {
        if (observers_.count(key)) keys.insert(key);
      }
    }
    for (const auto& key : keys) {
      std::vector<std::shared_ptr<ObserverEntry>> entries;
      const auto [first, last] = observers_.equal_range(key);
      for (auto it = first; it != last; ++it) entries.push_back(it->second);
      watched.emplace_back(key, std::move(entries));
    }
  }
  if (watched.empty()) {
    Access lock(*this, Use::kWrite);
    ++writes_;
    write();
    return;
  }

  // Prior notices go out before anything is written, outside the lock so that
  // an observer can read the suite.
  bool anyPrior = false;
  for (const auto& [key, entries] : watched) {
    for (const auto& entry : entries) anyPrior = anyPrior || (entry->options & kObservePrior);
  }
  if (anyPrior) {
    std::vector<std::optional<plist::Value>> before;
    {
      Access lock(*this, Use::kWrite);
      for (const auto& [key, entries] : watched) before.push_back(effectiveLocked(key));
    }
    for (std::size_t i = 0; i < watched.size(); ++i) {
      notify(watched[i].second, SuiteChange{watched[i].first, before[i], std::nullopt, true});
    }
  }

  std::vector<SuiteChange> changes;
  {
    Access lock(*this, Use::kWrite);
    std::vector<std::optional<plist::Value>> oldValues;
    for (const auto& [key, entries] : watched) oldValues.push_back(effectiveLocked(key));
    ++writes_;
    write();
    for (std::size_t i = 0; i < watched.size(); ++i) {
      auto newValue = effectiveLocked(watched[i].first);
      // A whole-suite write reports only what it changed; a write of named
      // entries reports each of them, as every write through a suite does.
      if (touched.empty() && newValue == oldValues[i]) continue;
      changes.push_back(SuiteChange{watched[i].first, oldValues[i], std::move(newValue), false});
    }
  }
  for (const auto& change : changes) {
    for (const auto& [key, entries] : watched) {
      if (key == change.key) notify(entries, change);
    }
  }
}

// ---- Writes by other processes ----------------------------------------------

void Suite::watchExternalChanges(Dispatch dispatch) {
  std::lock_guard watchLock(watcherMutex_);
  if (watcher_) return;
  {
    Access lock(*this, Use::kWrite);
    seen_.clear();
    Statement stmt(prepare("SELECT key, value FROM entries"));
    if (readKeysAndValues(stmt.get(), seen_) != SQLITE_DONE) fail(sqlite3_errmsg(db_));
    Statement version(cached("PRAGMA data_version"), Statement::kReset);
    if (sqlite3_step(version.get()) != SQLITE_ROW) fail(sqlite3_errmsg(db_));
    dataVersion_ = sqlite3_column_int64(version.get(), 0);
    remembering_ = true;
  }
  if (!dispatch) dispatch = [](std::function<void()> work) { work(); };
  // One check waits at most: events that arrive while one is queued are
  // covered by it, since it reads the database after they happened.
  auto pending = std::make_shared<std::atomic<bool>>(false);
  std::weak_ptr<Suite> weak = weak_from_this();
  // SQLite writes the database file and its WAL; a check asks SQLite whether
  // another connection committed, so extra wake-ups cost one small query.
  const std::string names[2] = {path_.filename().string(), path_.filename().string() + "-wal"};
  const auto onEvent = [weak, pending, dispatch] {
    if (pending->exchange(true)) return;
    dispatch([weak, pending] {
      pending->store(false);
      const auto suite = weak.lock();
      if (!suite) return;
      try {
        suite->checkExternalChanges();
      } catch (const std::exception&) {
        // A damaged or busy file is reported by the next read or write that
        // meets it; observers simply hear nothing of it.
      }
    });
  };
  auto watch = std::make_unique<FileWatch>([names, onEvent](const FileEvents& batch) {
    bool relevant = batch.overflowed;  // lost events: check anyway
    for (const auto& event : batch.events) {
      relevant = relevant || event.name == names[0] || event.name == names[1];
    }
    if (relevant) onEvent();
  });
  try {
    watch->add(path_.parent_path(),
               IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_DELETE);
  } catch (const FileWatchError& e) {
    throw SuiteError("cannot watch settings suite " + path_.string() + ": " + e.what());
  }
  watcher_ = std::move(watch);
}

void Suite::checkExternalChanges() {
  std::lock_guard checkLock(checkMutex_);
  struct Found {
    std::string key;
    std::optional<plist::Bytes> before, after;
  };
  std::vector<Found> found;
  std::vector<SuiteChange> changes;
  {
    Access lock(*this);
    if (!remembering_) return;
    {
      Statement version(cached("PRAGMA data_version"), Statement::kReset);
      if (sqlite3_step(version.get()) != SQLITE_ROW) fail(sqlite3_errmsg(db_));
      const auto current = sqlite3_column_int64(version.get(), 0);
      // data_version moves only for other connections' commits: this
      // process's own writes were announced when they were made.
      if (current == dataVersion_) return;
      dataVersion_ = current;
    }
    std::map<std::string, plist::Bytes, std::less<>> now;
    {
      Statement stmt(prepare("SELECT key, value FROM entries"));
      int rc;
      while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
        std::string key(reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0)),
                        static_cast<std::size_t>(sqlite3_column_bytes(stmt.get(), 0)));
        const auto* blob = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt.get(), 1));
        now.emplace(std::move(key), plist::Bytes(blob, blob + sqlite3_column_bytes(stmt.get(), 1)));
      }
      if (rc != SQLITE_DONE) fail(sqlite3_errmsg(db_));
    }
    for (const auto& [key, bytes] : now) {
      const auto it = seen_.find(key);
      if (it == seen_.end()) {
        found.push_back({key, std::nullopt, bytes});
      } else if (it->second != bytes) {
        found.push_back({key, it->second, bytes});
      }
    }
    for (const auto& [key, bytes] : seen_) {
      if (!now.count(key)) found.push_back({key, bytes, std::nullopt});
    }
    seen_ = std::move(now);

    const auto decodeOr = [&](const std::string& key, const std::optional<plist::Bytes>& bytes)
        -> std::optional<std::optional<plist::Value>> {
      if (!bytes) {
        const auto it = registeredDefaults_.find(key);
        if (it != registeredDefaults_.end()) return std::optional<plist::Value>(it->second);
        return std::optional<plist::Value>();
      }
      try {
        return std::optional<plist::Value>(plist::decode(std::span(*bytes)));
      } catch (const plist::FormatError&) {
        return std::nullopt;  // not a stored form
      }
    };
    for (const auto& f : found) {
      // Something that is no stored form is never announced; replaced, it
      // counts as having held nothing.
      auto after = decodeOr(f.key, f.after);
      if (!after) continue;
      auto before = decodeOr(f.key, f.before);
      if (!before) before.emplace();
      if (*before == *after) continue;
      changes.push_back(SuiteChange{f.key, std::move(*before), std::move(*after), false});
    }
  }
  for (const auto& change : changes) notify(observersFor(change.key), change);
}

}  // namespace quib::platform
