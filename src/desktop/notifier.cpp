#include "desktop/notifier.hpp"

#include <systemd/sd-bus.h>

#include <cstring>
#include <set>

#include "platform/loaded_library.hpp"
#include "platform/text/text.hpp"

namespace quib::desktop {

namespace {

constexpr std::uint64_t kCallTimeoutUs = 5'000'000;

// The bus library is loaded at the first notice instead of being linked:
// almost every run of quib is a short command that never notifies, and
// loading the library with its compression and crypto dependencies made each
// of them start a millisecond or more slower.
struct BusLibrary {
  decltype(&sd_bus_open_user) openUser = nullptr;
  decltype(&sd_bus_set_method_call_timeout) setMethodCallTimeout = nullptr;
  decltype(&sd_bus_call_method) callMethod = nullptr;
  decltype(&sd_bus_error_free) errorFree = nullptr;
  decltype(&sd_bus_message_unref) messageUnref = nullptr;
  decltype(&sd_bus_flush_close_unref) flushCloseUnref = nullptr;
};

bool bindBusFunctions(platform::LibrarySymbols& symbols, BusLibrary& bus) {
  return symbols.bind("sd_bus_open_user", bus.openUser) &&
         symbols.bind("sd_bus_set_method_call_timeout", bus.setMethodCallTimeout) &&
         symbols.bind("sd_bus_call_method", bus.callMethod) &&
         symbols.bind("sd_bus_error_free", bus.errorFree) &&
         symbols.bind("sd_bus_message_unref", bus.messageUnref) &&
         symbols.bind("sd_bus_flush_close_unref", bus.flushCloseUnref);
}

// Loaded once per process and name, and kept: the notifier thread may outlive
// any one notifier.
const BusLibrary* loadBusLibrary(const std::string& name, std::string& problem) {
  const auto& library = platform::loadLibrary<BusLibrary>(name, bindBusFunctions);
  if (library.functions) return &*library.functions;
  problem = library.loadError.empty() ? "no " + library.missingSymbol + " in the bus library"
                                      : "cannot load " + name + ": " + library.loadError;
  return nullptr;
}

struct Bus {
  const BusLibrary* library = nullptr;
  sd_bus* bus = nullptr;
  ~Bus() {
    if (bus) library->flushCloseUnref(bus);
  }
};

}  // namespace

std::string notificationBody(const std::string& text) {
  // Plain text: control characters, a line break included, go.
  return platform::text::markupEscaped(platform::text::withoutControls(text));
}

DesktopNotifier::DesktopNotifier(std::function<void(const std::string&)> log, std::string appName,
                                 std::string busLibrary)
    : log_(std::move(log)), appName_(std::move(appName)), busLibrary_(std::move(busLibrary)) {
  thread_ = std::thread([this] { run(); });
}

DesktopNotifier::~DesktopNotifier() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void DesktopNotifier::notify(Notice notice) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(notice));
    while (queue_.size() > kMaxQueued) queue_.pop_front();
  }
  wake_.notify_all();
}

void DesktopNotifier::run() {
  Bus bus;
  bool opened = false;
  bool failed = false;
  std::set<std::string> reported;
  for (;;) {
    Notice notice;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      notice = std::move(queue_.front());
      queue_.pop_front();
    }
    // The bus is opened at the first notice: a host that never has one never
    // needs a session bus.
    if (!opened && !failed) {
      std::string problem;
      bus.library = loadBusLibrary(busLibrary_, problem);
      if (!bus.library) {
        failed = true;
        if (log_) log_("notifications are off: " + platform::text::withoutControls(problem));
        continue;
      }
      const int rc = bus.library->openUser(&bus.bus);
      if (rc < 0) {
        failed = true;
        if (log_) {
          log_(std::string("notifications are off: no session bus (") + std::strerror(-rc) + ")");
        }
      } else {
        opened = true;
        bus.library->setMethodCallTimeout(bus.bus, kCallTimeoutUs);
      }
    }
    if (!opened) continue;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int rc = bus.library->callMethod(
        bus.bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify", &error, &reply, "susssasa{sv}i",
        appName_.c_str(), 0u, "", platform::text::withoutControls(notice.summary).c_str(),
        notificationBody(notice.body).c_str(), 0, 0, -1);
    if (rc < 0) {
      const std::string kind = error.name ? error.name : std::strerror(-rc);
      if (reported.insert(kind).second && log_) {
        log_("a notification was not shown: " + kind +
             (error.message
                  ? std::string(" (") + platform::text::withoutControls(error.message) + ")"
                  : std::string()));
      }
    }
    bus.library->errorFree(&error);
    bus.library->messageUnref(reply);
  }
}

}  // namespace quib::desktop
