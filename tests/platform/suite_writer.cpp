// A second process for the suite tests: reads or writes one suite under a
// given home and exits (or, for "overwrite", runs until it is killed).
//
//   suite_writer HOME SUITE set KEY TEXT
//   suite_writer HOME SUITE get KEY             prints the entry's description
//   suite_writer HOME SUITE keys PREFIX COUNT   PREFIX0 = 0, PREFIX1 = 1, ...
//   suite_writer HOME SUITE overwrite KEY SIZE  writes SIZE bytes all equal to
//                                               n % 256 for n = 1, 2, ...
//   suite_writer HOME SUITE hold KEY TEXT       takes the write lock, writes the
//                                               text, prints "holding" and
//                                               commits when standard input ends
//   suite_writer HOME SUITE crash KEY TEXT      writes the text and ends without
//                                               closing the suite, its log left
//                                               beside the file
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <stdexcept>
#include <string>

#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"

namespace {

int usage() {
  std::fputs(
      "usage: suite_writer HOME SUITE (set KEY TEXT | get KEY | keys PREFIX COUNT | "
      "overwrite KEY SIZE | hold KEY TEXT | crash KEY TEXT)\n",
      stderr);
  return 2;
}

// Holds the suite's write lock through a connection of its own, the way
// another process's transaction does, until standard input ends.
int hold(const quib::platform::Suite& suite, const std::string& key, const std::string& text) {
  sqlite3* db = nullptr;
  const auto check = [&](int rc) {
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
      throw std::runtime_error(db ? sqlite3_errmsg(db) : "cannot open");
    }
  };
  check(sqlite3_open_v2(suite.path().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr));
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr));
  sqlite3_stmt* stmt = nullptr;
  check(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO entries (key, value) VALUES (?1, ?2)", -1,
                           &stmt, nullptr));
  const auto bytes = quib::platform::plist::encodeBinary(quib::platform::plist::Value(text));
  sqlite3_bind_text(stmt, 1, key.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_blob(stmt, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  check(sqlite3_step(stmt));
  sqlite3_finalize(stmt);
  std::puts("holding");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr));
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace quib::platform;
  if (argc < 5) return usage();
  const std::string command = argv[3];
  try {
    setHomeOverride(argv[1]);
    const auto suite = Suite::open(argv[2]);
    if (command == "set" && argc == 6) {
      suite->set(argv[4], plist::Value(argv[5]));
    } else if (command == "get" && argc == 5) {
      const auto value = suite->object(argv[4]);
      std::printf("%s\n", value ? value->debugDescription().c_str() : "<none>");
    } else if (command == "keys" && argc == 6) {
      const long count = std::strtol(argv[5], nullptr, 10);
      for (long i = 0; i < count; ++i) {
        suite->set(argv[4] + std::to_string(i), plist::Value(static_cast<std::int64_t>(i)));
      }
    } else if (command == "crash" && argc == 6) {
      suite->set(argv[4], plist::Value(argv[5]));
      std::_Exit(0);
    } else if (command == "hold" && argc == 6) {
      return hold(*suite, argv[4], argv[5]);
    } else if (command == "overwrite" && argc == 6) {
      const auto size = static_cast<std::size_t>(std::strtoull(argv[5], nullptr, 10));
      for (unsigned n = 1;; ++n) {
        suite->set(argv[4], plist::Value(plist::Bytes(size, static_cast<std::uint8_t>(n))));
      }
    } else {
      return usage();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "suite_writer: %s\n", e.what());
    return 1;
  }
  return 0;
}
