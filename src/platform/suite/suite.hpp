#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace quib::platform {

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

// A named settings suite: entries of stored forms under text keys, kept in
// QUIB_HOME/suites/<name>.sqlite (SQLite in WAL mode, each value a binary
// property list). Every read goes to the database, so a write by another
// process is seen by the next read. Registered defaults live in this process
// only and answer reads of keys that hold nothing.
class Suite {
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
  // fails with SuiteError (ten seconds unless changed).
  void setBusyTimeout(std::chrono::milliseconds timeout);

  void registerDefaults(const plist::Dictionary& defaults);
  plist::Dictionary registeredDefaults() const;

  // Stored entries over registered defaults.
  plist::Dictionary dictionaryRepresentation() const;
  // Stored entries only.
  plist::Dictionary storedEntries() const;
  // Removes every stored entry; registered defaults keep answering.
  void removeAll();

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
  void setUp();
  void checkIntegrity() const;
  [[noreturn]] void fail(const std::string& what) const;
  [[noreturn]] void failDamaged(const std::string& what) const;
  plist::Value decodeEntry(const std::string& key, sqlite3_stmt* stmt, int column) const;

  std::string name_;
  std::filesystem::path path_;
  sqlite3* db_ = nullptr;
  mutable std::mutex mutex_;
  mutable std::map<std::string, sqlite3_stmt*, std::less<>> statements_;
  plist::Dictionary registeredDefaults_;
};

// Rejects names that would leave the suites folder or hide the file.
bool isValidSuiteName(const std::string& name);

}  // namespace quib::platform
