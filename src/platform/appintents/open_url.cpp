/*
 * Opens a URL by handing it to xdg-open, once it parses as an absolute URL and a desktop session
 * is set. Environment lookup and program running go through a Desktop pair of functions.
 * ScopedDesktop installs another pair for its lifetime, and freshEnvironmentOpenURL reads that
 * override under a mutex each time it builds an action.
 */
#include "platform/appintents/open_url.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/url/parse.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

extern char** environ;

namespace quib::platform::appintents {
namespace {

// xdg-open usually returns as soon as the handler has started; one that keeps
// running is left to it.
constexpr auto kOpenerWait = std::chrono::seconds(5);

std::optional<std::string> systemEnvironment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

// Spawns through PATH and polls every 20 ms for up to five seconds. It gives the exit status, or
// 128 plus the signal number, or nothing when spawning or waiting fails.
std::optional<int> runProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // posix_spawnp takes non-const char pointers; the strings in argv outlive the call.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + kOpenerWait;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child killed by signal 9 gives 137; an end that is neither an exit nor a signal gives
      // 128.
      return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    // A wait interrupted by a signal is retried rather than reported as failure.
    if (done < 0 && errno != EINTR) return std::nullopt;
    // A child still running at the deadline counts as success, and it is not waited for again.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool isSet(const std::optional<std::string>& value) {
  return value && !value->empty();
}

std::mutex overrideMutex;
std::optional<OpenURLAction::Desktop> desktopOverride;

}  // namespace

OpenURLAction::Desktop OpenURLAction::systemDesktop() {
  return {&systemEnvironment, &runProgram};
}

URLOpenOutcome OpenURLAction::operator()(const std::string& url) const {
  // Only an absolute URL goes on: it starts with a scheme, so xdg-open can
  // never read it as one of its options.
  if (!boost::urls::parse_uri(url)) return {false, "not an absolute URL"};
  // A variable set to the empty string counts as unset.
  if (!isSet(desktop_.environment("DISPLAY")) && !isSet(desktop_.environment("WAYLAND_DISPLAY"))) {
    return {false, "no desktop session (neither DISPLAY nor WAYLAND_DISPLAY is set)"};
  }
  const auto status = desktop_.run({"xdg-open", url});
  if (!status) return {false, "xdg-open could not be started"};
  if (*status != 0) return {false, "xdg-open failed with status " + std::to_string(*status)};
  return {true, "handed to xdg-open"};
}

OpenURLAction freshEnvironmentOpenURL() {
  std::lock_guard lock(overrideMutex);
  return OpenURLAction(desktopOverride ? *desktopOverride : OpenURLAction::systemDesktop());
}

ScopedDesktop::ScopedDesktop(OpenURLAction::Desktop desktop) {
  std::lock_guard lock(overrideMutex);
  // The previous override is kept so nested scopes restore in reverse order when they end.
  previous_ = std::exchange(desktopOverride, std::move(desktop));
}

ScopedDesktop::~ScopedDesktop() {
  std::lock_guard lock(overrideMutex);
  desktopOverride = std::move(previous_);
}

}  // namespace quib::platform::appintents
