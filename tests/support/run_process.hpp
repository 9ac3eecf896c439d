#pragma once

#include <map>
#include <string>
#include <vector>

namespace quib::testing {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs a program to completion with extra environment entries and the given
// standard input; captures both output streams.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::string>& environment = {},
                         const std::string& input = "");

// Path of a binary built in this tree, from the build folder CTest passes in.
std::string builtBinary(const std::string& relativePath);

}  // namespace quib::testing
