#include "host/widget_host.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "host/deadline_queue.hpp"
#include "host/schedule.hpp"  // kLongestReloadDelay
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"
#include "server/instance_storage.hpp"

namespace quib::host {

namespace asio = boost::asio;
using platform::Clock;
using platform::Date;
using platform::widgetkit::AnyTimeline;

namespace {

void warn(const std::string& text) {
  platform::log::debugPrint("WidgetHost | " + text);
}

std::chrono::steady_clock::duration delayUntil(Date date) {
  // A date centuries away (a pause of absurd length) would overflow the
  // timer's nanoseconds; a year is as good as never for a widget.
  const double seconds = std::clamp(date.secondsSince(Clock::now()), 0.0, kLongestReloadDelay);
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

std::chrono::steady_clock::time_point steadyAt(Date date) {
  return std::chrono::steady_clock::now() + delayUntil(date);
}

// The queue's key of a deadline: one letter for the kind, then the placement id.
constexpr std::string_view kDeadlineLetters = "rdta";

// Written into `key`, whose buffer is reused from one deadline to the next.
const std::string& deadlineKey(std::string& key, core::Deadline kind, const std::string& id) {
  key.assign(1, kDeadlineLetters[static_cast<std::size_t>(kind)]);
  key.append(id);
  return key;
}

std::optional<core::Deadline> deadlineKind(const std::string& key) {
  if (key.empty()) return std::nullopt;
  const auto at = kDeadlineLetters.find(key.front());
  if (at == std::string_view::npos) return std::nullopt;
  return static_cast<core::Deadline>(at);
}

}  // namespace

struct WidgetHost::Impl : std::enable_shared_from_this<Impl> {
  Impl(WidgetSet w, PlacementStore s, HostOptions o)
      : core(std::move(w), o),
        store(std::move(s)),
        options(std::move(o)),
        strand(asio::make_strand(options.onMainActor ? platform::runtime::mainActor()
                                                     : platform::runtime::backgroundExecutor())),
        pollTimer(strand) {}

  // The deadline queue needs the shared owner it fires for.
  static std::shared_ptr<Impl> create(WidgetSet w, PlacementStore s, HostOptions o) {
    auto impl = std::make_shared<Impl>(std::move(w), std::move(s), std::move(o));
    impl->deadlines = std::make_unique<DeadlineQueue>(
        impl->strand, impl, [self = impl.get()](const std::string& key) { self->due(key); });
    return impl;
  }

  // Guarded by `mutex`; changed on the strand only (stop() aside), so that
  // snapshot() and waitUntilIdle() may read it from any thread.
  HostCore core;
  PlacementStore store;
  HostOptions options;
  asio::strand<platform::runtime::Executor> strand;
  asio::steady_timer pollTimer;
  // Every deadline of the core on one timer, keyed by kind and placement id.
  // Strand only.
  std::unique_ptr<DeadlineQueue> deadlines;
  // The key of the deadline being set or cleared. Strand only.
  std::string keyText;

  mutable std::mutex mutex;
  mutable std::condition_variable idleChanged;
  std::mutex callbackMutex;  // held while the callback runs
  std::function<void()> changeCallback;
  // A reloadAllTimelines() is posted and has not run yet: later ones merge into it.
  std::atomic<bool> reloadAllPending{false};
  // carryOut() is on the stack. Strand only.
  int carrying = 0;

  template <class F>
  void onStrand(F f) {
    asio::post(strand, [weak = weak_from_this(), f = std::move(f)]() mutable {
      if (auto self = weak.lock()) f(*self);
    });
  }

  // Runs one operation of the core and carries out what it returns. Strand only.
  template <class Op>
  void apply(Op op) {
    HostActions actions;
    {
      std::lock_guard lock(mutex);
      actions = op(core);
    }
    carryOut(std::move(actions));
  }

  void carryOut(HostActions actions) {
    ++carrying;
    struct Done {
      int& depth;
      ~Done() { --depth; }
    } done{carrying};
    // The providers asked here read the stored server list once between
    // them: still afresh (the first of them reads it as ever), but without
    // a version check per provider.
    server::InstanceListReadScope readTogether;
    bool publish = false;
    for (auto& action : actions) {
      std::visit(
          [&](auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, core::RequestTimeline>) {
              callProvider(std::move(a));
            } else if constexpr (std::is_same_v<A, core::SetDeadline>) {
              deadlines->set(deadlineKey(keyText, a.kind, a.id), steadyAt(a.at));
            } else if constexpr (std::is_same_v<A, core::ClearDeadline>) {
              deadlines->clear(deadlineKey(keyText, a.kind, a.id));
            } else if constexpr (std::is_same_v<A, core::PublishChange>) {
              publish = true;
            } else if constexpr (std::is_same_v<A, core::Warn>) {
              warn(a.text);
            }
          },
          action);
    }
    notifyIdle();
    if (publish) notifyChange();
  }

  void callProvider(core::RequestTimeline request) {
    auto called = std::make_shared<std::atomic<bool>>(false);
    auto completion = [weak = weak_from_this(), id = request.id, generation = request.generation,
                       called](AnyTimeline timeline) {
      auto self = weak.lock();
      if (!self) return;
      if (called->exchange(true)) {
        HostActions actions;
        {
          std::lock_guard lock(self->mutex);
          actions = self->core.completionRepeated(id);
        }
        for (const auto& a : actions) {
          if (const auto* w = std::get_if<core::Warn>(&a)) warn(w->text);
        }
        return;
      }
      // On the main actor, where such a host runs, an answer given outside
      // the host's own work (a fetch's task) is taken at once: nothing of the
      // host can run meanwhile on that one thread, and a post to its strand
      // would only come back to it. One given during the provider call waits
      // its turn, so the faces first see what that work changed.
      // (`carrying` belongs to the main actor's thread: looked at only there.)
      if (self->options.onMainActor && platform::runtime::isOnMainActor() && self->carrying == 0) {
        self->apply([&](HostCore& c) {
          return c.timelineArrived(id, generation, std::move(timeline), Clock::now());
        });
        return;
      }
      self->onStrand([id, generation, timeline = std::move(timeline)](Impl& impl) mutable {
        impl.apply([&](HostCore& c) {
          return c.timelineArrived(id, generation, std::move(timeline), Clock::now());
        });
      });
    };
    try {
      request.provider->getTimeline(request.configuration, request.context, std::move(completion));
    } catch (const std::exception& e) {
      apply([&](HostCore& c) {
        return c.providerFailed(request.id, request.generation, e.what(), Clock::now());
      });
    }
  }

  // A deadline of the queue came.
  void due(const std::string& key) {
    const auto kind = deadlineKind(key);
    if (!kind) return;
    const std::string id = key.substr(1);
    apply([&](HostCore& c) { return c.deadlineDue(*kind, id, Clock::now()); });
  }

  void notifyIdle() {
    std::lock_guard lock(mutex);
    // Waiters only care for the moment the host falls idle; waking them on
    // every arrival would cost a thread switch per timeline.
    if (core.stopped() || idleLocked()) idleChanged.notify_all();
  }

  void notifyChange() {
    if (isStopped()) return;
    // Called under its own lock, so that once onChange() has replaced it, it
    // no longer runs: its owner may then go.
    std::lock_guard calling(callbackMutex);
    if (changeCallback) changeCallback();
  }

  // Reads the placement list and hands it to the core; what it decides is
  // for the strand to carry out. Any thread.
  std::optional<HostActions> readPlacements() {
    std::vector<Placement> current;
    try {
      current = store.placements();
    } catch (const std::exception& e) {
      warn(std::string("cannot read the placements: ") + e.what());
      return std::nullopt;
    }
    std::lock_guard lock(mutex);
    return core.placementsChanged(std::move(current), Clock::now());
  }

  // The same, carried out at once. Strand only.
  void syncPlacements() {
    if (auto actions = readPlacements()) carryOut(std::move(*actions));
  }

  void armPoll() {
    if (options.placementPollInterval.count() <= 0) return;
    pollTimer.expires_after(options.placementPollInterval);
    pollTimer.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
      auto self = weak.lock();
      if (ec || !self || self->isStopped()) return;
      self->syncPlacements();
      self->armPoll();
    });
  }

  bool isStopped() const {
    std::lock_guard lock(mutex);
    return core.stopped();
  }

  // Called with the mutex held.
  bool idleLocked() const { return !reloadAllPending && core.idle(); }
};

WidgetHost::WidgetHost(WidgetSet widgets, PlacementStore store, HostOptions options)
    : impl_(Impl::create(std::move(widgets), std::move(store), std::move(options))) {}

WidgetHost::~WidgetHost() {
  stop();
}

void WidgetHost::start() {
  if (impl_->options.onMainActor) {
    // The main actor may not run yet (it is often this thread, next): the
    // placements are read here, so a first look at snapshot() shows them,
    // and the providers are asked once the main actor runs.
    auto actions = impl_->readPlacements();
    impl_->onStrand([actions = std::move(actions)](Impl& impl) mutable {
      if (actions) impl.carryOut(std::move(*actions));
      impl.armPoll();
    });
    return;
  }
  // Waits for the placements to be read, so a first look at snapshot() shows them.
  auto read = std::make_shared<std::promise<void>>();
  auto done = read->get_future();
  impl_->onStrand([read](Impl& impl) {
    impl.syncPlacements();
    impl.armPoll();
    read->set_value();
  });
  done.wait();
}

void WidgetHost::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->core.stopped()) return;
    // Its deadlines are all dropped below at once.
    (void)impl_->core.stop();
  }
  impl_->idleChanged.notify_all();
  impl_->onStrand([](Impl& impl) {
    impl.pollTimer.cancel();
    impl.deadlines->clearAll();
  });
}

void WidgetHost::reloadAllTimelines() {
  if (impl_->reloadAllPending.exchange(true)) return;
  impl_->onStrand([](Impl& impl) {
    impl.apply([&](HostCore& c) {
      // Cleared under the lock, in the same step that sends the requests, so
      // a waiter never sees the reload done before they went out.
      impl.reloadAllPending = false;
      return c.reloadAll(Clock::now());
    });
  });
}

void WidgetHost::reloadAllTimelines(Date at) {
  impl_->onStrand([at](Impl& impl) {
    impl.apply([&](HostCore& c) { return c.reloadAllAt(at, Clock::now()); });
  });
}

void WidgetHost::placementsChanged() {
  impl_->onStrand([](Impl& impl) {
    if (!impl.isStopped()) impl.syncPlacements();
  });
}

std::vector<PlacementSnapshot> WidgetHost::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.snapshot();
}

HostCounters WidgetHost::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->core.counters();
}

void WidgetHost::onChange(std::function<void()> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->changeCallback = std::move(callback);
}

bool WidgetHost::waitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->idleChanged.wait_for(lock, timeout,
                                     [&] { return impl_->core.stopped() || impl_->idleLocked(); });
}

}  // namespace quib::host
