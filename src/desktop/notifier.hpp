#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "desktop/notices.hpp"

// Desktop notifications through the notification service on the session bus
// (org.freedesktop.Notifications), sent from a thread of their own so that a
// slow or missing service never holds up the caller.
//
//   DesktopNotifier notifier([](const std::string& line) { log(line); });
//   notifier.notify({"Home is unreachable", "..."});   // returns at once
namespace quib::desktop {

class DesktopNotifier {
 public:
  // `log` is told, once, when there is no session bus (or no library to
  // reach it with), and once per kind of failure of the service; on the
  // notifier's thread. `busLibrary` is loaded at the first notice.
  explicit DesktopNotifier(std::function<void(const std::string&)> log,
                           std::string appName = "quib", std::string busLibrary = kBusLibrary);
  // Sends what is queued (each call bounded by the bus's timeout), then ends.
  ~DesktopNotifier();
  DesktopNotifier(const DesktopNotifier&) = delete;
  DesktopNotifier& operator=(const DesktopNotifier&) = delete;

  // Queued; beyond kMaxQueued waiting, the oldest are dropped.
  void notify(Notice notice);

  static constexpr std::size_t kMaxQueued = 32;
  static constexpr const char* kBusLibrary = "libsystemd.so.0";

 private:
  void run();

  std::function<void(const std::string&)> log_;
  std::string appName_;
  std::string busLibrary_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Notice> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

// The body as the service's markup reads it: &, < and > escaped, so that a
// server's name cannot add a link or an image; control characters dropped.
std::string notificationBody(const std::string& text);

}  // namespace quib::desktop
