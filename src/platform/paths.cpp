#include "platform/paths.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>

#include "platform/error.hpp"

namespace quib::platform {
namespace {
std::mutex gMutex;
std::optional<std::filesystem::path>& homeOverride() {
  static std::optional<std::filesystem::path> home;
  return home;
}
}  // namespace

std::filesystem::path quibHome() {
  {
    std::lock_guard lock(gMutex);
    if (homeOverride()) return *homeOverride();
  }
  if (const char* home = std::getenv("QUIB_HOME"); home && *home) return home;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    return std::filesystem::path(xdg) / "quib";
  }
  // Without HOME, ask the password database; never fall back to a shared
  // folder such as /tmp, where another user could prepare the data folder.
  const char* home = std::getenv("HOME");
  std::string homeDir = home && *home ? home : "";
  if (homeDir.empty()) {
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
      homeDir = entry->pw_dir;
  }
  if (homeDir.empty()) throw Error("cannot find a data folder: set QUIB_HOME or HOME");
  return std::filesystem::path(homeDir) / ".local" / "share" / "quib";
}

void setHomeOverride(std::filesystem::path home) {
  std::lock_guard lock(gMutex);
  homeOverride() = std::move(home);
}

std::filesystem::path ensurePrivateDirectory(const std::filesystem::path& dir) {
  // The usual case, a folder already there and private, is only looked at:
  // setting the same mode again would still rewrite its inode every time.
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 07777) == 0700) {
    return dir;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    throw Error("cannot create directory " + dir.string() + ": " + ec.message());
  }
  if (::chmod(dir.c_str(), 0700) != 0) {
    throw Error("cannot restrict permissions of " + dir.string());
  }
  return dir;
}

}  // namespace quib::platform
