#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/http/session.hpp"
#include "server/instance.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::widgets {

// Lets a few provider calls run to one server at once and keeps the others
// as small queued work, started in order as earlier ones end.
//
//   gate.run(ServerCallGate::serverOf(instance), [=](ServerCallGate::Pass pass) {
//     startFetch(fetchTask(instance, completion, std::move(pass)));
//   });
//
// The HTTP session admits only a few transfers per server anyway; a call
// started beyond that would only wait in its queue, holding its coroutine,
// its request and its answer buffers meanwhile (a reload of a thousand
// widgets held them all at once). Thread-safe; a call may start on the thread
// that ends an earlier one.
class ServerCallGate {
 public:
  // As many as the HTTP session lets run to one server at once (its default,
  // which the servers' sessions keep): a call let through beyond that would
  // wait in the session's queue instead, still holding its buffers, with that
  // wait counted as the server's time.
  static inline const std::size_t kCallsPerServer =
      platform::http::Session::Options{}.maxTransfersPerServer;

  class Pass;
  using Call = std::function<void(Pass)>;

  // A call that has waited this long for its turn is given an expired pass
  // (and is to end unsent) as soon as that time is up, without a place: as
  // the session ends a transfer that waited out its time-out. A server that
  // holds every answer thus cannot collect an ever longer queue, and the
  // calls behind it end on time rather than whenever a place frees (up to a
  // request's time-out later), so their callers do not give up on them and
  // queue others behind.
  static constexpr std::chrono::milliseconds kLongestWait =
      server::OrrinetHomeAPI3::kRequestTimeout;

  // Runs the work after the delay, on any thread; the work may find the gate
  // gone. By default a background task (platform::runtime::runAfter).
  using Later = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

  explicit ServerCallGate(std::size_t callsPerServer = kCallsPerServer,
                          std::chrono::milliseconds longestWait = kLongestWait, Later later = {});
  ~ServerCallGate();
  ServerCallGate(const ServerCallGate&) = delete;
  ServerCallGate& operator=(const ServerCallGate&) = delete;

  // The one the bundled widgets share.
  static ServerCallGate& shared();

  // What calls are counted by: scheme, host and port of the instance's
  // requests (as the session counts its transfers), or its base URL when
  // that is not one.
  static std::string serverOf(const server::QUIB_Instance& instance);

  // Runs `call` now when fewer than the limit run to `server`, else once an
  // earlier one ends. The call holds the pass for as long as it runs; letting
  // go of it (destroying it, moved-from passes aside) ends the call. A call
  // that throws ends at once and the exception reaches the caller of run()
  // when it started there; a queued one that throws is dropped.
  void run(const std::string& server, Call call);

  // Calls running to `server`, and those waiting for a turn.
  std::size_t running(const std::string& server) const;
  std::size_t waiting(const std::string& server) const;

  struct State;

 private:
  // Has `sweep` run after `plan`, if any.
  static void planned(const std::shared_ptr<State>& state,
                      std::optional<std::chrono::milliseconds> plan);
  // Tells the waiting calls whose time is up, and plans the next look.
  static void sweep(const std::weak_ptr<State>& state);

  std::shared_ptr<State> state_;
};

// A running call's place; move-only.
class ServerCallGate::Pass {
 public:
  Pass() = default;
  Pass(Pass&& other) noexcept;
  Pass& operator=(Pass&& other) noexcept;
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;
  ~Pass();

  // Ends the call now (as destroying the pass does).
  void release() noexcept;
  // The call waited its turn longer than the gate's longest wait: it should
  // end at once without asking the server, as a request that timed out.
  bool expired() const { return expired_; }

 private:
  friend class ServerCallGate;
  Pass(std::shared_ptr<State> state, std::string server, bool expired = false)
      : state_(std::move(state)), server_(std::move(server)), expired_(expired) {}
  // Shared, so a pass that outlives the gate (a coroutine torn down at exit)
  // still finds the state it gives back to.
  std::shared_ptr<State> state_;
  std::string server_;
  bool expired_ = false;
};

}  // namespace quib::widgets
