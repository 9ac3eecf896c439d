/*
 * Keeps the launch arguments in one static vector behind one mutex: set() replaces the whole list,
 * get() copies it, and contains() looks for an exact match.
 */
#include "platform/launch_arguments.hpp"

#include <algorithm>
#include <mutex>

namespace quib::platform {
namespace {
std::mutex gMutex;
std::vector<std::string>& storage() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

// The copy is taken under the lock, so a later set() never changes what the caller holds.
std::vector<std::string> LaunchArguments::get() {
  std::lock_guard lock(gMutex);
  return storage();
}

void LaunchArguments::set(std::vector<std::string> arguments) {
  std::lock_guard lock(gMutex);
  storage() = std::move(arguments);
}

bool LaunchArguments::contains(const std::string& argument) {
  std::lock_guard lock(gMutex);
  const auto& args = storage();
  return std::find(args.begin(), args.end(), argument) != args.end();
}

}  // namespace quib::platform
