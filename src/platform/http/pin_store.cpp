#include "platform/http/pin_store.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include "platform/http/certificate_pins.hpp"
#include "platform/http/pin_entries.hpp"
#include "platform/paths.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"

namespace quib::platform::http {

using detail::recordRefusalIn;
using detail::recordVerifiedIn;

struct SuitePinStore::State {
  // Guards the fields up to the queue's; never held while waiting for a suite.
  std::mutex mutex;
  std::shared_ptr<Suite> pins;      // open once its file exists
  std::shared_ptr<Suite> refusals;  // likewise
  bool loaded = false;              // `pinned` holds what the suite held at `version`
  Suite::Version version;
  // By pinKey(); nothing for an entry that is not a stored form.
  std::map<std::string, std::optional<std::string>> pinned;
  std::set<std::string> refused;  // keys this store recorded a refusal for
  // Pins of verified certificates not yet written: they hold over what is read.
  std::map<std::string, std::string> unwritten;

  // Work that had to wait, done in order by `writer`.
  std::mutex queueMutex;
  std::condition_variable queueChanged;
  std::deque<std::function<void()>> queue;
  bool writing = false;
  bool stopping = false;
  std::thread writer;

  ~State() {
    {
      std::lock_guard lock(queueMutex);
      stopping = true;
    }
    queueChanged.notify_all();
    if (writer.joinable()) writer.join();
  }

  void runWriter() {
    std::unique_lock lock(queueMutex);
    for (;;) {
      queueChanged.wait(lock, [&] { return stopping || !queue.empty(); });
      if (queue.empty()) return;
      auto work = std::move(queue.front());
      queue.pop_front();
      writing = true;
      lock.unlock();
      try {
        work();
      } catch (...) {
        // A pin or a refusal record helps later connections; none depends on it.
      }
      lock.lock();
      writing = false;
    }
  }

  void enqueue(std::function<void()> work) {
    {
      std::lock_guard lock(queueMutex);
      queue.push_back(std::move(work));
      if (!writer.joinable()) writer = std::thread([this] { runWriter(); });
    }
    queueChanged.notify_one();
  }

  // Opens a suite whose file exists (or, with `create`, any) and keeps it;
  // nothing when there is no file. Opening waits only where the caller may.
  std::shared_ptr<Suite> openSuite(const char* name, bool create) {
    auto& slot = std::string(name) == kCertificatePinSuite ? pins : refusals;
    {
      std::lock_guard lock(mutex);
      if (slot) return slot;
    }
    std::error_code ec;
    const auto file = quibHome() / "suites" / (std::string(name) + ".sqlite");
    if (!create && !std::filesystem::exists(file, ec)) return nullptr;
    auto suite = Suite::open(name);
    std::lock_guard lock(mutex);
    if (!slot) slot = suite;
    return slot;
  }

  // Reads the pins again when the suite moved; callers hold `mutex`.
  void reloadLocked(Suite& suite) {
    const auto now = suite.version();
    if (loaded && now == version) return;
    std::map<std::string, std::optional<std::string>> read;
    for (const auto& [key, bytes] : suite.storedEntryEncodings()) {
      std::optional<std::string> text;
      try {
        const auto value = plist::decode(std::span(bytes));
        const auto* pin = value.getIf<std::string>();
        text = pin ? *pin : std::string();  // not a text: never matches
      } catch (const plist::FormatError&) {
      }
      read.emplace(key, std::move(text));
    }
    for (const auto& [key, pin] : unwritten) read[key] = pin;
    pinned = std::move(read);
    version = now;
    loaded = true;
  }

  // Brings the pins up to date without waiting; when the suite is busy the
  // pins last read stand. Throws when there are none to go by (this
  // connection is refused; a later one finds them read) or the suite is
  // unreadable. Callers hold `mutex`.
  void refreshLocked() {
    try {
      Suite::withoutWaiting([&] {
        if (!pins) {
          std::error_code ec;
          const auto file = quibHome() / "suites" / (std::string(kCertificatePinSuite) + ".sqlite");
          if (!std::filesystem::exists(file, ec)) {
            pinned.clear();  // nothing was ever pinned
            loaded = true;
            return;
          }
          pins = Suite::open(kCertificatePinSuite);
        }
        reloadLocked(*pins);
      });
    } catch (const SuiteBusyError&) {
      if (!loaded) throw;
    }
  }

  std::pair<std::shared_ptr<Suite>, std::shared_ptr<Suite>> openedSuites() {
    return {openSuite(kCertificatePinSuite, true), openSuite(kCertificateRefusalSuite, true)};
  }

  // Does `work` at once if it need not wait and nothing queued is before it,
  // else queues it for the writer. Every such work may be done twice.
  void write(std::function<void(Suite& pins, Suite& refusals)> work) {
    bool queued = false;
    {
      std::lock_guard lock(queueMutex);
      queued = writing || !queue.empty();
    }
    if (!queued) {
      try {
        Suite::withoutWaiting([&] {
          const auto [pinSuite, refusalSuite] = openedSuites();
          work(*pinSuite, *refusalSuite);
        });
        return;
      } catch (const SuiteBusyError&) {
      } catch (...) {
        return;  // a pin or a refusal record helps later connections; none depends on it
      }
    }
    enqueue([this, work = std::move(work)] {
      const auto [pinSuite, refusalSuite] = openedSuites();
      work(*pinSuite, *refusalSuite);
    });
  }
};

SuitePinStore::SuitePinStore() : state_(std::make_shared<State>()) {
  // Read now, on the caller's thread, so that handshakes find them in memory.
  try {
    if (const auto suite = state_->openSuite(kCertificatePinSuite, false)) {
      std::lock_guard lock(state_->mutex);
      state_->reloadLocked(*suite);
    }
    state_->openSuite(kCertificateRefusalSuite, false);
  } catch (...) {
    // Checks refuse what does not verify until the pins can be read.
  }
}

SuitePinStore::~SuitePinStore() = default;

PinCheck SuitePinStore::check(const std::string& host, int port, const std::string& sha256) {
  const auto key = pinKey(host, port);
  {
    std::lock_guard lock(state_->mutex);
    state_->refreshLocked();
    const auto it = state_->pinned.find(key);
    if (it == state_->pinned.end()) return PinCheck::none;
    if (!it->second) throw SuiteDamagedError("the certificate pinned for " + key + " is damaged");
    if (!sameFingerprint(*it->second, sha256)) return PinCheck::differs;
    if (!state_->refused.erase(key)) return PinCheck::matches;
  }
  state_->write([key](Suite&, Suite& refusals) {
    if (refusals.storedObject(key)) refusals.removeObject(key);
  });
  return PinCheck::matches;
}

void SuitePinStore::recordVerified(const std::string& host, int port, const std::string& sha256) {
  const auto key = pinKey(host, port);
  {
    std::lock_guard lock(state_->mutex);
    try {
      state_->refreshLocked();
    } catch (...) {
      // Then the suite decides below.
    }
    const auto it = state_->pinned.find(key);
    const bool known =
        it != state_->pinned.end() && it->second && sameFingerprint(*it->second, sha256);
    const bool refused = state_->refused.erase(key) > 0;
    if (known && !refused) return;
    state_->pinned[key] = sha256;
    state_->unwritten[key] = sha256;
  }
  state_->write([state = state_.get(), key, sha256](Suite& pins, Suite& refusals) {
    recordVerifiedIn(pins, key, sha256);
    if (refusals.storedObject(key)) refusals.removeObject(key);
    std::lock_guard lock(state->mutex);
    if (const auto it = state->unwritten.find(key); it != state->unwritten.end()) {
      if (it->second == sha256) state->unwritten.erase(it);
    }
  });
}

void SuitePinStore::recordRefusal(const std::string& host, int port, PinRefusal reason,
                                  const std::string& sha256) {
  const auto key = pinKey(host, port);
  {
    std::lock_guard lock(state_->mutex);
    state_->refused.insert(key);
  }
  state_->write([host, port, reason, sha256](Suite&, Suite& refusals) {
    recordRefusalIn(refusals, host, port, reason, sha256);
  });
}

}  // namespace quib::platform::http
