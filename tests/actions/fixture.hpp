/*
 * Provides a googletest base that starts two sandbox servers once per suite and, before each test,
 * resets them, gives a fresh temporary home, pins the clock to kNow, captures log lines and routes
 * widget reloads into a list instead of sending them. A test calls store() to write the instance
 * list that the actions read, runs an action, and then inspects the bodies each sandbox received,
 * the filtered debug lines and reloads(). nextRound() resets the same state between rounds inside
 * one test. TearDown unhooks the reload handler and fails the test if any captured line contains
 * the sandbox password.
 */
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/date.hpp"
#include "platform/log.hpp"
#include "platform/widgetkit/widget_center.hpp"
#include "sandbox.hpp"
#include "server/app_group.hpp"
#include "server/instance.hpp"
#include "server/instance_keys.hpp"
#include "server/instance_storage.hpp"
#include "support/temp_home.hpp"

namespace quib::testing {

// Two sandbox servers for the whole suite; per test a fresh data folder, a
// pinned clock, the widget reloads caught instead of sent, and the debug
// lines captured.
class ActionsTest : public ::testing::Test {
 public:
  // A fixed instant; SetUp pins the clock to it, so tests can compute expected reload dates
  // exactly as kNow plus a number of seconds.
  static inline const platform::Date kNow = *platform::Date::parseIso8601("2026-12-13T10:00:00Z");

 protected:
  // Created once and shared by every test of the suite; SetUp resets them so no recorded requests
  // carry over from one test to the next.
  static void SetUpTestSuite() {
    first_ = new Sandbox();
    second_ = new Sandbox();
  }
  static void TearDownTestSuite() {
    delete first_;
    delete second_;
    first_ = second_ = nullptr;
  }

  void SetUp() override {
    // An ASSERT in SetUp stops the test before its body runs when a sandbox reports no base URL.
    ASSERT_FALSE(first_->baseUrl().empty()) << "quib-sandbox did not start";
    ASSERT_FALSE(second_->baseUrl().empty()) << "quib-sandbox did not start";
    first_->reset();
    second_->reset();
    home_ = std::make_unique<TempHome>();
    clock_ = std::make_unique<platform::ScopedClock>(kNow);
    lines_ = std::make_unique<platform::log::CapturedLines>();
    // The handler appends under mutex_ because reloads() reads the same vector.
    platform::widgetkit::WidgetCenter::shared().setLocalHandler(
        [this](std::optional<platform::Date> at) {
          std::lock_guard lock(mutex_);
          reloads_.push_back(at);
        });
  }

  // Another round inside one test: the servers and the records start afresh.
  void nextRound() {
    first_->reset();
    second_->reset();
    // Clearing the captured lines makes debugLines count only what this round logged.
    lines_->clear();
    std::lock_guard lock(mutex_);
    reloads_.clear();
  }

  void TearDown() override {
    // The handler captures this, so it is removed before the fixture goes away.
    platform::widgetkit::WidgetCenter::shared().setLocalHandler(nullptr);
    for (const auto& line : lines_->lines()) {
      EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr(Sandbox::kPassword)));
    }
  }

  // An instance of a sandbox with its own id, name and position.
  static server::QUIB_Instance instanceOf(const Sandbox& sandbox, const std::string& uuid,
                                          const std::string& name, std::int64_t position = 0) {
    // Takes the sandbox's connection details and replaces id, name and position; the uuid text
    // must parse, since the parse result is dereferenced.
    auto instance = sandbox.instance();
    instance.id = *platform::Uuid::parse(uuid);
    instance.name = name;
    instance.positionOrder = position;
    return instance;
  }
  // Positions 0 and 1 make written order and position order agree for {first(), second()}.
  server::QUIB_Instance first() const { return instanceOf(*first_, kFirstId, "First", 0); }
  server::QUIB_Instance second() const { return instanceOf(*second_, kSecondId, "Second", 1); }
  // A server nobody answers for: a loopback port that was free a moment ago.
  static server::QUIB_Instance unreachable() {
    // Copies the first sandbox's settings but points at a loopback port that has just been closed.
    auto instance = instanceOf(*first_, kUnreachableId, "Gone", 2);
    instance.host = "127.0.0.1";
    instance.port = freePort();
    return instance;
  }

  // What the containing application writes: the list for the instance store,
  // and the mirror in exactly this order.
  static void store(const std::vector<server::QUIB_Instance>& list) {
    // The list is written both as JSON bytes under the instance store key and into the Defaults
    // mirror in the same order, so both readers see the same instances; an empty vector stores an
    // empty list.
    const std::string json = server::encodeInstanceList(list);
    server::appGroupSuiteOrStandard()->set(
        server::InstanceStorage::kStorageKey,
        platform::plist::Value(platform::plist::Bytes(json.begin(), json.end())));
    Defaults::set(Defaults::Keys::instances(), list);
  }

  const std::filesystem::path& home() const { return home_->path(); }

  std::vector<std::optional<platform::Date>> reloads() {
    // Returns a copy taken under the lock, not a reference to the shared vector.
    std::lock_guard lock(mutex_);
    return reloads_;
  }

  // The bodies a sandbox received for an API path, oldest first.
  static std::vector<std::string> bodies(Sandbox& sandbox, const std::string& path) {
    std::vector<std::string> out;
    for (const auto& request : sandbox.requests(path)) {
      // at() throws if a recorded request has no body.
      out.emplace_back(request.at("body").as_string());
    }
    return out;
  }

  static std::vector<std::string> lines(const std::string& containing,
                                        const std::vector<std::string>& all) {
    // Keeps the lines that contain the text, in their original order.
    std::vector<std::string> out;
    for (const auto& line : all)
      if (line.find(containing) != std::string::npos) out.push_back(line);
    return out;
  }
  std::vector<std::string> debugLines(const std::string& containing) const {
    return lines(containing, lines_->lines());
  }

  // Valid UUID text, used both to set instance ids and as the expected entity ids.
  static constexpr const char* kFirstId = "6F1A0C9E-0000-4000-8000-000000000001";
  static constexpr const char* kSecondId = "6F1A0C9E-0000-4000-8000-000000000002";
  static constexpr const char* kUnreachableId = "6F1A0C9E-0000-4000-8000-000000000003";

  static inline Sandbox* first_ = nullptr;
  static inline Sandbox* second_ = nullptr;

 private:
  // Binds to port 0 on loopback so the system picks a free port, reads that port back with
  // getsockname, then closes the socket so nothing listens there.
  static int freePort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    // ntohs converts the port from network byte order.
    return ntohs(addr.sin_port);
  }

  std::unique_ptr<TempHome> home_;
  std::unique_ptr<platform::ScopedClock> clock_;
  std::unique_ptr<platform::log::CapturedLines> lines_;
  std::mutex mutex_;
  std::vector<std::optional<platform::Date>> reloads_;
};

}  // namespace quib::testing
