// A private QUIB_HOME for targets that write suites, made once per process
// and removed at exit.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quib::fuzz {

inline void usePrivateHome() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-fuzz-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    setenv("QUIB_HOME", pattern.c_str(), 1);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(home, ignored);
    });
    return std::filesystem::path(pattern);
  }();
}

}  // namespace quib::fuzz
