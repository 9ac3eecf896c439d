#include "desktop/notifier.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <thread>

#include "desktop/notices.hpp"
#include "desktop/notification_listener.hpp"
#include "support/run_process.hpp"

namespace quib::desktop {
namespace {

using quib::testing::PrivateBus;
using quib::testing::RecordingService;
using quib::testing::ScopedEnv;

struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::function<void(const std::string&)> sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
};

HostState one(Protection p) {
  return {{{"id", "Home <b>&</b>", p, {}, {}, {}}}};
}

TEST(DesktopNotifierTest, OneNotificationPerChangeOfState) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  RecordingService service(bus.address());
  ASSERT_TRUE(service.ok());
  Log log;
  {
    DesktopNotifier notifier(log.sink());
    // Reloads repeat each state; only the changes are notices.
    using P = Protection;
    HostState shown;
    for (const auto p : {P::enabled, P::paused, P::paused, P::enabled, P::enabled, P::unreachable,
                         P::unreachable, P::enabled}) {
      const auto next = one(p);
      for (auto& notice : noticesBetween(shown, next)) notifier.notify(std::move(notice));
      shown = next;
    }
  }  // sends what is queued before it goes
  const auto calls = service.calls();
  ASSERT_EQ(calls.size(), 3u) << (log.lines.empty() ? "" : log.lines[0]);
  EXPECT_EQ(calls[0].app, "quib");
  EXPECT_EQ(calls[0].summary, "Home <b>&</b>: protection is back on");
  EXPECT_EQ(calls[1].summary, "Home <b>&</b> is unreachable");
  EXPECT_EQ(calls[2].summary, "Home <b>&</b> is reachable again");
  EXPECT_TRUE(log.lines.empty());
}

TEST(DesktopNotifierTest, TheBodyCannotCarryMarkupOrControls) {
  // C1 controls too (CSI written as UTF-8), and broken bytes shown as such.
  EXPECT_EQ(notificationBody("<a href=\"x\">A & B</a>\n\x1b[2J\xc2\x9b"
                             "1m\xff"),
            "&lt;a href=&quot;x&quot;&gt;A &amp; B&lt;/a&gt;[2J1m\xef\xbf\xbd");
}

// Without a bus, or without the service on it, the notices are dropped and
// the log says so once.
TEST(DesktopNotifierTest, WithoutABusOrServiceItSaysSoOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  struct Case {
    const char* what;
    std::string address;
    const char* expected;
  };
  const Case cases[] = {
      {"no bus", "unix:path=/nonexistent/quib-test-bus", "no session bus"},
      {"no service", bus.address(), "was not shown"},
  };
  for (const auto& c : cases) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
    Log log;
    {
      DesktopNotifier notifier(log.sink());
      notifier.notify({"a", "b"});
      notifier.notify({"c", "d"});
    }
    ASSERT_EQ(log.lines.size(), 1u) << c.what;
    EXPECT_NE(log.lines[0].find(c.expected), std::string::npos) << log.lines[0];
  }
}

// The bus library is loaded at the first notice, not linked: when it is
// missing or is not the bus library, notifications are off, said once, and
// nothing else breaks, though the bus and the service are there.
TEST(DesktopNotifierTest, WithoutTheBusLibraryItSaysSoOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  RecordingService service(bus.address());
  ASSERT_TRUE(service.ok());
  struct Case {
    const char* library;
    const char* expected;
  };
  const Case cases[] = {
      {"libquib-no-such-bus.so.0", "notifications are off: cannot load libquib-no-such-bus.so.0"},
      {"libc.so.6", "notifications are off: no sd_bus_open_user in the bus library"},
  };
  for (const auto& c : cases) {
    Log log;
    {
      DesktopNotifier notifier(log.sink(), "quib", c.library);
      notifier.notify({"a", "b"});
      notifier.notify({"c", "d"});
    }
    ASSERT_EQ(log.lines.size(), 1u) << c.library;
    EXPECT_EQ(log.lines[0].rfind(c.expected, 0), 0u) << log.lines[0];
  }
  EXPECT_TRUE(service.calls().empty());
}

}  // namespace
}  // namespace quib::desktop
