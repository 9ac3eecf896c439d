#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/date.hpp"

// Asking the widget host to reload.
//
//   widgetkit::WidgetCenter::shared().reloadAllTimelines();
//   widgetkit::WidgetCenter::shared().reloadAllTimelines(platform::Date end);  // at that time
//
// Both return at once. Inside the host process (which installs a local
// handler) they go straight to the host; from any other process they are sent
// over the host's channel, the socket QUIB_HOME/host.sock; with no host running
// they do nothing.
namespace quib::platform::widgetkit {

class WidgetCenter {
 public:
  // `at` absent: now.
  using Handler = std::function<void(std::optional<Date> at)>;

  static WidgetCenter& shared();

  // The host drops every timeline and asks every provider again.
  void reloadAllTimelines();
  // The same at `at` (a delayed reload that would outlive the calling process).
  void reloadAllTimelines(Date at);

  // The host process routes requests to itself; nullptr goes back to the channel.
  void setLocalHandler(Handler handler);

 private:
  void request(std::optional<Date> at);

  std::mutex mutex_;
  Handler localHandler_;
};

// ---- the channel between processes ----

// QUIB_HOME/host.sock
std::filesystem::path hostSocketPath();

// One request line as the host reads it (without its newline): "reload" sets
// `at` to nothing (now), "reload-at <seconds since 2001-01-01>" to that date.
// False for anything else, `at` then unspecified.
bool decodeReloadRequest(std::string_view line, std::optional<Date>& at);

// Sends one reload request to the host listening at `path`. False when no host
// listens there (or the listener is not this user). Bounded to a fraction of a
// second.
bool sendReloadRequest(std::optional<Date> at,
                       const std::filesystem::path& path = hostSocketPath());

// The host's end: listens on `path` (mode 0600, in the 0700 home), accepts
// requests only from processes of the same user and calls `handler` for each
// on its own thread. Throws WidgetKitError when another host already listens
// there; a socket left behind by a host that died is replaced. The destructor
// stops listening and removes the socket.
class ReloadChannelListener {
 public:
  ReloadChannelListener(WidgetCenter::Handler handler,
                        std::filesystem::path path = hostSocketPath());
  ~ReloadChannelListener();
  ReloadChannelListener(const ReloadChannelListener&) = delete;
  ReloadChannelListener& operator=(const ReloadChannelListener&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  void run();

  WidgetCenter::Handler handler_;
  std::filesystem::path path_;
  int lockFd_ = -1;  // QUIB_HOME/host.lock, held while listening: one host per home
  int listenFd_ = -1;
  int wakeFd_[2] = {-1, -1};
  struct Thread;
  std::unique_ptr<Thread> thread_;
};

}  // namespace quib::platform::widgetkit
