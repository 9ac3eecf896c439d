#pragma once

#include <string>
#include <vector>

namespace quib::platform {

// The arguments the process was launched with, as the platform's process
// information reports them (the "isUITesting" switch reads these).
class LaunchArguments {
 public:
  static std::vector<std::string> get();
  static void set(std::vector<std::string> arguments);
  static bool contains(const std::string& argument);
};

}  // namespace quib::platform
