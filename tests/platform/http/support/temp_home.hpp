#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace quib::testing {

// Points QUIB_HOME at a fresh directory for one test and removes it after, so
// pins written by one test never reach another.
class ScopedQuibHome {
 public:
  ScopedQuibHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-http-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    ::setenv("QUIB_HOME", path_.c_str(), 1);
  }
  ~ScopedQuibHome() {
    ::unsetenv("QUIB_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScopedQuibHome(const ScopedQuibHome&) = delete;
  ScopedQuibHome& operator=(const ScopedQuibHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace quib::testing
