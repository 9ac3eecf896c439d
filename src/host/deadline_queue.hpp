#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// Many deadlines on one timer. Each key has at most one deadline; when it
// comes, the key is handed to the callback (on the queue's executor) and
// forgotten. Setting and clearing deadlines is bookkeeping only: the timer is
// moved only when a deadline earlier than the one it waits for arrives. A host
// with a thousand widgets thus keeps one timer per kind of deadline instead of
// a thousand, and answers that arrive in a burst do not each cancel a wait.
//
//   DeadlineQueue reloads(strand, owner, [&](const std::string& id) { reload(id); });
//   reloads.set(id, std::chrono::steady_clock::now() + 60s);   // replaces id's deadline
//   reloads.clear(id);
//
// `owner` is what the queue and the callback live in: a deadline only fires
// while the owner is alive, and keeps it alive while its callback runs. Use the
// queue from its executor only (a strand); it is not thread-safe otherwise.
namespace quib::host {

class DeadlineQueue {
 public:
  using Clock = std::chrono::steady_clock;
  using OnDue = std::function<void(const std::string& key)>;

  DeadlineQueue(const boost::asio::any_io_executor& executor, std::weak_ptr<const void> owner,
                OnDue onDue);
  ~DeadlineQueue();
  DeadlineQueue(const DeadlineQueue&) = delete;
  DeadlineQueue& operator=(const DeadlineQueue&) = delete;

  void set(const std::string& key, Clock::time_point at);
  void clear(const std::string& key);
  void clearAll();

  std::optional<Clock::time_point> deadline(const std::string& key) const;
  std::size_t size() const { return byKey_.size(); }
  // Nodes kept for reuse (for tests).
  std::size_t spares() const { return spareKeys_.size(); }

 private:
  struct Timer;

  void arm();
  void fire();

  // By time, then by key text, so deadlines due together come in a fixed order.
  using Entry = std::pair<Clock::time_point, const std::string*>;
  struct Earlier {
    bool operator()(const Entry& a, const Entry& b) const {
      return a.first != b.first ? a.first < b.first : *a.second < *b.second;
    }
  };

  OnDue onDue_;
  // Each key is kept once, in byKey_ (whose keys stay put as it grows); the
  // queue points at it.
  std::set<Entry, Earlier> queue_;
  // Looked up on every set and clear (several per timeline): hashed, one
  // probe instead of a walk down a tree of a thousand keys.
  std::unordered_map<std::string, Clock::time_point> byKey_;
  // Nodes of cleared and fired deadlines, given to the next new keys: a
  // timeline's reload deadline takes the node its time-out left, so deadlines
  // that come and go cost no allocation. At most as many as were ever set
  // at once, and never more than kSpareNodes.
  static constexpr std::size_t kSpareNodes = 4096;
  void keepSpare(std::unordered_map<std::string, Clock::time_point>::node_type key,
                 std::set<Entry, Earlier>::node_type entry);
  std::vector<std::unordered_map<std::string, Clock::time_point>::node_type> spareKeys_;
  std::vector<std::set<Entry, Earlier>::node_type> spareEntries_;
  // Shared with the timer's pending wait, which may outlive the queue.
  std::shared_ptr<Timer> timer_;
};

}  // namespace quib::host
