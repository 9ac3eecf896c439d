/*
 * Measures how long InstanceStorage takes to hand back the stored instance list. A fixture writes
 * an encoded list of fully filled instances into the app-group suite of a temporary home, and each
 * benchmark then reads that list in a timed loop. Unchanged bytes are read both as copies and as
 * shared results. A third benchmark alternates between two homes, so every read sees different
 * bytes. During each benchmark, logging goes to an empty sink, and it is set back to a null sink
 * afterwards.
 */
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "server/app_group.hpp"
#include "server/instance_storage.hpp"

namespace {

using quib::server::QUIB_Instance;

// A suite in a throw-away home holding `count` instances with every field set.
class StoreFixture {
 public:
  // mkdtemp replaces the XXXXXX in place, which is why the pattern is a mutable string. The home
  // override then points at the new directory, so the suite written below lives there. If the
  // directory cannot be made, the program aborts.
  explicit StoreFixture(int count) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quib-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    home_ = pattern;
    quib::platform::setHomeOverride(home_);
    std::vector<QUIB_Instance> list;
    for (int i = 0; i < count; ++i) {
      QUIB_Instance instance;
      instance.id = quib::platform::Uuid::random();
      instance.name = "Server " + std::to_string(i);
      instance.icon = "server.rack";
      // Position order counts down. With count 20, the first instance gets 20 and the last gets 1,
      // so the stored order and the position order differ.
      instance.positionOrder = count - i;
      instance.host = "192.168.1." + std::to_string(i) + "/dns";
      instance.apiPath = "/control";
      instance.port = 3000;
      instance.username = "admin";
      instance.password = "password";
      instance.headers = std::map<std::string, std::string>{{"X-Client", "quib"}};
      list.push_back(instance);
    }
    // The list is stored as encoded bytes under the storage's own key, which is the form
    // InstanceStorage reads back.
    const auto json = quib::server::encodeInstanceList(list);
    quib::server::appGroupSuiteOrStandard()->set(
        quib::server::InstanceStorage::kStorageKey,
        quib::platform::plist::Value(quib::platform::plist::Bytes(json.begin(), json.end())));
  }
  // Removes the whole temporary home, including the suite written into it.
  ~StoreFixture() { std::filesystem::remove_all(home_); }

 private:
  std::filesystem::path home_;
};

void BM_InstanceStorageInstances(benchmark::State& state) {
  // range(0) is the instance count passed through Arg, which is 20 here.
  StoreFixture fixture(static_cast<int>(state.range(0)));
  // The empty sink keeps any log output from the storage out of the timed loop.
  quib::platform::log::setSink([](std::string_view) {});
  quib::server::InstanceStorage storage;
  storage.instances();  // the first read writes the mirror; later reads only compare
  for (auto _ : state) {
    auto list = storage.instances();
    benchmark::DoNotOptimize(list);
  }
  quib::platform::log::setSink(nullptr);
}
BENCHMARK(BM_InstanceStorageInstances)->Arg(20)->Unit(benchmark::kMicrosecond);

// The same read as the widgets make it: the decoded list shared, not copied.
void BM_InstanceStorageSharedInstances(benchmark::State& state) {
  StoreFixture fixture(static_cast<int>(state.range(0)));
  quib::platform::log::setSink([](std::string_view) {});
  quib::server::InstanceStorage storage;
  // This warm-up read happens before timing, as in the copying benchmark.
  storage.sharedInstances();
  for (auto _ : state) {
    auto list = storage.sharedInstances();
    benchmark::DoNotOptimize(list);
  }
  quib::platform::log::setSink(nullptr);
}
BENCHMARK(BM_InstanceStorageSharedInstances)->Arg(20)->Unit(benchmark::kMicrosecond);

// Every read finds other bytes than the last one (two homes with different
// lists, read in turn), so nothing decoded before can be reused.
void BM_InstanceStorageInstancesChanged(benchmark::State& state) {
  // Each fixture sets the home override to its own directory. Reading quibHome right after each
  // construction therefore captures that fixture's home.
  StoreFixture first(static_cast<int>(state.range(0)));
  const auto firstHome = quib::platform::quibHome();
  StoreFixture second(static_cast<int>(state.range(0)));
  const auto secondHome = quib::platform::quibHome();
  quib::platform::log::setSink([](std::string_view) {});
  quib::server::InstanceStorage storage;
  bool useFirst = true;
  for (auto _ : state) {
    // The override changes before every read. Consecutive reads come from different homes whose
    // lists hold different random ids.
    quib::platform::setHomeOverride(useFirst ? firstHome : secondHome);
    useFirst = !useFirst;
    auto list = storage.instances();
    benchmark::DoNotOptimize(list);
  }
  quib::platform::log::setSink(nullptr);
}
BENCHMARK(BM_InstanceStorageInstancesChanged)->Arg(20)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
