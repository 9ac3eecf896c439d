#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_core.hpp"
#include "host/placement_store.hpp"
#include "host/widget_set.hpp"
#include "platform/date.hpp"
#include "platform/view/environment.hpp"
#include "platform/widgetkit/intent_configuration.hpp"

// The running widget host: keeps one timeline per placement, shows the entry
// whose date has come, and asks the providers again when their policies (and
// the reload budget) say so, or at once on reloadAllTimelines.
//
//   WidgetHost host(std::move(widgets), PlacementStore(), {.minReloadInterval = 60});
//   host.onChange([&] { redraw(host.snapshot()); });
//   host.start();
//   ...
//   host.reloadAllTimelines();   // any thread; returns at once
//
// The decisions are HostCore's; this is the shell that carries them out.
// Providers are called on the host's strand (a strand of the runtime's
// background executor, or of the main actor when the options say so); their
// completions may come from any thread and are moved onto that strand. A completion that does not
// come within `providerTimeout` leaves the placement as it was (and the budget brings the next
// attempt); a second call of a completion is ignored with a warning. The providers of the bundled
// widgets run their fetches on the main actor, so some thread must run runtime::runMain() while the
// host works.
namespace quib::host {

class WidgetHost {
 public:
  WidgetHost(WidgetSet widgets, PlacementStore store, HostOptions options = {});
  ~WidgetHost();
  WidgetHost(const WidgetHost&) = delete;
  WidgetHost& operator=(const WidgetHost&) = delete;

  // Reads the placements (returning once they are read), shows placeholders
  // and asks every provider (on the main actor: once it runs). Not on the
  // host's strand.
  void start();
  // Stops every timer; completions that come later are dropped.
  void stop();

  // Drops every timeline and asks every provider again. Calls that come
  // while one is waiting to run are merged into it. Any thread.
  void reloadAllTimelines();
  // The same at `at` (now if it has passed).
  void reloadAllTimelines(platform::Date at);

  // Reads the placement list again, as start() does: another process or the
  // web face changed it. Any thread; returns at once.
  void placementsChanged();

  // Any thread. In placement order.
  std::vector<PlacementSnapshot> snapshot() const;
  HostCounters counters() const;

  // Called on the host's strand after anything shown may have changed. Once
  // onChange() returns, the callback it replaced is no longer running.
  void onChange(std::function<void()> callback);

  // Waits until no reload is waiting to run and no provider is being waited
  // for; false when `timeout` passes first. For tests and benchmarks.
  bool waitUntilIdle(std::chrono::milliseconds timeout) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace quib::host
