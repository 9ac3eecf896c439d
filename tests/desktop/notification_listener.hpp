/*
 * Test doubles for desktop notifications. PrivateBus starts a separate dbus-daemon and reads its
 * address and pid. RecordingService connects to that address on its own thread, claims the
 * org.freedesktop.Notifications name and records each Notify call. ScopedEnv points an environment
 * variable at the private bus for one scope. Build the bus first, then the service with its
 * address; read calls() or block in waitForCalls().
 */
#pragma once

// A private session bus and a notification service that records what it is
// asked to show: for tests of desktop notifications.
#include <signal.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quib::testing {

// A session bus of the test's own: dbus-daemon, stopped by the test.
class PrivateBus {
 public:
  // The first line printed is taken as the address and the second as the pid. If popen or a read
  // fails, address_ stays empty, which tests check, and pid_ stays 0, so the destructor signals
  // nothing.
  PrivateBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    // strcspn stops at the newline, so the address is kept without it.
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line, std::strcspn(line, "\n"));
    if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
    ::pclose(out);
  }
  ~PrivateBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = 0;
};

// A notification service that records each Notify call: owns the service's
// name on the bus and answers from a thread of its own.
class RecordingService {
 public:
  struct Call {
    std::string app, summary, body;
  };

  // Blocks until run() reports whether connecting, exporting and claiming the name all succeeded,
  // so ok() is final once the constructor returns.
  explicit RecordingService(const std::string& address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    ok_ = started.get();
  }
  // Setting stop_ ends run()'s loop within one wait of at most 50 ms, after which the thread can
  // be joined.
  ~RecordingService() {
    stop_ = true;
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::vector<Call> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Until `count` calls have come; false if `timeout` passes first.
  bool waitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return calls_.size() >= count; });
  }

 private:
  // Reads app, replaces id, icon, summary and body, then skips actions, hints and timeout. A
  // negative return from either read is passed back as the method's error. The reply id is the
  // call count so far, so the first call gets 1.
  static int onNotify(sd_bus_message* m, void* self, sd_bus_error*) {
    const char *app, *icon, *summary, *body;
    std::uint32_t replaces;
    int rc = sd_bus_message_read(m, "susss", &app, &replaces, &icon, &summary, &body);
    if (rc < 0) return rc;
    rc = sd_bus_message_skip(m, "asa{sv}i");
    if (rc < 0) return rc;
    auto* service = static_cast<RecordingService*>(self);
    std::lock_guard lock(service->mutex_);
    service->calls_.push_back({app, summary, body});
    service->arrived_.notify_all();
    return sd_bus_reply_method_return(m, "u", static_cast<std::uint32_t>(service->calls_.size()));
  }

  // The setup chain stops at the first failing step, and the constructor is released with that
  // result before the loop starts. When nothing is pending, sd_bus_wait sleeps at most 50'000
  // microseconds, so stop_ is polled about every 50 ms.
  void run(const std::string& address, std::promise<bool>& ready) {
    static const sd_bus_vtable vtable[] = {
        SD_BUS_VTABLE_START(0),
        SD_BUS_METHOD("Notify", "susssasa{sv}i", "u", onNotify, SD_BUS_VTABLE_UNPRIVILEGED),
        SD_BUS_VTABLE_END};
    sd_bus* bus = nullptr;
    sd_bus_slot* slot = nullptr;
    const bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
                    sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0 &&
                    sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/Notifications",
                                             "org.freedesktop.Notifications", vtable, this) >= 0 &&
                    sd_bus_request_name(bus, "org.freedesktop.Notifications", 0) >= 0;
    ready.set_value(ok);
    while (ok && !stop_) {
      const int rc = sd_bus_process(bus, nullptr);
      if (rc < 0) break;
      if (rc == 0) sd_bus_wait(bus, 50'000);
    }
    sd_bus_slot_unref(slot);
    if (bus) sd_bus_flush_close_unref(bus);
  }

  std::thread thread_;
  // Atomic because the destructor writes it on the test's thread while run() reads it on the
  // service thread.
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  // Guards calls_; onNotify signals arrived_ while holding it, so waitForCalls sees each push.
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::condition_variable arrived_;
};

class ScopedEnv {
 public:
  // Keeps the old value, or the fact that there was none, so the destructor can restore it or
  // unset the variable. Only the name pointer is kept, so the name must outlive the object.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace quib::testing
