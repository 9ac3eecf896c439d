#pragma once

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/date.hpp"
#include "platform/runtime/runtime.hpp"
#include "platform/runtime/tasks.hpp"
#include "platform/widgetkit/timeline.hpp"
#include "sandbox.hpp"
#include "stored_instances.hpp"
#include "support/temp_home.hpp"

namespace quib::testing {

// Runs the main actor on a thread of its own for the whole test program, as
// the host does: providers fetch on it and complete from it.
class MainActorEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    thread_ = std::thread([] { platform::runtime::runMain(); });
    std::promise<void> up;
    platform::runtime::postToMain([&] { up.set_value(); });
    up.get_future().wait();
  }
  void TearDown() override {
    platform::runtime::stopMain();
    thread_.join();
  }

 private:
  std::thread thread_;
};

// Collects what a provider hands its completion, where it was called from,
// and how often.
template <class T>
class Completions {
 public:
  std::function<void(T)> completion() {
    return [this](T value) {
      std::lock_guard lock(mutex_);
      values_.push_back(std::move(value));
      onMainActor_.push_back(platform::runtime::isOnMainActor());
      changed_.notify_all();
    };
  }

  // The one result. Waits for it, then lets the main actor finish what it was
  // doing, so a second call would have been seen.
  T single() {
    {
      std::unique_lock lock(mutex_);
      if (!changed_.wait_for(lock, std::chrono::seconds(30), [&] { return !values_.empty(); })) {
        ADD_FAILURE() << "the completion was never called";
        return T{};
      }
    }
    platform::runtime::runBlocking(drained());
    std::lock_guard lock(mutex_);
    EXPECT_EQ(values_.size(), 1u) << "the completion must be called exactly once";
    return values_.front();
  }

  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return values_.size();
  }
  bool calledOnMainActor() const {
    std::lock_guard lock(mutex_);
    return !onMainActor_.empty() && onMainActor_.front();
  }

 private:
  static platform::runtime::Awaitable<void> drained() { co_return; }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
  std::vector<bool> onMainActor_;
};

// The one timeline, and the one snapshot, a provider delivers for a configuration.
template <class Provider>
platform::widgetkit::Timeline<typename Provider::Entry> timelineOf(
    Provider& provider, const typename Provider::IntentType& configuration) {
  Completions<platform::widgetkit::Timeline<typename Provider::Entry>> done;
  provider.getTimeline(configuration, {}, done.completion());
  return done.single();
}
template <class Provider>
typename Provider::Entry snapshotOf(Provider& provider,
                                    const typename Provider::IntentType& configuration) {
  Completions<typename Provider::Entry> done;
  provider.getSnapshot(configuration, {}, done.completion());
  return done.single();
}

inline const std::string kFirstId = "A1A1A1A1-0000-4000-8000-000000000001";
inline const std::string kSecondId = "B2B2B2B2-0000-4000-8000-00000000000B";

// One sandbox for the program, reset before each test; a private home with
// the instance store, and the clock pinned.
class ProviderTest : public ::testing::Test {
 protected:
  static constexpr double kNowSeconds = 790000000;

  static void SetUpTestSuite() {
    if (!sandbox_) sandbox_ = new Sandbox();
    ASSERT_FALSE(sandbox_->baseUrl().empty()) << "quib-sandbox did not start";
  }

  void SetUp() override { sandbox_->reset(); }

  static Sandbox& sandbox() { return *sandbox_; }

  // The sandbox as a stored instance.
  static server::QUIB_Instance sandboxInstance(const std::string& id, std::string name,
                                               std::int64_t position,
                                               std::optional<std::string> icon = std::nullopt) {
    server::QUIB_Instance instance = sandbox().instance();
    instance.id = *platform::Uuid::parse(id);
    instance.name = std::move(name);
    instance.positionOrder = position;
    instance.icon = std::move(icon);
    return instance;
  }

  // "First" (icon "server.rack") and "Second" (no icon), both on the sandbox.
  void storeTwoSandboxInstances() {
    storeInstances({sandboxInstance(kSecondId, "Second", 2),
                    sandboxInstance(kFirstId, "First", 1, "server.rack")});
  }

  std::size_t requestsTo(const std::string& path) { return sandbox().requests(path).size(); }

  // The next `count` answers to `path` fail with status 500.
  void failNext(const std::string& path, int count = 1) {
    sandbox().addFault({{"path", path}, {"status", 500}, {"body", "boom"}, {"count", count}});
  }

  TempHome home;
  platform::ScopedClock clock{platform::Date{kNowSeconds}};
  const platform::Date now{kNowSeconds};

 private:
  // Lives to the end of the program; the process is stopped by its destructor
  // through the environment below.
  static inline Sandbox* sandbox_ = nullptr;

 public:
  static void stopSandbox() {
    delete sandbox_;
    sandbox_ = nullptr;
  }
};

class SandboxEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { ProviderTest::stopSandbox(); }
};

}  // namespace quib::testing
