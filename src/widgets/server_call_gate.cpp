#include "widgets/server_call_gate.hpp"

#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/runtime/runtime.hpp"
#include "server/orrinet_home_api.hpp"

namespace quib::widgets {

struct ServerCallGate::State {
  State(std::size_t callsPerServer, std::chrono::milliseconds longestWait, Later later)
      : limit(callsPerServer < 1 ? 1 : callsPerServer),
        longestWait(longestWait),
        later(std::move(later)) {}

  struct Waiting {
    Call call;
    std::chrono::steady_clock::time_point since;
  };
  struct Server {
    std::size_t running = 0;
    std::deque<Waiting> waiting;
  };

  const std::size_t limit;
  const std::chrono::milliseconds longestWait;
  const Later later;
  mutable std::mutex mutex;
  // Only servers with a call running or waiting.
  std::unordered_map<std::string, Server> servers;
  // A look for calls that waited out their time is planned.
  bool sweepPlanned = false;  // under mutex
};

namespace {

// Runs `work` at once, unless this thread is already inside such work: then
// right after it. A chain of calls that each end as they start (a server
// answered from samples, a call that throws) thus runs as a loop, not as one
// nested frame per call.
void runFlat(std::function<void()> work) {
  thread_local std::deque<std::function<void()>>* later = nullptr;
  if (later) {
    later->push_back(std::move(work));
    return;
  }
  std::deque<std::function<void()>> queue;
  later = &queue;
  struct Reset {
    ~Reset() { later = nullptr; }
  } reset;
  work();
  while (!queue.empty()) {
    auto next = std::move(queue.front());
    queue.pop_front();
    next();
  }
}

// Plans the next look for waiting calls whose time is up, when some wait and
// none is planned: after how long. Under the state's mutex. Each server's
// calls wait in the order they came, its oldest at the front.
std::optional<std::chrono::milliseconds> planSweep(ServerCallGate::State& state,
                                                   std::chrono::steady_clock::time_point now) {
  if (state.sweepPlanned) return std::nullopt;
  std::optional<std::chrono::steady_clock::time_point> oldest;
  for (const auto& [server, s] : state.servers) {
    if (!s.waiting.empty() && (!oldest || s.waiting.front().since < *oldest)) {
      oldest = s.waiting.front().since;
    }
  }
  if (!oldest) return std::nullopt;
  state.sweepPlanned = true;
  const auto due = *oldest + state.longestWait;
  return std::max(std::chrono::milliseconds(0),
                  std::chrono::ceil<std::chrono::milliseconds>(due - now));
}

}  // namespace

void ServerCallGate::planned(const std::shared_ptr<State>& state,
                             std::optional<std::chrono::milliseconds> plan) {
  if (!plan) return;
  try {
    state->later(*plan, [weak = std::weak_ptr<State>(state)] { sweep(weak); });
  } catch (...) {
    // Not planned (no memory): the calls are still told at their turn.
    std::lock_guard lock(state->mutex);
    state->sweepPlanned = false;
  }
}

void ServerCallGate::sweep(const std::weak_ptr<State>& weak) {
  const auto state = weak.lock();
  if (!state) return;
  std::vector<std::pair<std::string, Call>> waitedOut;
  std::optional<std::chrono::milliseconds> next;
  {
    std::lock_guard lock(state->mutex);
    state->sweepPlanned = false;
    const auto now = std::chrono::steady_clock::now();
    for (auto& [server, s] : state->servers) {
      while (!s.waiting.empty() && now - s.waiting.front().since >= state->longestWait) {
        waitedOut.emplace_back(server, std::move(s.waiting.front().call));
        s.waiting.pop_front();
      }
    }
    next = planSweep(*state, now);
  }
  planned(state, next);
  for (auto& [server, call] : waitedOut) {
    runFlat([server = std::move(server), call = std::move(call)]() mutable {
      try {
        // Told without a place: the pass gives nothing back as it goes.
        call(Pass(nullptr, std::move(server), true));
      } catch (...) {
        // Nobody waits for a queued call's start to report to.
      }
    });
  }
}

ServerCallGate::ServerCallGate(std::size_t callsPerServer, std::chrono::milliseconds longestWait,
                               Later later)
    : state_(std::make_shared<State>(
          callsPerServer, longestWait,
          later ? std::move(later)
                : Later([](std::chrono::milliseconds delay, std::function<void()> work) {
                    platform::runtime::runAfter(delay, std::move(work));
                  }))) {}

ServerCallGate::~ServerCallGate() {
  std::vector<State::Waiting> dropped;
  {
    // Nothing waiting starts once the gate is gone; passes still out find
    // the state and end quietly.
    std::lock_guard lock(state_->mutex);
    for (auto& [server, s] : state_->servers) {
      for (auto& call : s.waiting) dropped.push_back(std::move(call));
      s.waiting.clear();
    }
  }
  // Destroyed without the lock: a call's captures may do anything as they go.
}

ServerCallGate& ServerCallGate::shared() {
  static ServerCallGate gate;
  return gate;
}

std::string ServerCallGate::serverOf(const server::QUIB_Instance& instance) {
  return server::OrrinetHomeAPI3::requestAddress(instance)->serverKey;
}

void ServerCallGate::run(const std::string& server, Call call) {
  bool queued = false;
  std::optional<std::chrono::milliseconds> plan;
  {
    std::lock_guard lock(state_->mutex);
    auto& s = state_->servers[server];
    if (s.running >= state_->limit) {
      const auto now = std::chrono::steady_clock::now();
      s.waiting.push_back({std::move(call), now});
      plan = planSweep(*state_, now);
      queued = true;
    } else {
      ++s.running;
    }
  }
  if (queued) return planned(state_, plan);
  call(Pass(state_, server));
}

std::size_t ServerCallGate::running(const std::string& server) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->servers.find(server);
  return it == state_->servers.end() ? 0 : it->second.running;
}

std::size_t ServerCallGate::waiting(const std::string& server) const {
  std::lock_guard lock(state_->mutex);
  const auto it = state_->servers.find(server);
  return it == state_->servers.end() ? 0 : it->second.waiting.size();
}

ServerCallGate::Pass::Pass(Pass&& other) noexcept
    : state_(std::move(other.state_)),
      server_(std::move(other.server_)),
      expired_(std::exchange(other.expired_, false)) {}

ServerCallGate::Pass& ServerCallGate::Pass::operator=(Pass&& other) noexcept {
  if (this != &other) {
    release();
    state_ = std::move(other.state_);
    server_ = std::move(other.server_);
    expired_ = std::exchange(other.expired_, false);
  }
  return *this;
}

ServerCallGate::Pass::~Pass() {
  release();
}

void ServerCallGate::Pass::release() noexcept {
  if (!state_) return;
  auto state = std::move(state_);
  auto server = std::move(server_);
  State::Waiting next;
  {
    std::lock_guard lock(state->mutex);
    const auto it = state->servers.find(server);
    if (it == state->servers.end()) return;
    auto& s = it->second;
    if (s.waiting.empty()) {
      if (--s.running == 0 && s.waiting.empty()) state->servers.erase(it);
      return;
    }
    // The place goes to the next call at once: nobody can take it meanwhile.
    next = std::move(s.waiting.front());
    s.waiting.pop_front();
  }
  try {
    runFlat([state, server, next = std::move(next)]() mutable {
      try {
        const bool expired = std::chrono::steady_clock::now() - next.since >= state->longestWait;
        next.call(Pass(state, server, expired));
      } catch (...) {
        // Nobody waits for a queued call's start to report to; its pass went
        // back as the exception left it.
      }
    });
  } catch (...) {
    // Only allocation can fail here; the call is lost, its place given back.
    std::lock_guard lock(state->mutex);
    if (const auto it = state->servers.find(server); it != state->servers.end()) {
      --it->second.running;
    }
  }
}

}  // namespace quib::widgets
