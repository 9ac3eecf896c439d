#pragma once

#include <atomic>
#include <memory>
#include <thread>

// A running host keeps the synchronised settings (the server list) in step
// with the store the data home chose (`quib cloud use ...`) by itself: pulled
// server lists are adopted (server_list_adoption.hpp) and its steps' lines go
// to the log the host writes.
//
// Sides are decided only once the store holds the other side's copy: deciding
// on an empty copy would send this machine's older list over a newer one. A
// store that is not reachable yet is waited for in the background.
namespace quib::host {

class HostCloudSync {
 public:
  HostCloudSync() = default;
  // Waits for the background start to give up.
  ~HostCloudSync();
  HostCloudSync(const HostCloudSync&) = delete;
  HostCloudSync& operator=(const HostCloudSync&) = delete;

  // Nothing when the data home chose no store (false). Returns at once.
  bool start();
  // Whether the store was reached and synchronisation began (the keys join
  // the synchroniser as it starts).
  bool running() const { return running_; }

 private:
  std::thread starter_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> running_{false};
};

}  // namespace quib::host
