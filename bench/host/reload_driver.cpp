// The widget host under load, for compare_reload.sh:
//   reload_driver place COUNT      place COUNT toggle widgets round-robin over
//                                  the stored instances (QUIB_HOME)
//   reload_driver reload RUNS      start a host over the placements, let the
//                                  first timelines come in, then time RUNS
//                                  reloadAllTimelines until every timeline is
//                                  in; one line of nanoseconds per run, then
//                                  "received", "with-status" and the host's
//                                  resident memory ("rss-kb", "peak-rss-kb").
#include <chrono>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "host/placement_store.hpp"
#include "host/widget_host.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "server/instance_storage.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"
#include "widgets/configuration/intents.hpp"

namespace {

using namespace quib;

long statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  }
  return -1;
}

host::WidgetSet widgetSet() {
  return host::WidgetSet::from(widgets::WidgetsBundle10(),
                               std::make_shared<widgets::configuration::IntentHandler>());
}

int place(int count) {
  const auto instances = server::InstanceStorage().instances();
  if (instances.empty()) {
    std::cerr << "no instances stored\n";
    return 1;
  }
  const auto set = widgetSet();
  host::PlacementStore store;
  for (int i = 0; i < count; ++i) {
    const auto& instance = instances[static_cast<std::size_t>(i) % instances.size()];
    widgets::configuration::ToggleProtectionWidgetIntent intent;
    intent.setInstance(widgets::configuration::WidgetInstance::naming(instance));
    store.add(set, "ToggleProtectionWidget", platform::view::WidgetFamily::accessoryRectangular,
              intent);
  }
  return 0;
}

int reload(int runs) {
  std::thread mainActor([] { platform::runtime::runMain(); });
  host::HostOptions options;
  options.minReloadInterval = 3600;  // only the reloads we ask for
  options.placementPollInterval = std::chrono::milliseconds(0);
  int status = 0;
  {
    host::WidgetHost host(widgetSet(), host::PlacementStore(), options);
    host.start();
    if (!host.waitUntilIdle(std::chrono::minutes(2))) {
      std::cerr << "the first timelines did not come in\n";
      status = 1;
    }
    for (int i = 0; status == 0 && i < runs; ++i) {
      const auto start = std::chrono::steady_clock::now();
      host.reloadAllTimelines();
      if (!host.waitUntilIdle(std::chrono::minutes(2))) {
        std::cerr << "a reload did not finish\n";
        status = 1;
        break;
      }
      std::cout << std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now() - start)
                       .count()
                << "\n";
    }
    std::size_t received = 0;
    std::size_t withStatus = 0;
    for (const auto& p : host.snapshot()) {
      if (!p.timeline) continue;
      ++received;
      if (!p.timeline->entries.empty() &&
          p.timeline->entries[0].json.as_object().contains("status")) {
        ++withStatus;
      }
    }
    std::cout << "received " << received << "\nwith-status " << withStatus << "\n";
    std::cout << "rss-kb " << statusField("VmRSS") << "\npeak-rss-kb " << statusField("VmHWM")
              << "\n";
    host.stop();
  }
  platform::runtime::stopMain();
  mainActor.join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: reload_driver place COUNT | reload RUNS\n";
    return 2;
  }
  // The widgets' debug lines would mix with the figures.
  platform::log::setSink([](std::string_view) {});
  const std::string mode = argv[1];
  const int n = std::stoi(argv[2]);
  if (mode == "place") return place(n);
  if (mode == "reload") return reload(n);
  std::cerr << "usage: reload_driver place COUNT | reload RUNS\n";
  return 2;
}
