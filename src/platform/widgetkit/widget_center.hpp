#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.hpp"
#include "platform/runtime/tasks.hpp"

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
// requests only from processes of the same user and calls `handler` for each.
// Throws WidgetKitError when another host already listens there; a socket left
// behind by a host that died is replaced. The destructor stops listening and
// removes the socket.
//
// Peers are served side by side on an event loop: each gets a second to send
// its line of at most 128 bytes, so one that connects and says nothing holds
// up no one. At most kMaxPeers wait to be heard at a time; a further one
// makes the one that has waited longest go.
//
// A peer whose line is "follow" stays connected and is sent the host's state
// (HostStateBoard) as lines: the latest at once, then each new one. At most
// kMaxFollowers follow at a time (a further one is told "busy" and let go). A
// follower that falls behind skips to the latest state; one that has not taken
// a line within kFollowerWriteTimeout, or sends anything more, is dropped.
class ReloadChannelListener {
 public:
  // On the event loop of `executor` (the host's main actor), where `handler`
  // runs too. Destroy the listener there, or once that loop has stopped.
  ReloadChannelListener(const runtime::Executor& executor, WidgetCenter::Handler handler,
                        std::filesystem::path path = hostSocketPath());
  // On an event loop of its own, run by a thread of its own, where `handler`
  // runs: for a process that drives no loop.
  explicit ReloadChannelListener(WidgetCenter::Handler handler,
                                 std::filesystem::path path = hostSocketPath());
  ~ReloadChannelListener();
  ReloadChannelListener(const ReloadChannelListener&) = delete;
  ReloadChannelListener& operator=(const ReloadChannelListener&) = delete;

  const std::filesystem::path& path() const { return path_; }

  static constexpr std::size_t kMaxFollowers = 16;
  static constexpr std::size_t kMaxPeers = 32;
  static constexpr std::chrono::seconds kFollowerWriteTimeout{5};

 private:
  struct Loop;
  struct Impl;

  void listen(const runtime::Executor& executor, WidgetCenter::Handler handler);

  std::filesystem::path path_;
  int lockFd_ = -1;             // QUIB_HOME/host.lock, held while listening: one host per home
  std::unique_ptr<Loop> loop_;  // the loop of its own, if it has one
  std::shared_ptr<Impl> impl_;
  std::uint64_t boardSubscription_ = 0;
};

// ---- the host's state, for followers ----

// What the host shows, as one line of text (the host writes JSON), kept here
// so that every listener of this process can pass it on to its followers.
class HostStateBoard {
 public:
  using Subscriber = std::function<void(const std::string& line)>;

  static HostStateBoard& shared();

  // Any thread. A line with a line break in it would split on the wire: refused.
  void publish(std::string line);
  // The last line published, if any.
  std::optional<std::string> latest() const;
  // Called on the publishing thread for every line published from now on.
  std::uint64_t subscribe(Subscriber subscriber);
  void unsubscribe(std::uint64_t id);

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> latest_;
  std::vector<std::pair<std::uint64_t, Subscriber>> subscribers_;
  std::uint64_t nextId_ = 1;
};

// The other end: follows the state of the host listening at `path`.
//
//   HostStateFollower follower;
//   if (!follower.connect()) ... no host running
//   std::string line;
//   while (follower.next(line, 1s) != HostStateFollower::Next::closed) ...
class HostStateFollower {
 public:
  enum class Next { line, timeout, closed };
  // A state line longer than this ends the following: no host sends one.
  static constexpr std::size_t kMaxLine = 1 << 20;

  explicit HostStateFollower(std::filesystem::path path = hostSocketPath());
  ~HostStateFollower();
  HostStateFollower(const HostStateFollower&) = delete;
  HostStateFollower& operator=(const HostStateFollower&) = delete;

  // False when no host of this user listens there.
  bool connect();
  // Waits up to `timeout` for the next line (without its newline). `closed`
  // once the host has gone, said "busy" (see busy()), or sent a line too long.
  Next next(std::string& line, std::chrono::milliseconds timeout);
  bool busy() const { return busy_; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::string buffer_;
  bool busy_ = false;
};

}  // namespace quib::platform::widgetkit
