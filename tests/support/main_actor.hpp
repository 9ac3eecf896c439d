#pragma once

#include <future>
#include <thread>

#include "platform/runtime/runtime.hpp"

namespace quib::testing {

// Runs the main actor on a thread of its own for one test.
class MainActor {
 public:
  MainActor() : thread_([] { platform::runtime::runMain(); }) {
    // Learn the main actor's thread, and be sure it runs.
    std::promise<std::thread::id> id;
    platform::runtime::postToMain([&] { id.set_value(std::this_thread::get_id()); });
    id_ = id.get_future().get();
  }
  ~MainActor() {
    platform::runtime::stopMain();
    thread_.join();
  }
  MainActor(const MainActor&) = delete;
  MainActor& operator=(const MainActor&) = delete;
  std::thread::id id() const { return id_; }

 private:
  std::thread thread_;
  std::thread::id id_;
};

}  // namespace quib::testing
