/*
 * Runs the widget host as a separate process over a temporary home and checks, from its exit code
 * and output, three things: reload requests sent from this process reach it over the host socket,
 * a second host for the same home is refused, and without a host a reload reports failure. Each
 * test places one inline widget in SetUp so the host has a timeline to fetch. startHost runs the
 * host on a background thread and blocks until its socket exists, and TearDown joins that thread.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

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

// Counts matches, overlapping ones included, because each search resumes one byte after the last
// match start: "aaa" holds "aa" twice.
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

  // Starts the host for `seconds` and waits until it listens: its socket is
  // moved into place once it accepts, which inotify reports.
  void startHost(double seconds) {
    // The watch is in place before the host starts, so a socket that appears before the first poll
    // is still either reported or found by the exists check.
    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, home.path().c_str(), IN_MOVED_TO | IN_CREATE), 0);
    hostThread = std::thread([this, seconds] {
      result = quib::testing::runProcess({QUIB_TEST_WIDGET_HOST, std::to_string(seconds)},
                                         {{"QUIB_HOME", home.path().string()}});
    });
    const auto socket = platform::widgetkit::hostSocketPath();
    while (!std::filesystem::exists(socket)) {
      pollfd p{watch, POLLIN, 0};
      // Ten seconds without any event ends the wait, and the assertion below then fails.
      if (::poll(&p, 1, 10'000) <= 0) break;
      alignas(inotify_event) char events[4096];
      // The events are only drained and not inspected: any change in the home leads to another
      // look for the socket.
      if (::read(watch, events, sizeof events) <= 0) break;
    }
    ::close(watch);
    ASSERT_TRUE(std::filesystem::exists(socket));
  }
  void TearDown() override {
    // A test that fails before its own join still leaves no joinable thread behind, since
    // destroying one would terminate the process.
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
  // The socket is expected to be gone once the host has exited.
  EXPECT_FALSE(std::filesystem::exists(platform::widgetkit::hostSocketPath()));
}

TEST_F(HostProcessTest, OneHostPerHome) {
  startHost(2);
  const auto second = quib::testing::runProcess({QUIB_TEST_WIDGET_HOST, "0.5"},
                                                {{"QUIB_HOME", home.path().string()}});
  // The second host exits with status 1 while the first keeps running.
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
