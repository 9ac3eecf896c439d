// What a face pays to look at the host: HostCore::snapshot() over 100 and
// 1,000 placed toggle widgets, each showing a timeline of two entries with a
// server status, as the terminal, the desktop side and the web API read it on
// every change. Entries are shared, so a snapshot copies pointers; the
// "DeepCopies" case adds back the copies a snapshot made when every snapshot
// carried its own entries and JSON, for comparison on the same machine.
#include <benchmark/benchmark.h>

#include <boost/json/value.hpp>
#include <functional>
#include <string>
#include <vector>

#include "host/host_core.hpp"
#include "platform/uuid.hpp"
#include "server/instance.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace {

using namespace quib;
namespace widgetkit = platform::widgetkit;
using platform::Date;

widgetkit::AnyTimeline pausedTimeline(const host::core::RequestTimeline& request, Date now) {
  using widgets::toggle_protection::ToggleProtectionEntry;
  const auto content = std::make_shared<std::function<platform::view::Node(
      const ToggleProtectionEntry&, const platform::view::Environment&)>>(
      [](const ToggleProtectionEntry&, const platform::view::Environment&) {
        return platform::view::empty();
      });
  ToggleProtectionEntry first;
  first.date = now;
  first.instanceName = "Server 7";
  first.configuration =
      std::static_pointer_cast<const widgets::configuration::ToggleProtectionWidgetIntent>(
          request.configuration);
  server::GlobalStatus status;
  status.dnsAddresses = {"192.168.1.2", "fd00::2"};
  status.dnsPort = 53;
  status.httpPort = 80;
  status.protectionEnabled = false;
  status.version = "0.107.65";
  status.language = "en";
  status.protectionDisabledUntilDate = now.addingSeconds(600);
  first.status = status;
  first.disabledUntilDate = status.protectionDisabledUntilDate;
  ToggleProtectionEntry second = first;
  second.date = now.addingSeconds(600);
  second.status->protectionEnabled = true;
  second.disabledUntilDate.reset();
  widgetkit::AnyTimeline timeline;
  timeline.policy = widgetkit::TimelineReloadPolicy::after(second.date);
  timeline.entries.push_back(widgetkit::detail::eraseEntry(std::move(first), content));
  timeline.entries.push_back(widgetkit::detail::eraseEntry(std::move(second), content));
  return timeline;
}

// A host core with `count` placements, every timeline in, every entry's JSON
// read once (as a face does on its first look).
struct LoadedCore {
  explicit LoadedCore(int count)
      : core(host::WidgetSet::from(widgets::WidgetsBundle10(),
                                   std::make_shared<widgets::configuration::IntentHandler>()),
             {}) {
    const Date now(800000000);
    std::vector<host::Placement> placements;
    for (int i = 0; i < count; ++i) {
      server::QUIB_Instance instance;
      instance.id = platform::Uuid::random();
      instance.name = "Server " + std::to_string(i % 10);
      widgets::configuration::ToggleProtectionWidgetIntent intent;
      intent.setInstance(widgets::configuration::WidgetInstance::naming(instance));
      placements.push_back({platform::Uuid::random().uuidString(), "ToggleProtectionWidget",
                            platform::view::WidgetFamily::accessoryRectangular,
                            intent.archivedData()});
    }
    for (auto& action : core.placementsChanged(placements, now)) {
      if (const auto* r = std::get_if<host::core::RequestTimeline>(&action)) {
        (void)core.timelineArrived(r->id, r->generation, pausedTimeline(*r, now), now);
      }
    }
    for (const auto& s : core.snapshot()) {
      if (s.entry) (void)s.entry->json.value();
      if (s.timeline) {
        for (const auto& e : s.timeline->entries) (void)e.json.value();
      }
    }
  }
  host::HostCore core;
};

void BM_Snapshot(benchmark::State& state) {
  LoadedCore loaded(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto snapshot = loaded.core.snapshot();
    benchmark::DoNotOptimize(snapshot.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Snapshot)->Arg(100)->Arg(1000);

// The same plus the copies each snapshot used to make: the shown entry's JSON
// and view maker, and the timeline with every entry's JSON and view maker.
void BM_SnapshotDeepCopies(benchmark::State& state) {
  LoadedCore loaded(static_cast<int>(state.range(0)));
  struct OwnEntry {
    Date date;
    boost::json::value json;
    std::function<platform::view::Node(const platform::view::Environment&)> makeView;
  };
  // The old view maker held the typed entry and the widget's content.
  const auto entryHeld = std::make_shared<int>(0);
  const auto contentHeld = std::make_shared<int>(0);
  for (auto _ : state) {
    auto snapshot = loaded.core.snapshot();
    std::vector<OwnEntry> copies;
    for (const auto& s : snapshot) {
      auto copy = [&](const widgetkit::AnyEntry& e) {
        copies.push_back(
            {e.date, e.json.value(), [entryHeld, contentHeld](const platform::view::Environment&) {
               return platform::view::empty();
             }});
      };
      if (s.entry) copy(*s.entry);
      if (s.timeline) {
        for (const auto& e : s.timeline->entries) copy(e);
      }
    }
    benchmark::DoNotOptimize(copies.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SnapshotDeepCopies)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
