#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "settings/key.hpp"
#include "settings/observation.hpp"

namespace quib::testing {

// Records every value a key takes, and lets a test wait for one: the signal
// is the key's own change notice, never a sleep.
template <class T>
class Recorder {
 public:
  explicit Recorder(const Defaults::Key<T>& key)
      : observation_(Defaults::observe<T>(key, {}, [this](const Defaults::KeyChange<T>& change) {
          std::lock_guard lock(mutex_);
          values_.push_back(change.newValue);
          changed_.notify_all();
        })) {}
  bool waitFor(const T& value) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(values_.begin(), values_.end(), value) != values_.end();
    });
  }
  std::vector<T> values() {
    std::lock_guard lock(mutex_);
    return values_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<T> values_;
  std::shared_ptr<Defaults::DefaultsObservationWithLifeTime> observation_;
};

}  // namespace quib::testing
