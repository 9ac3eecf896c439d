#include "host/widget_host.hpp"

#include <atomic>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <condition_variable>
#include <future>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "host/deadline_queue.hpp"
#include "host/schedule.hpp"
#include "platform/log.hpp"
#include "platform/runtime/tasks.hpp"

namespace quib::host {

namespace asio = boost::asio;
using platform::Clock;
using platform::Date;
using platform::widgetkit::AnyEntry;
using platform::widgetkit::AnyTimeline;
using platform::widgetkit::AnyTimelineProvider;
using platform::widgetkit::IntentConfiguration;
using platform::widgetkit::TimelineProviderContext;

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

std::string shortId(const std::string& id) {
  return id.substr(0, 8);
}

}  // namespace

struct WidgetHost::Impl : std::enable_shared_from_this<Impl> {
  struct Slot {
    Placement placement;
    const IntentConfiguration* widget = nullptr;
    std::shared_ptr<platform::intents::INIntent> configuration;
    std::optional<std::string> problem;

    std::optional<AnyTimeline> timeline;
    std::optional<AnyEntry> shown;
    bool shownIsPlaceholder = false;
    std::optional<Date> lastReload;
    std::optional<Date> nextReload;
    std::uint64_t generation = 0;
    bool outstanding = false;
    // The provider call not yet answered nor given up on, by its generation:
    // one per placement, so reloads asked for while a server holds its answer
    // back do not pile calls up behind it.
    std::optional<std::uint64_t> inFlight;
    // A reload was asked for while a call was in flight; it starts once that
    // call ends.
    bool reloadWanted = false;
  };

  Impl(WidgetSet w, PlacementStore s, HostOptions o)
      : widgets(std::move(w)),
        store(std::move(s)),
        options(std::move(o)),
        strand(asio::make_strand(platform::runtime::backgroundExecutor())),
        pollTimer(strand) {}

  // The deadline queues need the shared owner they fire for.
  static std::shared_ptr<Impl> create(WidgetSet w, PlacementStore s, HostOptions o) {
    auto impl = std::make_shared<Impl>(std::move(w), std::move(s), std::move(o));
    auto queue = [&impl](void (Impl::*onDue)(const std::string&)) {
      return std::make_unique<DeadlineQueue>(
          impl->strand, impl,
          [self = impl.get(), onDue](const std::string& id) { (self->*onDue)(id); });
    };
    impl->reloads = queue(&Impl::requestTimeline);
    impl->redraws = queue(&Impl::redraw);
    impl->timeouts = queue(&Impl::timedOut);
    return impl;
  }

  WidgetSet widgets;
  PlacementStore store;
  HostOptions options;
  asio::strand<platform::runtime::Executor> strand;
  asio::steady_timer pollTimer;
  std::list<asio::steady_timer> delayedReloads;
  // Per placement, by id: the next scheduled reload, the next redraw (an entry
  // whose date comes), the end of the wait for a provider. Strand only.
  std::unique_ptr<DeadlineQueue> reloads;
  std::unique_ptr<DeadlineQueue> redraws;
  std::unique_ptr<DeadlineQueue> timeouts;

  // Guards what snapshot() and waitUntilIdle() read from other threads; all
  // changes happen on the strand.
  mutable std::mutex mutex;
  mutable std::condition_variable idleChanged;
  std::vector<std::string> order;
  std::map<std::string, Slot> slots;
  std::map<std::string, std::shared_ptr<AnyTimelineProvider>> providers;
  HostCounters counters;
  std::mutex callbackMutex;  // held while the callback runs
  std::function<void()> changeCallback;
  bool stopped = false;
  bool reloadRunning = false;
  // Slots waiting for their provider; kept so idle() need not visit them all.
  std::size_t outstandingCount = 0;
  // Generations are unique across placements, so an answer for a placement
  // that was replaced never passes for one of its successor.
  std::uint64_t lastGeneration = 0;

  std::atomic<bool> reloadAllPending{false};

  template <class F>
  void onStrand(F f) {
    asio::post(strand, [weak = weak_from_this(), f = std::move(f)]() mutable {
      if (auto self = weak.lock()) f(*self);
    });
  }

  void notifyChange() {
    {
      std::lock_guard lock(mutex);
      // Waiters only care for the moment the host falls idle; waking them on
      // every arrival would cost a thread switch per timeline.
      if (stopped || idle()) idleChanged.notify_all();
      if (stopped) return;
    }
    // Called under its own lock, so that once onChange() has replaced it, it
    // no longer runs: its owner may then go.
    std::lock_guard calling(callbackMutex);
    if (changeCallback) changeCallback();
  }

  void setOutstanding(Slot& slot, bool outstanding) {
    if (slot.outstanding == outstanding) return;
    slot.outstanding = outstanding;
    if (outstanding) {
      ++outstandingCount;
    } else {
      --outstandingCount;
    }
  }

  std::shared_ptr<AnyTimelineProvider> providerFor(const IntentConfiguration& widget) {
    auto& p = providers[widget.kind()];
    if (!p) p = widget.makeProvider();
    return p;
  }

  TimelineProviderContext contextFor(const Slot& slot) const {
    TimelineProviderContext context;
    context.family = slot.placement.family;
    context.environment = options.environment;
    context.environment.widgetFamily = slot.placement.family;
    return context;
  }

  // ---- placements ----

  Slot makeSlot(const Placement& placement) {
    Slot slot;
    slot.placement = placement;
    for (const auto& w : widgets.widgets) {
      if (w.kind() == placement.kind) slot.widget = &w;
    }
    if (!slot.widget) {
      slot.problem = "no widget of kind \"" + placement.kind + "\" in this bundle";
      return slot;
    }
    if (!slot.widget->supports(placement.family)) {
      slot.problem = "\"" + placement.kind + "\" does not support " +
                     std::string(platform::view::familyName(placement.family));
      return slot;
    }
    slot.configuration = slot.widget->decodeIntent(placement.configuration);
    if (!slot.configuration) {
      slot.problem = "the stored configuration is not a " + slot.widget->intentClassName();
      return slot;
    }
    try {
      slot.shown = providerFor(*slot.widget)->placeholder(contextFor(slot));
      slot.shownIsPlaceholder = true;
    } catch (const std::exception& e) {
      warn(placement.kind + " placeholder failed: " + e.what());
    }
    return slot;
  }

  // Brings the slots in line with the store: new placements are asked for
  // their timeline, removed ones dropped, changed configurations reloaded.
  void syncPlacements() {
    std::vector<Placement> current;
    try {
      current = store.placements();
    } catch (const std::exception& e) {
      warn(std::string("cannot read the placements: ") + e.what());
      return;
    }
    std::vector<std::string> toRequest;
    bool changed = false;
    {
      std::lock_guard lock(mutex);
      std::vector<std::string> newOrder;
      std::map<std::string, Slot> newSlots;
      for (const auto& p : current) {
        newOrder.push_back(p.id);
        auto it = slots.find(p.id);
        if (it != slots.end() && it->second.placement == p) {
          newSlots.emplace(p.id, std::move(it->second));
          slots.erase(it);
          continue;
        }
        changed = true;
        newSlots.emplace(p.id, makeSlot(p));
        toRequest.push_back(p.id);
      }
      if (!slots.empty()) changed = true;  // what is left was removed
      for (auto& [id, slot] : slots) {
        clearDeadlines(id);
        setOutstanding(slot, false);
      }
      slots = std::move(newSlots);
      order = std::move(newOrder);
    }
    for (const auto& id : toRequest) requestTimeline(id);
    if (changed) notifyChange();
  }

  void clearDeadlines(const std::string& id) {
    reloads->clear(id);
    redraws->clear(id);
    timeouts->clear(id);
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
    return stopped;
  }

  // ---- timelines ----

  void requestTimeline(const std::string& id) {
    std::shared_ptr<AnyTimelineProvider> provider;
    std::shared_ptr<platform::intents::INIntent> configuration;
    TimelineProviderContext context;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(mutex);
      if (stopped) return;
      auto it = slots.find(id);
      if (it == slots.end()) return;
      Slot& slot = it->second;
      if (slot.problem || !slot.configuration) return;
      if (slot.inFlight) {
        // What the call in flight brings is older than what is asked for now.
        slot.generation = ++lastGeneration;
        slot.reloadWanted = true;
        setOutstanding(slot, true);
        reloads->clear(id);
        ++counters.deferredRequests;
        return;
      }
      provider = providerFor(*slot.widget);
      configuration = slot.configuration;
      context = contextFor(slot);
      generation = slot.generation = ++lastGeneration;
      slot.inFlight = generation;
      slot.reloadWanted = false;
      setOutstanding(slot, true);
      slot.lastReload = Clock::now();
      reloads->clear(id);
      ++counters.timelineRequests;
      timeouts->set(id, std::chrono::steady_clock::now() + options.providerTimeout);
    }

    auto called = std::make_shared<std::atomic<bool>>(false);
    auto completion = [weak = weak_from_this(), id, generation, called](AnyTimeline timeline) {
      auto self = weak.lock();
      if (!self) return;
      if (called->exchange(true)) {
        warn("a timeline completion for " + shortId(id) + " was called again; ignored");
        std::lock_guard lock(self->mutex);
        ++self->counters.repeatedCompletions;
        return;
      }
      self->onStrand([id, generation, timeline = std::move(timeline)](Impl& impl) mutable {
        impl.timelineArrived(id, generation, std::move(timeline));
      });
    };
    try {
      provider->getTimeline(*configuration, context, std::move(completion));
    } catch (const std::exception& e) {
      // A provider that fails outright is treated like one that never answers:
      // keep what is shown and try again when the budget allows.
      warn("the provider of " + shortId(id) + " failed: " + e.what());
      std::lock_guard lock(mutex);
      if (auto it = slots.find(id); it != slots.end() && it->second.generation == generation) {
        it->second.inFlight.reset();
        setOutstanding(it->second, false);
        timeouts->clear(id);
        scheduleLocked(id, it->second);
      }
    }
  }

  // The newest request of the placement took too long.
  void timedOut(const std::string& id) {
    {
      std::lock_guard lock(mutex);
      auto it = slots.find(id);
      if (it == slots.end() || stopped) return;
      Slot& slot = it->second;
      if (!slot.outstanding) return;
      // Given up on: its answer, if it comes, is still taken while newest.
      slot.inFlight.reset();
      ++counters.timeouts;
      warn("no timeline for " + shortId(id) + " within " +
           std::to_string(options.providerTimeout.count()) + " ms; showing what was there");
      if (std::exchange(slot.reloadWanted, false)) {
        // The reload asked for meanwhile goes out now; the placement stays loading.
        asio::post(strand, [weak = weak_from_this(), id] {
          if (auto self = weak.lock()) self->requestTimeline(id);
        });
        return;
      }
      setOutstanding(slot, false);
      scheduleLocked(id, slot);
    }
    notifyChange();
  }

  void timelineArrived(const std::string& id, std::uint64_t generation, AnyTimeline timeline) {
    bool askAgain = false;
    {
      std::lock_guard lock(mutex);
      auto it = slots.find(id);
      if (it == slots.end() || stopped) return;
      Slot& slot = it->second;
      if (slot.inFlight == generation) {
        slot.inFlight.reset();
        askAgain = std::exchange(slot.reloadWanted, false);
      }
    }
    if (askAgain) {
      requestTimeline(id);
      return;
    }
    {
      std::lock_guard lock(mutex);
      auto it = slots.find(id);
      if (it == slots.end() || stopped) return;
      Slot& slot = it->second;
      // An answer to a request that a newer one replaced says nothing new.
      if (slot.generation != generation) return;
      // A late answer (after its time-out) is still the newest there is.
      setOutstanding(slot, false);
      timeouts->clear(id);
      slot.timeline = std::move(timeline);
      ++counters.timelinesReceived;
      scheduleLocked(id, slot);
    }
    notifyChange();
  }

  // Applies the scheduling decision: the entry shown and the two timers.
  void scheduleLocked(const std::string& id, Slot& slot) {
    ScheduleInput input;
    if (slot.timeline) {
      for (const auto& e : slot.timeline->entries) input.entryDates.push_back(e.date);
      input.policy = slot.timeline->policy;
    }
    input.now = Clock::now();
    input.lastReload = slot.lastReload;
    input.minReloadInterval = options.minReloadInterval;
    const auto decision = decideSchedule(input);

    if (slot.timeline && !slot.timeline->entries.empty()) {
      // Before the first entry's date has come, the first entry is still the
      // best there is.
      slot.shown = slot.timeline->entries[decision.currentEntry.value_or(0)];
      slot.shownIsPlaceholder = false;
    }
    slot.nextReload = slot.outstanding ? std::nullopt : decision.nextReload;

    if (decision.nextRedraw) {
      redraws->set(id, steadyAt(*decision.nextRedraw));
    } else {
      redraws->clear(id);
    }
    if (slot.nextReload) {
      reloads->set(id, steadyAt(*slot.nextReload));
    } else {
      reloads->clear(id);
    }
  }

  // An entry's date came: show the entry now current.
  void redraw(const std::string& id) {
    {
      std::lock_guard lock(mutex);
      auto it = slots.find(id);
      if (it == slots.end() || stopped) return;
      scheduleLocked(id, it->second);
    }
    notifyChange();
  }

  void reloadAllNow() {
    std::vector<std::string> ids;
    {
      std::lock_guard lock(mutex);
      // Cleared under the lock, with reloadRunning set, so a waiter never sees
      // a moment where the reload looks done before its requests went out.
      reloadAllPending = false;
      if (stopped) return;
      reloadRunning = true;
      ++counters.reloadAllRuns;
      for (auto& [id, slot] : slots) {
        // Future entries of the old timeline are no longer true; the entry on
        // screen stays until the new timeline replaces it.
        slot.timeline.reset();
        ids.push_back(id);
      }
    }
    for (const auto& id : ids) requestTimeline(id);
    {
      std::lock_guard lock(mutex);
      reloadRunning = false;
    }
    notifyChange();
  }

  // Called with the mutex held.
  bool idle() const { return !reloadAllPending && !reloadRunning && outstandingCount == 0; }
};

WidgetHost::WidgetHost(WidgetSet widgets, PlacementStore store, HostOptions options)
    : impl_(Impl::create(std::move(widgets), std::move(store), std::move(options))) {}

WidgetHost::~WidgetHost() {
  stop();
}

void WidgetHost::start() {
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
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->idleChanged.notify_all();
  impl_->onStrand([](Impl& impl) {
    impl.pollTimer.cancel();
    for (auto& t : impl.delayedReloads) t.cancel();
    impl.reloads->clearAll();
    impl.redraws->clearAll();
    impl.timeouts->clearAll();
  });
}

void WidgetHost::reloadAllTimelines() {
  if (impl_->reloadAllPending.exchange(true)) return;
  impl_->onStrand([](Impl& impl) { impl.reloadAllNow(); });
}

void WidgetHost::reloadAllTimelines(Date at) {
  impl_->onStrand([at](Impl& impl) {
    if (impl.isStopped()) return;
    auto& timer = impl.delayedReloads.emplace_back(impl.strand);
    timer.expires_after(delayUntil(at));
    auto position = std::prev(impl.delayedReloads.end());
    timer.async_wait([weak = impl.weak_from_this(), position](boost::system::error_code ec) {
      auto self = weak.lock();
      if (!self) return;
      self->delayedReloads.erase(position);
      if (ec || self->isStopped()) return;
      if (!self->reloadAllPending.exchange(true)) self->reloadAllNow();
    });
  });
}

std::vector<PlacementSnapshot> WidgetHost::snapshot() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<PlacementSnapshot> out;
  for (const auto& id : impl_->order) {
    const auto it = impl_->slots.find(id);
    if (it == impl_->slots.end()) continue;
    const auto& slot = it->second;
    PlacementSnapshot s;
    s.placement = slot.placement;
    s.environment = impl_->options.environment;
    s.environment.widgetFamily = slot.placement.family;
    s.entry = slot.shown;
    s.isPlaceholder = slot.shownIsPlaceholder;
    s.timeline = slot.timeline;
    s.loading = slot.outstanding;
    s.problem = slot.problem;
    s.nextReload = slot.nextReload;
    out.push_back(std::move(s));
  }
  return out;
}

HostCounters WidgetHost::counters() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->counters;
}

void WidgetHost::onChange(std::function<void()> callback) {
  std::lock_guard lock(impl_->callbackMutex);
  impl_->changeCallback = std::move(callback);
}

bool WidgetHost::waitUntilIdle(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(impl_->mutex);
  return impl_->idleChanged.wait_for(lock, timeout,
                                     [&] { return impl_->stopped || impl_->idle(); });
}

}  // namespace quib::host
