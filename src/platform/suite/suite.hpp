#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quib::platform {

class FileWatch;

// The suite cannot be opened (no data folder, no file, no access). Readers
// of the shared suite fall back on the standard suite for this one.
class SuiteError : public Error {
 public:
  using Error::Error;
};

// The suite's file opens but its content is damaged (not a database, bad
// pages, an entry that is not a property list). Deliberately not a
// SuiteError: nothing falls back on another suite or reads it as empty, so a
// damaged file is reported and never written over.
class SuiteDamagedError : public Error {
 public:
  using Error::Error;
};

// A lock the suite would have had to wait for (another process's write, or,
// without waiting, another thread's use of the suite); nothing was done.
class SuiteBusyError : public SuiteError {
 public:
  using SuiteError::SuiteError;
};

// One change of one entry, as its observers see it. The values are what a
// read would give (registered defaults included); absent when there is none.
struct SuiteChange {
  std::string key;
  std::optional<plist::Value> oldValue;
  std::optional<plist::Value> newValue;
  // A notice sent before the write (asked for with kObservePrior).
  bool isPrior = false;
  bool operator==(const SuiteChange&) const = default;
};

// What an observer asks for; the values are the platform's raw option bits.
enum SuiteObservingOption : unsigned {
  kObserveNew = 0x01,
  kObserveOld = 0x02,
  kObserveInitial = 0x04,
  kObservePrior = 0x08,
};

// A named settings suite: entries of stored forms under text keys, kept in
// QUIB_HOME/suites/<name>.sqlite (SQLite in WAL mode, each value a binary
// property list). Every read goes to the database, so a write by another
// process is seen by the next read. Registered defaults live in this process
// only and answer reads of keys that hold nothing.
class Suite : public std::enable_shared_from_this<Suite> {
 public:
  // Opens (creating when missing) the suite of that name under the current
  // QUIB_HOME. One object per suite and home in a process. Throws SuiteError
  // when the name is unusable or the file cannot be opened, SuiteDamagedError
  // when it opens but is damaged; either way the file is left as it is.
  // Every operation below throws SuiteDamagedError when it meets damage.
  static std::shared_ptr<Suite> open(const std::string& name);
  // The process's own suite, the fall-back of readers whose suite cannot open.
  static std::shared_ptr<Suite> standard();
  static constexpr const char* kStandardSuiteName = "quib.standard";

  ~Suite();
  Suite(const Suite&) = delete;
  Suite& operator=(const Suite&) = delete;

  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return path_; }

  // The stored entry, else the registered default, else nothing.
  std::optional<plist::Value> object(const std::string& key) const;
  // The stored entry only.
  std::optional<plist::Value> storedObject(const std::string& key) const;
  // The stored entry's encoded bytes, undecoded: a cheap way to tell whether
  // an entry changed since it was last looked at.
  std::optional<plist::Bytes> storedEncoding(const std::string& key) const;
  // Where the stored entries stand: equal versions of one suite mean nothing
  // was written in between, by this process (through this object) or by any
  // other connection to the file, and no defaults were registered. Costs one
  // small query, so a reader can keep what it decoded until the version moves.
  struct Version {
    std::uint64_t suite = 0;   // this object, unique in the process
    std::uint64_t writes = 0;  // writes and default registrations through it
    std::int64_t others = 0;   // SQLite's data_version: other connections' commits
    bool operator==(const Version&) const = default;
  };
  Version version() const;
  // Both entries' encodings, read together (one query, one consistent view).
  std::pair<std::optional<plist::Bytes>, std::optional<plist::Bytes>> storedEncodings(
      const std::string& first, const std::string& second) const;
  // Writing nothing removes the entry. A value that has no stored form (text
  // that is not UTF-8) throws plist::FormatError and leaves the entry as it was.
  void set(const std::string& key, const std::optional<plist::Value>& value);
  void removeObject(const std::string& key);
  // Writes all entries in one transaction.
  void setEntries(const plist::Dictionary& entries);
  // Makes the stored entries exactly these, in one transaction.
  void replaceEntries(const plist::Dictionary& entries);
  // Reads the stored entry and writes what `change` makes of it (nothing
  // removes it) in one transaction, so that no other writer's update slips in
  // between. `change` may throw to leave the entry as it was.
  void update(
      const std::string& key,
      const std::function<std::optional<plist::Value>(std::optional<plist::Value>)>& change);

  // How long a write waits for another process's write to finish before it
  // fails with SuiteBusyError (ten seconds unless changed).
  void setBusyTimeout(std::chrono::milliseconds timeout);
  // Runs `work` with every suite operation it makes on this thread refusing
  // to wait: for another thread of this process using the same suite, or for
  // a lock another connection holds, each throws SuiteBusyError at once. For
  // threads that must never stall (a TLS handshake holds up every transfer of
  // its session). Notices of a write go out as usual, in the same mode.
  static void withoutWaiting(const std::function<void()>& work);

  // For a short-lived process (a one-shot command), set before its first
  // suite opens: a suite whose file no other connection has open is read from
  // a copy of the file taken under the file's lock, taken afresh (and checked
  // again) for each read when the file changed, instead of through a
  // connection of its own, whose log files are made and removed again on every
  // run. The first write, a watch, or a file another connection has open or
  // left a log beside turns the suite into an ordinary connection, from then
  // on. Reads give what an ordinary connection's would. Off by default; a
  // process that runs for long keeps its connections.
  static void setSnapshotReads(bool on);

  void registerDefaults(const plist::Dictionary& defaults);
  plist::Dictionary registeredDefaults() const;

  // Stored entries over registered defaults.
  plist::Dictionary dictionaryRepresentation() const;
  // Stored entries only.
  plist::Dictionary storedEntries() const;
  // Every stored entry's encoded bytes, undecoded, so that one damaged entry
  // does not hide the others.
  std::map<std::string, plist::Bytes> storedEntryEncodings() const;
  // Removes every stored entry; registered defaults keep answering.
  void removeAll();

  // ---- Change notices -------------------------------------------------------
  // A write through this object notifies the entry's observers synchronously
  // on the writing thread, after it has been committed (and, for observers that
  // asked for kObservePrior, once before it too). With kObserveInitial the
  // observer is called once at once with the current value. Observers may read
  // and write the suite from their callback, and may remove themselves.
  using ObserverId = std::uint64_t;
  using Observer = std::function<void(const SuiteChange&)>;
  ObserverId addObserver(const std::string& key, unsigned options, Observer observer);
  // After it returns the observer is not called again (a call already running
  // on another thread may still finish).
  void removeObserver(ObserverId id);
  bool hasObservers() const;

  // Writes by other processes: once watching, a commit by another connection
  // to this suite's file is noticed through inotify on the suites folder and
  // SQLite's data_version (no polling); the changed entries are then found by
  // comparing with the last seen stored encodings, and each is reported once
  // to its observers, with its old and new values. `dispatch` decides where
  // that check and the notices run (the settings layer hands in the main
  // actor); the check itself must not run on the watcher thread's behalf twice
  // at once, which the suite ensures. Starting twice keeps the first dispatch.
  using Dispatch = std::function<void(std::function<void()>)>;
  void watchExternalChanges(Dispatch dispatch);
  // Compares with the stored entries now and notifies what another process
  // changed. Called by the watcher; public so a caller can force a check.
  void checkExternalChanges();

 private:
  Suite(std::string name, std::filesystem::path path);
  sqlite3_stmt* prepare(const char* sql) const;
  // Prepared once and kept; callers hold mutex_.
  sqlite3_stmt* cached(const char* sql) const;
  void exec(const char* sql) const;
  // The statements behind the public operations; callers hold mutex_.
  std::optional<plist::Value> readLocked(const std::string& key) const;
  void writeLocked(const std::string& key, const plist::Bytes& bytes);
  void removeLocked(const std::string& key);
  void inTransactionLocked(const std::function<void()>& work);
  void setUp() const;
  void checkIntegrity() const;
  // A connection to the file, set up and checked; throws as open() does.
  sqlite3* connect(bool wal, int busyTimeoutMs) const;
  // Closes the current connection (unless closeEverySuite() did) and its
  // statements, and takes `next` in its place.
  void replaceConnectionLocked(sqlite3* next) const;
  // What an operation needs before it runs; callers hold mutex_.
  enum class Use { kNothing, kRead, kWrite };
  void prepareLocked(Use use) const;
  // Reads the file into a private copy when no other connection has it open
  // and nothing of it lies in a log; false when it must be read through a
  // connection of its own. Throws SuiteDamagedError for a damaged copy.
  bool readSnapshotLocked() const;
  // Replaces a snapshot by an ordinary connection to the file.
  void connectLocked() const;
  [[noreturn]] void fail(const std::string& what) const;
  [[noreturn]] void failDamaged(const std::string& what) const;
  plist::Value decodeEntry(const std::string& key, sqlite3_stmt* stmt, int column) const;

  class Access;
  struct ObserverEntry;
  std::vector<std::shared_ptr<ObserverEntry>> observersFor(const std::string& key) const;
  void notify(const std::vector<std::shared_ptr<ObserverEntry>>& observers,
              const SuiteChange& change) const;
  // Keeps the last seen encodings current after this process's own writes;
  // callers hold mutex_.
  void rememberLocked(const std::string& key, const plist::Bytes* bytes);
  std::optional<plist::Value> effectiveLocked(const std::string& key) const;
  // The write wrapped with its notices: `keys` are the entries it touches
  // (all stored and registered ones when empty and `everything`).
  void writeNotifying(const std::vector<std::string>& keys, const std::function<void()>& write);

  std::string name_;
  std::filesystem::path path_;
  // The connection: to the file itself, or to an in-memory copy of it while
  // snapshot_ is set (see setSnapshotReads).
  mutable sqlite3* db_ = nullptr;
  mutable bool snapshot_ = false;
  // The file, open for this object's whole life: its lock guards the copying,
  // and a descriptor of the file closed while SQLite holds locks on it would
  // drop them.
  int fd_ = -1;
  // How often the copy was taken anew.
  mutable std::int64_t snapshotsTaken_ = 0;
  // Added to the connection's data_version once it replaced a snapshot, so
  // that the version moves on past every snapshot's.
  mutable std::int64_t othersBase_ = 0;
  const std::uint64_t serial_;
  // Counts writes and default registrations through this object; guarded by
  // mutex_. A write that fails counts too: a reader merely reads once more.
  std::uint64_t writes_ = 0;
  mutable std::mutex mutex_;
  int busyTimeoutMs_ = 10000;  // guarded by mutex_
  mutable std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  plist::Dictionary registeredDefaults_;

  mutable std::mutex observersMutex_;
  std::multimap<std::string, std::shared_ptr<ObserverEntry>, std::less<>> observers_;
  ObserverId nextObserverId_ = 1;

  // Last seen stored encodings, for telling what another process changed;
  // empty until watching starts. Guarded by mutex_.
  bool remembering_ = false;
  std::map<std::string, plist::Bytes, std::less<>> seen_;
  std::int64_t dataVersion_ = 0;
  std::unique_ptr<FileWatch> watcher_;
  std::mutex watcherMutex_;
  std::mutex checkMutex_;
};

// Rejects names that would leave the suites folder or hide the file.
bool isValidSuiteName(const std::string& name);

}  // namespace quib::platform
