// Latencies of settings change notices and of synchronisation, 200 samples
// each, printed as median and 99th percentile:
//   1. a write in another process to the observer's callback here;
//   2. a write on one data home to the pulled value on another, through a
//      folder store and through Redis (a redis-server of its own, on a Unix
//      socket).
//
//   settings_latency            runs all three
//   settings_latency writer HOME COUNT    (the second process of the first)
//
// Each written value is the CLOCK_MONOTONIC time of the write in nanoseconds,
// a clock all processes share, so the receiver subtracts it from its own now.
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/cloud/folder_store.hpp"
#include "platform/cloud/redis_store.hpp"
#include "platform/paths.hpp"
#include "settings/defaults.hpp"
#include "settings/icloud.hpp"
#include "support/main_actor.hpp"
#include "settings/redis_server.hpp"

namespace {

constexpr int kSamples = 200;
using namespace std::chrono_literals;

std::int64_t monotonicNs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Collects latencies from a key's notices.
class Latencies {
 public:
  void add(std::int64_t sentNs) {
    std::lock_guard lock(mutex_);
    samples_.push_back(static_cast<double>(monotonicNs() - sentNs) / 1e6);
    changed_.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return samples_.size() >= count; });
  }
  void print(const char* what) {
    std::lock_guard lock(mutex_);
    auto sorted = samples_;
    std::sort(sorted.begin(), sorted.end());
    if (sorted.empty()) {
      std::printf("%-40s no samples\n", what);
      return;
    }
    const auto at = [&](double q) {
      return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
    };
    std::printf("%-40s n=%zu  median %.2f ms  p99 %.2f ms\n", what, sorted.size(), at(0.5),
                at(0.99));
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<double> samples_;
};

int writer(const std::string& home, int count) {
  quib::platform::setHomeOverride(home);
  auto suite = quib::platform::Suite::open("bench");
  for (int i = 0; i < count; ++i) {
    suite->set("stamp", quib::platform::plist::Value(monotonicNs()));
    std::this_thread::sleep_for(20ms);  // paces the writes; not part of a sample
  }
  return 0;
}

void crossProcess(const std::filesystem::path& root, const char* self) {
  const auto home = root / "observer";
  quib::platform::setHomeOverride(home);
  auto suite = quib::platform::Suite::open("bench");
  Defaults::Key<std::int64_t> stamp{"stamp", 0, suite};
  Latencies latencies;
  auto observation = Defaults::observe<std::int64_t>(
      stamp, {}, [&](const Defaults::KeyChange<std::int64_t>& c) { latencies.add(c.newValue); });
  std::string program = self, mode = "writer", homeText = home.string(),
              count = std::to_string(kSamples);
  char* argv[] = {program.data(), mode.data(), homeText.data(), count.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return;
  ::waitpid(pid, nullptr, 0);
  // Writes that land within one check are announced once (the entry's last
  // value), so a few samples may be fewer than the writes.
  latencies.waitFor(kSamples, 2s);
  latencies.print("write in another process -> observer");
}

void throughStore(const std::filesystem::path& root, const char* what,
                  const std::function<std::shared_ptr<Defaults::DefaultsKeyValueStore>()>& make) {
  quib::platform::setHomeOverride(root / what / "a");
  auto suiteA = quib::platform::Suite::open("group");
  quib::platform::setHomeOverride(root / what / "b");
  auto suiteB = quib::platform::Suite::open("group");
  Defaults::Key<std::int64_t> a{"stamp", 0, suiteA};
  Defaults::Key<std::int64_t> b{"stamp", 0, suiteB};
  auto storeA = make();
  auto storeB = make();
  storeA->waitUntilReady(10s);
  storeB->waitUntilReady(10s);
  auto syncA = Defaults::iCloudSynchronizer::make(storeA);
  auto syncB = Defaults::iCloudSynchronizer::make(storeB);
  syncA->add({a.cloudKey()});
  syncB->add({b.cloudKey()});
  Latencies latencies;
  auto observation = Defaults::observe<std::int64_t>(
      b, {}, [&](const Defaults::KeyChange<std::int64_t>& c) { latencies.add(c.newValue); });
  for (int i = 0; i < kSamples; ++i) {
    Defaults::set(a, monotonicNs());
    std::this_thread::sleep_for(20ms);
  }
  latencies.waitFor(kSamples);
  latencies.print((std::string("data home -> data home, ") + what).c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "writer") return writer(argv[2], std::atoi(argv[3]));
  std::string pattern = (std::filesystem::temp_directory_path() / "quib-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  const std::filesystem::path root = pattern;
  {
    quib::testing::MainActor main;
    crossProcess(root, argv[0]);
    throughStore(root, "folder", [&] {
      return std::make_shared<quib::platform::cloud::FolderStore>(root / "folder-store");
    });
    {
      quib::testing::RedisServer server(root / "redis", "bench-password");
      std::ofstream(root / "password") << "bench-password\n";
      std::filesystem::permissions(root / "password", std::filesystem::perms::owner_read |
                                                          std::filesystem::perms::owner_write);
      throughStore(root, "redis", [&] {
        return quib::platform::cloud::RedisStore::open(server.url(), (root / "password").string());
      });
    }
  }
  std::filesystem::remove_all(root);
  return 0;
}
