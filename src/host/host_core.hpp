#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "host/placement_store.hpp"
#include "host/widget_set.hpp"
#include "platform/date.hpp"
#include "platform/view/environment.hpp"
#include "platform/widgetkit/intent_configuration.hpp"

// The widget host's decisions without I/O: which provider to ask and when,
// which entry to show, what to give up on. Every operation takes the time and
// returns the actions to carry out; nothing here waits, sleeps, locks or
// calls a provider. WidgetHost runs it on its strand and carries the actions
// out with timers; tests drive it with explicit times.
//
//   HostCore core(widgets, options);
//   for (auto& action : core.placementsChanged(store.placements(), Clock::now()))
//     std::visit(shell, action);   // ask a provider, arm a timer, redraw ...
//   ...
//   core.timelineArrived(id, generation, timeline, Clock::now());
//   core.timeIs(Clock::now());     // whatever deadline has come
//
// One provider call per placement is in flight at a time: a reload asked for
// meanwhile waits for that call to end or time out, and goes out once.
namespace quib::host {

struct HostOptions {
  // Seconds between two scheduled reloads of one placement (--min-reload).
  double minReloadInterval = 60;
  // How long a provider may take to call its completion. Longer than the API
  // client's own request time-out, so a slow server ends as a failed fetch first.
  std::chrono::milliseconds providerTimeout = std::chrono::seconds(75);
  // How often the placement list is read again for changes made by the CLI;
  // zero: never.
  std::chrono::milliseconds placementPollInterval = std::chrono::seconds(1);
  // The environment views get (the family is set per placement).
  platform::view::Environment environment{};
  // Where WidgetHost runs: by default a strand of the background executor.
  // Set, a strand of the main actor: providers that fetch there (the bundled
  // widgets) are then asked and answered without crossing a thread. The main
  // actor must run while the host works; start() then does not wait for it.
  bool onMainActor = false;
};

// An optional value shared with the host rather than copied into every
// snapshot; it reads as a std::optional does. The host never changes a value
// it has shared.
template <class T>
class SharedValue {
 public:
  SharedValue() = default;
  SharedValue(std::nullopt_t) {}
  SharedValue(std::shared_ptr<const T> value) : value_(std::move(value)) {}
  SharedValue(T value) : value_(std::make_shared<const T>(std::move(value))) {}

  bool has_value() const { return value_ != nullptr; }
  explicit operator bool() const { return has_value(); }
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  const T& value() const {
    if (!value_) throw std::bad_optional_access();
    return *value_;
  }

 private:
  std::shared_ptr<const T> value_;
};

struct PlacementSnapshot {
  Placement placement;
  platform::view::Environment environment;  // with the placement's family
  // The entry shown: the timeline's current one, else the placeholder while
  // the first timeline loads. Nothing when the placement cannot be served.
  std::optional<platform::widgetkit::AnyEntry> entry;
  bool isPlaceholder = false;
  // The last timeline received (nothing before the first, or after a reload
  // dropped it). Shared with the host, which never changes one it holds.
  SharedValue<platform::widgetkit::AnyTimeline> timeline;
  bool loading = false;
  // Why the placement shows nothing (unknown kind, unreadable configuration).
  std::optional<std::string> problem;
  std::optional<platform::Date> nextReload;
};

struct HostCounters {
  std::uint64_t timelineRequests = 0;
  std::uint64_t timelinesReceived = 0;
  std::uint64_t timeouts = 0;
  std::uint64_t repeatedCompletions = 0;
  std::uint64_t reloadAllRuns = 0;  // coalesced: a burst counts once
  // Asked for while the placement's provider call was still in flight: run
  // once that call ends instead of as a second call beside it.
  std::uint64_t deferredRequests = 0;

  bool operator==(const HostCounters&) const = default;
};

namespace core {

// The timers the core keeps per placement, and one for delayed reloads of all.
enum class Deadline {
  reload,     // the placement's next scheduled reload
  redraw,     // an entry of its timeline becomes current
  timeout,    // the end of the wait for its provider
  reloadAll,  // a reloadAllTimelines(at) came due (id empty)
};

// Call the placement's provider; hand its answer to timelineArrived() with
// this generation, a throw to providerFailed().
struct RequestTimeline {
  std::string id;
  std::uint64_t generation = 0;
  std::shared_ptr<platform::widgetkit::AnyTimelineProvider> provider;
  std::shared_ptr<const platform::intents::INIntent> configuration;
  platform::widgetkit::TimelineProviderContext context;
};

// Arm (replacing any earlier one) or drop the timer of `kind` for `id`; when it
// comes, call deadlineDue(kind, id, now).
struct SetDeadline {
  Deadline kind = Deadline::reload;
  std::string id;
  platform::Date at;
  bool operator==(const SetDeadline&) const = default;
};
struct ClearDeadline {
  Deadline kind = Deadline::reload;
  std::string id;
  bool operator==(const ClearDeadline&) const = default;
};

// Something shown may have changed: tell the faces.
struct PublishChange {
  bool operator==(const PublishChange&) const = default;
};

// A debug line for the log.
struct Warn {
  std::string text;
  bool operator==(const Warn&) const = default;
};

}  // namespace core

using HostAction = std::variant<core::RequestTimeline, core::SetDeadline, core::ClearDeadline,
                                core::PublishChange, core::Warn>;
using HostActions = std::vector<HostAction>;

class HostCore {
 public:
  HostCore(WidgetSet widgets, HostOptions options);
  HostCore(const HostCore&) = delete;
  HostCore& operator=(const HostCore&) = delete;

  // The placement list as read now: new placements are asked for their
  // timeline, removed ones dropped, changed configurations asked again. New
  // placements are moved out of the list.
  HostActions placementsChanged(std::vector<Placement> placements, platform::Date now);
  // Drops every timeline and asks every provider again.
  HostActions reloadAll(platform::Date now);
  // The same at `at` (at once when it has passed).
  HostActions reloadAllAt(platform::Date at, platform::Date now);

  // A provider's answer to the request of `generation`.
  HostActions timelineArrived(const std::string& id, std::uint64_t generation,
                              platform::widgetkit::AnyTimeline timeline, platform::Date now);
  // The provider threw instead of answering: like one that never answers, the
  // placement keeps what it shows and the budget brings the next attempt.
  HostActions providerFailed(const std::string& id, std::uint64_t generation,
                             const std::string& why, platform::Date now);
  // A completion was called a second time (the shell ignores its timeline).
  HostActions completionRepeated(const std::string& id);

  // A timer the core asked for has come.
  HostActions deadlineDue(core::Deadline kind, const std::string& id, platform::Date now);
  // Every deadline due by `now`, earliest first. What a clock driving the core
  // would do; the shell's timers call deadlineDue() one by one.
  HostActions timeIs(platform::Date now);

  // Ends everything: later operations return nothing.
  HostActions stop();
  bool stopped() const { return stopped_; }

  // No provider is being waited for.
  bool idle() const { return outstandingCount_ == 0; }
  std::vector<PlacementSnapshot> snapshot() const;
  const HostCounters& counters() const { return counters_; }
  // The deadline of `kind` for `id` the core has asked for, if any.
  std::optional<platform::Date> deadline(core::Deadline kind, const std::string& id) const;

 private:
  struct Slot {
    Placement placement;
    const platform::widgetkit::IntentConfiguration* widget = nullptr;
    // Decoded once; shared with every entry that carries it.
    std::shared_ptr<const platform::intents::INIntent> configuration;
    std::optional<std::string> problem;

    // The timeline is kept once: the entry shown points into it (and keeps it
    // alive after a reload drops it) instead of holding a copy.
    std::shared_ptr<const platform::widgetkit::AnyTimeline> timeline;
    std::shared_ptr<const platform::widgetkit::AnyEntry> shown;
    bool shownIsPlaceholder = false;
    std::optional<platform::Date> lastReload;
    std::optional<platform::Date> nextReload;
    // The newest request: only its answer is shown.
    std::uint64_t generation = 0;
    bool outstanding = false;
    // The provider call not yet answered nor given up on, by its generation:
    // one per placement, so reloads asked for while a server holds its answer
    // back do not pile calls up behind it.
    std::optional<std::uint64_t> inFlight;
    // A reload was asked for while a call was in flight; it starts once that
    // call ends.
    bool reloadWanted = false;
    // The call in flight timed out: the placement shows what was there while
    // the call, still counted, runs on.
    bool givenUp = false;
    // What the shell has been asked to arm for this placement, by kind
    // (reload, redraw, timeout): kept here rather than in a table keyed by
    // the id's text.
    std::array<std::optional<platform::Date>, 3> deadlines;
  };

  // A call given up on is forgotten this many provider time-outs later.
  static constexpr int kForgetGivenUpCallAfter = 4;

  static void endCall(Slot& slot) {
    slot.inFlight.reset();
    slot.givenUp = false;
  }
  // The call of `generation` has ended: when it was the placement's call in
  // flight and a reload waits for it, that reload goes out (true).
  bool callEnded(const std::string& id, Slot& slot, std::uint64_t generation, platform::Date now,
                 HostActions& out);

  // Configurations decoded during one placementsChanged(), by widget and
  // archive: placements of one widget with the same settings share the
  // decoded (immutable) intent instead of decoding the same bytes again.
  struct ArchiveKey {
    const platform::widgetkit::IntentConfiguration* widget;
    std::string archive;
  };
  struct ArchiveView {
    const platform::widgetkit::IntentConfiguration* widget;
    std::string_view archive;
  };
  struct ArchiveOrder {
    using is_transparent = void;
    static ArchiveView view(const ArchiveKey& k) { return {k.widget, k.archive}; }
    static ArchiveView view(const ArchiveView& v) { return v; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      const ArchiveView x = view(a);
      const ArchiveView y = view(b);
      return x.widget != y.widget ? std::less<>{}(x.widget, y.widget) : x.archive < y.archive;
    }
  };
  // What one placementsChanged() works out once for all the slots it makes.
  struct SlotMaking {
    std::map<ArchiveKey, std::shared_ptr<const platform::intents::INIntent>, ArchiveOrder>
        configurations;
    // Entries are immutable: the placements of one widget in one family show
    // the same placeholder.
    std::map<
        std::pair<const platform::widgetkit::IntentConfiguration*, platform::view::WidgetFamily>,
        std::shared_ptr<const platform::widgetkit::AnyEntry>>
        placeholders;
  };
  Slot makeSlot(Placement placement, SlotMaking& making, HostActions& out);
  std::shared_ptr<platform::widgetkit::AnyTimelineProvider> providerFor(
      const platform::widgetkit::IntentConfiguration& widget);
  platform::widgetkit::TimelineProviderContext contextFor(const Placement& placement) const;

  void requestTimeline(const std::string& id, Slot& slot, platform::Date now, HostActions& out);
  void runReloadAll(platform::Date now, HostActions& out);
  void schedule(const std::string& id, Slot& slot, platform::Date now, HostActions& out);
  void setOutstanding(Slot& slot, bool outstanding);
  // A deadline of `slot` (the placement `id`), or with no slot the reload of all.
  void setDeadline(core::Deadline kind, const std::string& id, Slot* slot, platform::Date at,
                   HostActions& out);
  void clearDeadline(core::Deadline kind, const std::string& id, Slot* slot, HostActions& out);
  // Where that deadline is kept.
  std::optional<platform::Date>& armed(core::Deadline kind, Slot* slot);
  // Every deadline armed, by kind and then id.
  std::vector<std::pair<std::pair<core::Deadline, std::string>, platform::Date>> armedDeadlines()
      const;

  WidgetSet widgets_;
  HostOptions options_;
  // The placements in order: their entries in slots_, whose nodes stay put.
  std::vector<std::pair<const std::string, Slot>*> order_;
  std::map<std::string, Slot> slots_;
  std::map<std::string, std::shared_ptr<platform::widgetkit::AnyTimelineProvider>> providers_;
  // The delayed reload of all the shell has been asked to arm.
  std::optional<platform::Date> reloadAllDeadline_;
  // reloadAllTimelines(at) still to come; the earliest is the armed deadline.
  std::multiset<platform::Date> delayedReloads_;
  HostCounters counters_;
  std::size_t outstandingCount_ = 0;
  // Unique across placements, so an answer for a placement that was replaced
  // never passes for one of its successor.
  std::uint64_t lastGeneration_ = 0;
  bool stopped_ = false;
};

}  // namespace quib::host
