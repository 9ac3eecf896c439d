#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "host/placement_store.hpp"
#include "host/test_widget.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "support/run_process.hpp"
#include "support/temp_home.hpp"

namespace quib::host {
namespace {

using namespace std::chrono_literals;

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
  return n;
}

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PlacementStore().add(
        WidgetSet::from(testing::TestBundle(std::make_shared<testing::Script>()), nullptr),
        "TestWidget", platform::view::WidgetFamily::accessoryInline, testing::TestIntent());
  }

  // Starts the host for `seconds` and waits until it listens.
  void startHost(double seconds) {
    hostThread = std::thread([this, seconds] {
      result = quib::testing::runProcess({QUIB_TEST_WIDGET_HOST, std::to_string(seconds)},
                                         {{"QUIB_HOME", home.path().string()}});
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(platform::widgetkit::hostSocketPath()) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(std::filesystem::exists(platform::widgetkit::hostSocketPath()));
  }
  void TearDown() override {
    if (hostThread.joinable()) hostThread.join();
  }

  quib::testing::TempHome home;
  std::thread hostThread;
  quib::testing::ProcessResult result;
};

TEST_F(HostProcessTest, ReloadAllTimelinesReachesTheRunningHost) {
  startHost(2.5);
  // This test process is the "other process", as the CLI running an action is.
  platform::widgetkit::WidgetCenter::shared().reloadAllTimelines();
  platform::widgetkit::WidgetCenter::shared().reloadAllTimelines(
      platform::Clock::now().addingSeconds(0.5));
  hostThread.join();
  ASSERT_EQ(result.exitCode, 0) << result.err;
  // Once at start, once at once, once half a second later.
  EXPECT_EQ(count(result.out, "TestProvider | getTimeline"), 3) << result.out;
  EXPECT_FALSE(std::filesystem::exists(platform::widgetkit::hostSocketPath()));
}

TEST_F(HostProcessTest, OneHostPerHome) {
  startHost(2);
  const auto second = quib::testing::runProcess({QUIB_TEST_WIDGET_HOST, "0.5"},
                                                {{"QUIB_HOME", home.path().string()}});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find("a widget host is already running"), std::string::npos) << second.err;
  hostThread.join();
  EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST_F(HostProcessTest, WithoutAHostAReloadDoesNothing) {
  EXPECT_FALSE(platform::widgetkit::sendReloadRequest(std::nullopt));
  platform::widgetkit::WidgetCenter::shared().reloadAllTimelines();
  EXPECT_FALSE(std::filesystem::exists(platform::widgetkit::hostSocketPath()));
}

}  // namespace
}  // namespace quib::host
