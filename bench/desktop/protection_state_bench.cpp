// The bar state read from the host's placements, as on every change of the
// host: many toggle widgets over a few servers.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "desktop/protection_state.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace {

using namespace quib;

// A stored server as users keep them: a password and a few headers.
server::QUIB_Instance instance(int n) {
  server::QUIB_Instance i;
  // The suffix gives a well-formed id only for a one-digit n, which holds for the 0 to 3 used
  // here; the parse result is dereferenced without a check.
  i.id = *platform::Uuid::parse("00000000-0000-0000-0000-00000000000" + std::to_string(n));
  i.name = "Server " + std::to_string(n);
  i.host = "dns" + std::to_string(n) + ".home.example.net/control-panel";
  i.apiPath = "/control";
  i.username = "administrator";
  i.password = std::string(40, 'p');
  i.headers = std::map<std::string, std::string>{{"X-Forwarded-Proto", "https"},
                                                 {"Authorization-Proxy", std::string(64, 't')}};
  return i;
}

// The view closure returns an empty Node, so nothing is rendered and the run times only how the
// state is read from the placements.
host::PlacementSnapshot toggle(const server::QUIB_Instance& shown, double date) {
  widgets::toggle_protection::ToggleProtectionEntry entry;
  widgets::configuration::ToggleProtectionWidgetIntent intent;
  intent.setInstance(widgets::configuration::WidgetInstance::naming(shown));
  entry.configuration = std::move(intent);
  server::GlobalStatus status;
  status.protectionEnabled = true;
  entry.status = status;
  // Each placement gets its own date, taken from its index.
  entry.date = platform::Date{date};
  using Entry = widgets::toggle_protection::ToggleProtectionEntry;
  const auto content = std::make_shared<
      std::function<platform::view::Node(const Entry&, const platform::view::Environment&)>>(
      [](const Entry&, const platform::view::Environment&) { return platform::view::Node{}; });
  host::PlacementSnapshot p;
  p.placement.kind = "ToggleProtectionWidget";
  p.entry = platform::widgetkit::detail::eraseEntry(std::move(entry), content);
  return p;
}

void BM_HostStateFromPlacements(benchmark::State& state) {
  const auto placements = static_cast<int>(state.range(0));
  std::vector<server::QUIB_Instance> instances;
  // Placements go round-robin over the four servers, so 1000 placements give 250 per server.
  for (int n = 0; n < 4; ++n) instances.push_back(instance(n));
  std::vector<host::PlacementSnapshot> placed;
  for (int n = 0; n < placements; ++n) placed.push_back(toggle(instances[n % 4], n));
  // Each iteration passes in the previous result, so from the second iteration on hostStateFrom
  // starts from its own last output.
  desktop::HostState previous;
  for (auto _ : state) {
    previous = desktop::hostStateFrom(placed, instances, previous, platform::Date{0}, {});
    benchmark::DoNotOptimize(previous);
  }
  // Counting one item per placement makes the reported rate per placement rather than per whole
  // read.
  state.SetItemsProcessed(state.iterations() * placements);
}
// Run with 10 and with 1000 placements, to show how the cost grows with the number of widgets.
BENCHMARK(BM_HostStateFromPlacements)->Arg(10)->Arg(1000);

}  // namespace
