// A second process for the suite tests: reads or writes one suite under a
// given home and exits (or, for "overwrite", runs until it is killed).
//
//   suite_writer HOME SUITE set KEY TEXT
//   suite_writer HOME SUITE get KEY             prints the entry's description
//   suite_writer HOME SUITE keys PREFIX COUNT   PREFIX0 = 0, PREFIX1 = 1, ...
//   suite_writer HOME SUITE overwrite KEY SIZE  writes SIZE bytes all equal to
//                                               n % 256 for n = 1, 2, ...
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "platform/paths.hpp"
#include "platform/suite/suite.hpp"

namespace {

int usage() {
  std::fputs("usage: suite_writer HOME SUITE (set KEY TEXT | get KEY | keys PREFIX COUNT | "
             "overwrite KEY SIZE)\n",
             stderr);
  return 2;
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
