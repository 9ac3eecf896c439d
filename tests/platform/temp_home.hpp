#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/paths.hpp"

namespace quib::platform::testing {

// A fresh QUIB_HOME for one test, removed afterwards. The home itself is a
// not-yet-existing folder inside the temporary directory, so that tests see
// it being created.
class TempHome {
 public:
  TempHome() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/quib-test-XXXXXX";
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "mkdtemp failed";
    root_ = pattern;
    home_ = root_ / "home";
    setHomeOverride(home_);
  }
  ~TempHome() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& home() const { return home_; }
  std::filesystem::path suitePath(const std::string& name) const {
    return home_ / "suites" / (name + ".sqlite");
  }

 private:
  std::filesystem::path root_;
  std::filesystem::path home_;
};

}  // namespace quib::platform::testing
