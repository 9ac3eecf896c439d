#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/appintents/result.hpp"

// The open-URL action of a view environment, as actions use it:
//
//   const auto outcome = freshEnvironmentOpenURL()("quib://tab/dashboard");
//
// With a desktop session (DISPLAY or WAYLAND_DISPLAY set) the URL goes to
// `xdg-open` as its one argument, never through a shell; without one there is
// nothing to open it with, and the outcome says so.
namespace quib::platform::appintents {

class OpenURLAction {
 public:
  // What the action needs from the system; tests give their own.
  struct Desktop {
    // An environment variable's value; nothing when unset.
    std::function<std::optional<std::string>(const char* name)> environment;
    // Runs a program with these arguments (argv[0] looked up on PATH) and
    // gives its exit status; nothing when it could not be started.
    std::function<std::optional<int>(const std::vector<std::string>& argv)> run;
  };
  static Desktop systemDesktop();

  explicit OpenURLAction(Desktop desktop) : desktop_(std::move(desktop)) {}

  // Text that is not an absolute URL is refused (and not handed on).
  URLOpenOutcome operator()(const std::string& url) const;

 private:
  Desktop desktop_;
};

// The action a freshly made environment carries: the system's desktop, or
// what a ScopedDesktop put in place.
OpenURLAction freshEnvironmentOpenURL();

// Replaces the desktop fresh environments get while alive; nests.
class ScopedDesktop {
 public:
  explicit ScopedDesktop(OpenURLAction::Desktop desktop);
  ~ScopedDesktop();
  ScopedDesktop(const ScopedDesktop&) = delete;
  ScopedDesktop& operator=(const ScopedDesktop&) = delete;

 private:
  std::optional<OpenURLAction::Desktop> previous_;
};

}  // namespace quib::platform::appintents
