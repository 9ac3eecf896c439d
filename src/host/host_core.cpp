#include "host/host_core.hpp"

#include <algorithm>
#include <utility>

#include "host/schedule.hpp"

namespace quib::host {

using core::Deadline;
using platform::Date;
using platform::widgetkit::AnyTimeline;
using platform::widgetkit::AnyTimelineProvider;
using platform::widgetkit::IntentConfiguration;
using platform::widgetkit::TimelineProviderContext;

namespace {

std::string shortId(const std::string& id) {
  return id.substr(0, 8);
}

}  // namespace

HostCore::HostCore(WidgetSet widgets, HostOptions options)
    : widgets_(std::move(widgets)), options_(std::move(options)) {}

std::shared_ptr<AnyTimelineProvider> HostCore::providerFor(const IntentConfiguration& widget) {
  auto& p = providers_[widget.kind()];
  if (!p) p = widget.makeProvider();
  return p;
}

TimelineProviderContext HostCore::contextFor(const Placement& placement) const {
  TimelineProviderContext context;
  context.family = placement.family;
  context.environment = options_.environment;
  context.environment.widgetFamily = placement.family;
  return context;
}

HostCore::Slot HostCore::makeSlot(Placement placement, SlotMaking& making, HostActions& out) {
  Slot slot;
  slot.placement = std::move(placement);
  const Placement& placed = slot.placement;
  for (const auto& w : widgets_.widgets) {
    if (w.kind() == placed.kind) slot.widget = &w;
  }
  if (!slot.widget) {
    slot.problem = "no widget of kind \"" + placed.kind + "\" in this bundle";
    return slot;
  }
  if (!slot.widget->supports(placed.family)) {
    slot.problem = "\"" + placed.kind + "\" does not support " +
                   std::string(platform::view::familyName(placed.family));
    return slot;
  }
  const auto& bytes = placed.configuration;
  const std::string_view archive(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  auto& decoded = making.configurations;
  if (const auto known = decoded.find(ArchiveView{slot.widget, archive}); known != decoded.end()) {
    slot.configuration = known->second;
  } else {
    slot.configuration = slot.widget->decodeIntent(bytes);
    decoded.emplace(ArchiveKey{slot.widget, std::string(archive)}, slot.configuration);
  }
  if (!slot.configuration) {
    slot.problem = "the stored configuration is not a " + slot.widget->intentClassName();
    return slot;
  }
  auto& placeholder = making.placeholders[{slot.widget, placed.family}];
  if (!placeholder) {
    try {
      placeholder = std::make_shared<const platform::widgetkit::AnyEntry>(
          providerFor(*slot.widget)->placeholder(contextFor(placed)));
    } catch (const std::exception& e) {
      out.push_back(core::Warn{placed.kind + " placeholder failed: " + e.what()});
      return slot;
    }
  }
  slot.shown = placeholder;
  slot.shownIsPlaceholder = true;
  return slot;
}

void HostCore::setOutstanding(Slot& slot, bool outstanding) {
  if (slot.outstanding == outstanding) return;
  slot.outstanding = outstanding;
  if (outstanding) {
    ++outstandingCount_;
  } else {
    --outstandingCount_;
  }
}

std::optional<Date>& HostCore::armed(Deadline kind, Slot* slot) {
  if (!slot) return reloadAllDeadline_;
  return slot->deadlines.at(static_cast<std::size_t>(kind));
}

void HostCore::setDeadline(Deadline kind, const std::string& id, Slot* slot, Date at,
                           HostActions& out) {
  auto& deadline = armed(kind, slot);
  if (deadline == at) return;  // armed for that already
  deadline = at;
  out.push_back(core::SetDeadline{kind, id, at});
}

void HostCore::clearDeadline(Deadline kind, const std::string& id, Slot* slot, HostActions& out) {
  auto& deadline = armed(kind, slot);
  if (!deadline) return;
  deadline.reset();
  out.push_back(core::ClearDeadline{kind, id});
}

std::optional<Date> HostCore::deadline(Deadline kind, const std::string& id) const {
  if (kind == Deadline::reloadAll) return reloadAllDeadline_;
  const auto it = slots_.find(id);
  if (it == slots_.end()) return std::nullopt;
  return it->second.deadlines.at(static_cast<std::size_t>(kind));
}

std::vector<std::pair<std::pair<Deadline, std::string>, Date>> HostCore::armedDeadlines() const {
  std::vector<std::pair<std::pair<Deadline, std::string>, Date>> out;
  if (reloadAllDeadline_) out.push_back({{Deadline::reloadAll, {}}, *reloadAllDeadline_});
  for (const auto& [id, slot] : slots_) {
    for (std::size_t k = 0; k < slot.deadlines.size(); ++k) {
      if (slot.deadlines[k]) out.push_back({{static_cast<Deadline>(k), id}, *slot.deadlines[k]});
    }
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

HostActions HostCore::placementsChanged(std::vector<Placement> placements, Date now) {
  HostActions out;
  if (stopped_) return out;
  std::vector<std::pair<const std::string, Slot>*> toRequest;
  std::vector<std::pair<const std::string, Slot>*> newOrder;
  newOrder.reserve(placements.size());
  // A new placement asks for its timeline and arms its time-out.
  out.reserve(2 * placements.size() + 1);
  std::map<std::string, Slot> newSlots;
  bool changed = false;
  SlotMaking making;
  for (auto& p : placements) {
    // The store never holds one id twice; should it, the first one counts.
    const auto at = newSlots.lower_bound(p.id);
    if (at != newSlots.end() && at->first == p.id) continue;
    auto it = slots_.find(p.id);
    if (it != slots_.end() && it->second.placement == p) {
      newOrder.push_back(&*newSlots.insert(at, slots_.extract(it)));
      continue;
    }
    changed = true;
    std::string id = p.id;
    auto& placed = *newSlots.emplace_hint(at, std::move(id), makeSlot(std::move(p), making, out));
    newOrder.push_back(&placed);
    toRequest.push_back(&placed);
  }
  // What is left was removed or replaced: its timers go, and an answer still
  // to come finds no slot of its generation.
  if (!slots_.empty()) changed = true;
  for (auto& [id, slot] : slots_) {
    for (auto kind : {Deadline::reload, Deadline::redraw, Deadline::timeout}) {
      clearDeadline(kind, id, &slot, out);
    }
    setOutstanding(slot, false);
  }
  slots_ = std::move(newSlots);
  order_ = std::move(newOrder);
  for (auto* placed : toRequest) requestTimeline(placed->first, placed->second, now, out);
  if (changed) out.push_back(core::PublishChange{});
  return out;
}

void HostCore::requestTimeline(const std::string& id, Slot& slot, Date now, HostActions& out) {
  if (stopped_) return;
  if (slot.problem || !slot.configuration) return;
  clearDeadline(Deadline::reload, id, &slot, out);
  if (slot.inFlight) {
    // What the call in flight brings is older than what is asked for now.
    slot.generation = ++lastGeneration_;
    slot.reloadWanted = true;
    // A call already given up on shows what was there until it ends.
    setOutstanding(slot, !slot.givenUp);
    ++counters_.deferredRequests;
    return;
  }
  slot.generation = ++lastGeneration_;
  slot.inFlight = slot.generation;
  slot.reloadWanted = false;
  setOutstanding(slot, true);
  slot.lastReload = now;
  ++counters_.timelineRequests;
  const double timeout = std::chrono::duration<double>(options_.providerTimeout).count();
  setDeadline(Deadline::timeout, id, &slot, now.addingSeconds(timeout), out);
  out.push_back(core::RequestTimeline{id, slot.generation, providerFor(*slot.widget),
                                      slot.configuration, contextFor(slot.placement)});
}

void HostCore::runReloadAll(Date now, HostActions& out) {
  ++counters_.reloadAllRuns;
  // Per placement at most: its reload timer dropped, its time-out armed, its request.
  out.reserve(out.size() + 3 * order_.size() + 1);
  for (auto* placed : order_) {
    // Future entries of the old timeline are no longer true; the entry on
    // screen stays until the new timeline replaces it.
    placed->second.timeline.reset();
    requestTimeline(placed->first, placed->second, now, out);
  }
  out.emplace_back(std::in_place_type<core::PublishChange>);
}

HostActions HostCore::reloadAll(Date now) {
  HostActions out;
  if (!stopped_) runReloadAll(now, out);
  return out;
}

HostActions HostCore::reloadAllAt(Date at, Date now) {
  HostActions out;
  if (stopped_) return out;
  if (at <= now) {
    runReloadAll(now, out);
    return out;
  }
  delayedReloads_.insert(at);
  setDeadline(Deadline::reloadAll, {}, nullptr, *delayedReloads_.begin(), out);
  return out;
}

bool HostCore::callEnded(const std::string& id, Slot& slot, std::uint64_t generation, Date now,
                         HostActions& out) {
  if (slot.inFlight != generation) return false;
  endCall(slot);
  if (!std::exchange(slot.reloadWanted, false)) return false;
  requestTimeline(id, slot, now, out);
  return true;
}

HostActions HostCore::timelineArrived(const std::string& id, std::uint64_t generation,
                                      AnyTimeline timeline, Date now) {
  HostActions out;
  if (stopped_) return out;
  auto it = slots_.find(id);
  if (it == slots_.end()) return out;
  Slot& slot = it->second;
  // An answer older than a reload asked for meanwhile lets that reload go.
  if (callEnded(id, slot, generation, now, out)) return out;
  // An answer to a request that a newer one replaced says nothing new.
  if (slot.generation != generation) return out;
  // A late answer (after its time-out) is still the newest there is.
  setOutstanding(slot, false);
  clearDeadline(Deadline::timeout, id, &slot, out);
  slot.timeline = std::make_shared<const AnyTimeline>(std::move(timeline));
  ++counters_.timelinesReceived;
  schedule(id, slot, now, out);
  out.push_back(core::PublishChange{});
  return out;
}

HostActions HostCore::providerFailed(const std::string& id, std::uint64_t generation,
                                     const std::string& why, Date now) {
  HostActions out;
  out.push_back(core::Warn{"the provider of " + shortId(id) + " failed: " + why});
  if (stopped_) return out;
  auto it = slots_.find(id);
  if (it == slots_.end()) return out;
  Slot& slot = it->second;
  if (callEnded(id, slot, generation, now, out)) return out;
  if (slot.generation != generation) return out;
  setOutstanding(slot, false);
  clearDeadline(Deadline::timeout, id, &slot, out);
  schedule(id, slot, now, out);
  out.push_back(core::PublishChange{});
  return out;
}

HostActions HostCore::completionRepeated(const std::string& id) {
  ++counters_.repeatedCompletions;
  return {core::Warn{"a timeline completion for " + shortId(id) + " was called again; ignored"}};
}

// Applies the scheduling decision: the entry shown and the two timers.
void HostCore::schedule(const std::string& id, Slot& slot, Date now, HostActions& out) {
  ScheduleInput input;
  if (slot.timeline) {
    for (const auto& e : slot.timeline->entries) input.entryDates.push_back(e.date);
    input.policy = slot.timeline->policy;
  }
  input.now = now;
  input.lastReload = slot.lastReload;
  input.minReloadInterval = options_.minReloadInterval;
  const auto decision = decideSchedule(input);

  if (slot.timeline && !slot.timeline->entries.empty()) {
    // Before the first entry's date has come, the first entry is still the
    // best there is.
    slot.shown = std::shared_ptr<const platform::widgetkit::AnyEntry>(
        slot.timeline, &slot.timeline->entries[decision.currentEntry.value_or(0)]);
    slot.shownIsPlaceholder = false;
  }
  slot.nextReload = slot.outstanding ? std::nullopt : decision.nextReload;

  if (decision.nextRedraw) {
    setDeadline(Deadline::redraw, id, &slot, *decision.nextRedraw, out);
  } else {
    clearDeadline(Deadline::redraw, id, &slot, out);
  }
  if (slot.nextReload) {
    setDeadline(Deadline::reload, id, &slot, *slot.nextReload, out);
  } else {
    clearDeadline(Deadline::reload, id, &slot, out);
  }
}

HostActions HostCore::deadlineDue(Deadline kind, const std::string& id, Date now) {
  HostActions out;
  const auto it = kind == Deadline::reloadAll ? slots_.end() : slots_.find(id);
  Slot* const found = it == slots_.end() ? nullptr : &it->second;
  // The shell's timer for it has gone off, so it is no longer armed.
  if (kind == Deadline::reloadAll || found) armed(kind, found).reset();
  if (stopped_) return out;

  if (kind == Deadline::reloadAll) {
    // Every delayed reload due by now runs as one; at least the earliest, whose
    // timer this was (the steady clock may run a hair ahead of the wall clock).
    if (delayedReloads_.empty()) return out;
    delayedReloads_.erase(delayedReloads_.begin());
    delayedReloads_.erase(delayedReloads_.begin(), delayedReloads_.upper_bound(now));
    if (!delayedReloads_.empty()) {
      setDeadline(Deadline::reloadAll, {}, nullptr, *delayedReloads_.begin(), out);
    }
    runReloadAll(now, out);
    return out;
  }

  if (!found) return out;
  Slot& slot = *found;
  switch (kind) {
    case Deadline::reload:
      requestTimeline(id, slot, now, out);
      break;
    case Deadline::redraw:
      // An entry's date came: show the entry now current.
      schedule(id, slot, now, out);
      out.push_back(core::PublishChange{});
      break;
    case Deadline::timeout: {
      if (slot.givenUp) {
        // The call given up on never ended. Forget it, so that a provider that
        // lost its completion does not stop the placement for good.
        endCall(slot);
        if (std::exchange(slot.reloadWanted, false)) requestTimeline(id, slot, now, out);
        break;
      }
      // The newest request of the placement took too long.
      if (!slot.outstanding) break;
      ++counters_.timeouts;
      out.push_back(core::Warn{"no timeline for " + shortId(id) + " within " +
                               std::to_string(options_.providerTimeout.count()) +
                               " ms; showing what was there"});
      if (slot.inFlight) {
        // Given up on, but still the placement's one call until it ends: a
        // server that holds answers back must not have a new call started
        // beside each held one, or calls (and memory) pile up for as long as
        // it does. Its answer, if it comes, is still taken while newest; a
        // reload asked for meanwhile goes out when it ends.
        slot.givenUp = true;
        const double forget = kForgetGivenUpCallAfter *
                              std::chrono::duration<double>(options_.providerTimeout).count();
        setDeadline(Deadline::timeout, id, &slot, now.addingSeconds(forget), out);
      }
      setOutstanding(slot, false);
      schedule(id, slot, now, out);
      out.push_back(core::PublishChange{});
      break;
    }
    case Deadline::reloadAll:
      break;
  }
  return out;
}

HostActions HostCore::timeIs(Date now) {
  // Only what is due as the call starts: a deadline an answer sets for `now`
  // again waits for the next call, so a zero budget cannot spin here.
  std::vector<std::pair<Date, std::pair<Deadline, std::string>>> due;
  for (auto& [key, at] : armedDeadlines()) {
    if (at <= now) due.emplace_back(at, std::move(key));
  }
  std::stable_sort(due.begin(), due.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  HostActions out;
  for (const auto& [at, key] : due) {
    // An earlier one may have moved or dropped it.
    const auto current = deadline(key.first, key.second);
    if (!current || *current != at) continue;
    auto more = deadlineDue(key.first, key.second, now);
    std::move(more.begin(), more.end(), std::back_inserter(out));
  }
  return out;
}

HostActions HostCore::stop() {
  HostActions out;
  if (stopped_) return out;
  stopped_ = true;
  for (const auto& [key, at] : armedDeadlines())
    out.push_back(core::ClearDeadline{key.first, key.second});
  reloadAllDeadline_.reset();
  for (auto& [id, slot] : slots_) slot.deadlines = {};
  delayedReloads_.clear();
  return out;
}

std::vector<PlacementSnapshot> HostCore::snapshot() const {
  std::vector<PlacementSnapshot> out;
  out.reserve(order_.size());
  for (const auto* placed : order_) {
    const auto& slot = placed->second;
    PlacementSnapshot s;
    s.placement = slot.placement;
    s.environment = options_.environment;
    s.environment.widgetFamily = slot.placement.family;
    if (slot.shown) s.entry = *slot.shown;
    s.isPlaceholder = slot.shownIsPlaceholder;
    s.timeline = slot.timeline;
    s.loading = slot.outstanding;
    s.problem = slot.problem;
    s.nextReload = slot.nextReload;
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace quib::host
