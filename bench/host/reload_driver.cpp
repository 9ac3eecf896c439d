// The widget host under load, for compare_reload.sh:
//   reload_driver servers COUNT PORT...  store COUNT servers (admin,
//                                  sandbox-demo) round-robin over the
//                                  quib-sandbox ports, as the list the
//                                  containing application writes
//   reload_driver place COUNT [USED]  place COUNT toggle widgets round-robin over
//                                  the first USED stored instances (QUIB_HOME;
//                                  all of them when not given); prints their ids
//   reload_driver reload RUNS      start a host over the placements, let the
//                                  first timelines come in, then time RUNS
//                                  reloadAllTimelines until every timeline is
//                                  in; one line of nanoseconds per run, then
//                                  "received", "with-status", the host's
//                                  resident memory ("rss-kb", "peak-rss-kb")
//                                  and its heap in use ("heap-kb").
//   reload_driver once             start a host, wait for the first timelines
//                                  and end: one whole run of a host process,
//                                  which leaves its memory to the OS.
//   reload_driver cpu RUNS USED    in turn RUNS times: one reloadAllTimelines,
//                                  then a plain libcurl multi loop fetching the
//                                  same status URLs (placement p asks instance
//                                  p % USED) with the same connection limits;
//                                  per run "pair HOST_US CURL_US", the process's
//                                  CPU microseconds per timeline and per request.
#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "host/placement_store.hpp"
#include "host/widget_host.hpp"
#include "platform/log.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/widgetkit/intent_configuration.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"
#include "server/orrinet_home_api.hpp"
#include "widgets/bundle.hpp"
#include "widgets/configuration/intent_handler.hpp"
#include "widgets/configuration/intents.hpp"
#include "widgets/toggle_protection/entry.hpp"

namespace {

using namespace quib;

// As `quib host` runs it: the host on the main actor, beside the fetches.
// QUIB_HOST_STRAND=background runs it on a background strand instead, to
// compare.
const bool onMainActor = [] {
  const char* where = std::getenv("QUIB_HOST_STRAND");
  return !where || std::string(where) != "background";
}();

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

int servers(int count, const std::vector<std::string>& ports) {
  std::vector<server::QUIB_Instance> list;
  for (int i = 0; i < count; ++i) {
    server::QUIB_Instance instance;
    instance.id = platform::Uuid::random();
    instance.name = "Server " + std::to_string(i);
    instance.positionOrder = i;
    instance.host = "127.0.0.1/dns";
    instance.apiPath = "/control";
    instance.port = std::stol(ports[static_cast<std::size_t>(i) % ports.size()]);
    instance.username = "admin";
    instance.password = "sandbox-demo";
    list.push_back(std::move(instance));
  }
  const auto json = server::encodeInstanceList(list);
  server::appGroupSuiteOrStandard()->set(
      server::InstanceStorage::kStorageKey,
      platform::plist::Value(platform::plist::Bytes(json.begin(), json.end())));
  return server::InstanceStorage().instances().size() == list.size() ? 0 : 1;
}

int place(int count, std::size_t used) {
  const auto instances = server::InstanceStorage().instances();
  if (instances.empty()) {
    std::cerr << "no instances stored\n";
    return 1;
  }
  used = used == 0 ? instances.size() : std::min(used, instances.size());
  const auto set = widgetSet();
  host::PlacementStore store;
  for (int i = 0; i < count; ++i) {
    const auto& instance = instances[static_cast<std::size_t>(i) % used];
    widgets::configuration::ToggleProtectionWidgetIntent intent;
    intent.setInstance(widgets::configuration::WidgetInstance::naming(instance));
    std::cout << store
                     .add(set, "ToggleProtectionWidget",
                          platform::view::WidgetFamily::accessoryRectangular, intent)
                     .id
              << "\n";
  }
  return 0;
}

// CPU time of the whole process (every thread) so far.
std::chrono::microseconds cpuTime() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto us = [](const timeval& t) {
    return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
  };
  return us(usage.ru_utime) + us(usage.ru_stime);
}

// libcurl's multi interface used directly: the same URLs, the same limits as
// the host's session (50 transfers at once, 6 to one server), connections kept
// between runs, each answer read into memory.
class PlainCurlLoop {
 public:
  struct Fetch {
    std::string url;
    std::string userPassword;
  };
  explicit PlainCurlLoop(std::vector<Fetch> fetches)
      : fetches_(std::move(fetches)), multi_(curl_multi_init()) {
    curl_multi_setopt(multi_, CURLMOPT_MAX_TOTAL_CONNECTIONS, 50L);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
  }
  ~PlainCurlLoop() { curl_multi_cleanup(multi_); }
  PlainCurlLoop(const PlainCurlLoop&) = delete;
  PlainCurlLoop& operator=(const PlainCurlLoop&) = delete;

  // Fetches every URL once; how many answered 200.
  std::size_t run() {
    std::vector<std::string> bodies(fetches_.size());
    for (std::size_t i = 0; i < fetches_.size(); ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, fetches_[i].url.c_str());
      curl_easy_setopt(easy, CURLOPT_USERPWD, fetches_[i].userPassword.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &PlainCurlLoop::write);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies[i]);
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_multi_add_handle(multi_, easy);
    }
    std::size_t ok = 0;
    int running = 1;
    while (running > 0) {
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        long status = 0;
        curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
        if (message->data.result == CURLE_OK && status == 200) ++ok;
        curl_multi_remove_handle(multi_, message->easy_handle);
        curl_easy_cleanup(message->easy_handle);
      }
      if (running > 0) curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    return ok;
  }

 private:
  static std::size_t write(char* data, std::size_t size, std::size_t count, void* body) {
    static_cast<std::string*>(body)->append(data, size * count);
    return size * count;
  }
  std::vector<Fetch> fetches_;
  CURLM* multi_;
};

// The status URL each placement's timeline fetches.
std::vector<PlainCurlLoop::Fetch> statusFetches(std::size_t placements, std::size_t used) {
  const auto instances = server::InstanceStorage().instances();
  std::vector<PlainCurlLoop::Fetch> fetches;
  if (instances.empty()) return fetches;
  used = std::min(std::max<std::size_t>(used, 1), instances.size());
  for (std::size_t p = 0; p < placements; ++p) {
    const auto& instance = instances[p % used];
    fetches.push_back(
        {instance.apiBaseURL() + "status", instance.username + ":" + instance.password});
  }
  return fetches;
}

// How a one-shot host run ends once its work is done (the host stopped, the
// main actor ended): what is left is memory and sockets, which the OS takes
// back at once. Freeing 1,000 placements and their timelines one by one,
// closing each connection and the libraries' teardown at exit cost such a run
// about 10 ms of CPU that curl's run does not spend. Nothing is left unwritten:
// the host writes nothing here, every suite write was committed as it was
// made, and the output is flushed first.
[[noreturn]] void endProcess(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::_Exit(status);
}

int once() {
  // As `quib host` starts.
  const auto serverAccessAhead = server::readyServerAccessAhead(server::ReadAhead::serverListToo);
  std::thread mainActor([] { platform::runtime::runMain(); });
  int status = 0;
  host::HostOptions options;
  options.placementPollInterval = std::chrono::milliseconds(0);
  options.onMainActor = onMainActor;
  // Left to the OS at the end, see endProcess().
  auto* host = new host::WidgetHost(widgetSet(), host::PlacementStore(), options);
  host->start();
  if (!host->waitUntilIdle(std::chrono::minutes(2))) {
    std::cerr << "the first timelines did not come in\n";
    status = 1;
  }
  host->stop();
  platform::runtime::stopMain();
  mainActor.join();
  endProcess(status);
}

int cpu(int runs, std::size_t used) {
  std::thread mainActor([] { platform::runtime::runMain(); });
  host::HostOptions options;
  options.minReloadInterval = 3600;
  options.placementPollInterval = std::chrono::milliseconds(0);
  options.onMainActor = onMainActor;
  int status = 0;
  {
    host::WidgetHost host(widgetSet(), host::PlacementStore(), options);
    host.start();
    const std::size_t placements = host.snapshot().size();
    PlainCurlLoop plain(statusFetches(placements, used));
    if (!host.waitUntilIdle(std::chrono::minutes(2))) status = 1;
    if (plain.run() != placements) {  // warms its connections as the first load warmed the host's
      std::cerr << "the plain loop did not fetch every status\n";
      status = 1;
    }
    for (int i = 0; status == 0 && i < runs; ++i) {
      const auto hostStart = cpuTime();
      host.reloadAllTimelines();
      if (!host.waitUntilIdle(std::chrono::minutes(2))) {
        std::cerr << "a reload did not finish\n";
        status = 1;
        break;
      }
      const auto hostCpu = cpuTime() - hostStart;
      const auto plainStart = cpuTime();
      const auto fetched = plain.run();
      const auto plainCpu = cpuTime() - plainStart;
      if (fetched != placements) {
        std::cerr << "the plain loop fetched " << fetched << " of " << placements << "\n";
        status = 1;
        break;
      }
      const auto n = static_cast<double>(placements);
      std::cout << "pair " << static_cast<double>(hostCpu.count()) / n << " "
                << static_cast<double>(plainCpu.count()) / n << "\n";
    }
    host.stop();
  }
  platform::runtime::stopMain();
  mainActor.join();
  return status;
}

int reload(int runs) {
  std::thread mainActor([] { platform::runtime::runMain(); });
  host::HostOptions options;
  options.minReloadInterval = 3600;  // only the reloads we ask for
  options.placementPollInterval = std::chrono::milliseconds(0);
  options.onMainActor = onMainActor;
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
      // As the desktop side reads it: the typed entry, so that no JSON is
      // built which a real host without a page would not build.
      const auto* entry =
          p.timeline->entries.empty()
              ? nullptr
              : platform::widgetkit::typedEntry<widgets::toggle_protection::ToggleProtectionEntry>(
                    p.timeline->entries[0]);
      if (entry && entry->status) ++withStatus;
    }
    std::cout << "received " << received << "\nwith-status " << withStatus << "\n";
    // Heap in use (every arena, mapped chunks included), for the cost per
    // placement against a run over no placements.
    const auto heap = mallinfo2();
    std::cout << "rss-kb " << statusField("VmRSS") << "\npeak-rss-kb " << statusField("VmHWM")
              << "\nheap-kb " << (heap.uordblks + heap.hblkhd) / 1024 << "\n";
    // Under a heap profiler: end here, so that what the host holds shows as
    // the memory still in use at exit.
    if (std::getenv("RELOAD_DRIVER_EXIT_AFTER_MEASURE")) {
      std::cout << std::flush;
      std::_Exit(status);
    }
    host.stop();
  }
  platform::runtime::stopMain();
  mainActor.join();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: reload_driver servers COUNT PORT... | place COUNT [USED] | reload RUNS | once | cpu "
      "RUNS USED\n";
  if (argc < 2) {
    std::cerr << kUsage;
    return 2;
  }
  // The widgets' debug lines would mix with the figures.
  platform::log::discardAll();
  const std::string mode = argv[1];
  const auto number = [&](int i) -> long { return i < argc ? std::stol(argv[i]) : 0; };
  if (mode == "servers" && argc >= 4) {
    return servers(static_cast<int>(number(2)), std::vector<std::string>(argv + 3, argv + argc));
  }
  if (mode == "place" && (argc == 3 || argc == 4)) {
    return place(static_cast<int>(number(2)), static_cast<std::size_t>(number(3)));
  }
  if (mode == "reload" && argc == 3) return reload(static_cast<int>(number(2)));
  if (mode == "once" && argc == 2) return once();
  if (mode == "cpu" && argc == 4) {
    return cpu(static_cast<int>(number(2)), static_cast<std::size_t>(number(3)));
  }
  std::cerr << kUsage;
  return 2;
}
