// Reading the placed widgets as a host does at start and on each change
// notice: the whole list, from a suite holding 1, 100 or 1,000 toggle widgets.
#include <benchmark/benchmark.h>

#include <string>

#include "host/placement_store.hpp"
#include "platform/paths.hpp"
#include "platform/suite/suite.hpp"
#include "platform/uuid.hpp"
#include "server/instance.hpp"
#include "support/temp_home.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"
#include "widgets/configuration/intents.hpp"

namespace {

using namespace quib;

// A suite of its own per size, with COUNT toggle widgets placed over ten servers.
std::shared_ptr<platform::Suite> placedSuite(int count) {
  static quib::testing::TempHome home;
  auto suite = platform::Suite::open("bench.placements." + std::to_string(count));
  host::PlacementStore store(suite);
  if (!store.placements().empty()) return suite;
  const auto set = host::WidgetSet::from(widgets::WidgetsBundle10(),
                                         std::make_shared<widgets::configuration::IntentHandler>());
  for (int i = 0; i < count; ++i) {
    server::QUIB_Instance instance;
    instance.id = platform::Uuid::random();
    instance.name = "Server " + std::to_string(i % 10);
    widgets::configuration::ToggleProtectionWidgetIntent intent;
    intent.setInstance(widgets::configuration::WidgetInstance::naming(instance));
    store.add(set, "ToggleProtectionWidget", platform::view::WidgetFamily::accessoryRectangular,
              intent);
  }
  return suite;
}

void BM_ReadPlacements(benchmark::State& state) {
  const host::PlacementStore store(placedSuite(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto placements = store.placements();
    benchmark::DoNotOptimize(placements);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadPlacements)->Arg(1)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
