#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Which waiting transfers may start: at most `total` run at once, and at most
// `perServer` of them to one server (its scheme, host and port), so that many
// requests to one slow or unreachable server cannot hold up the others. Among
// the transfers allowed to start, the earliest comes first.
//
//   AdmissionQueue<Job> queue(50, 8);
//   queue.push("http://10.0.0.2:3000", job);
//   for (auto& [server, job] : queue.admit()) start(job);   // now counted as running
//   queue.finished(server);                                 // one of them ended
namespace quib::platform::http {

template <class Item>
class AdmissionQueue {
 public:
  AdmissionQueue(std::size_t total, std::size_t perServer)
      : total_(std::max<std::size_t>(total, 1)), perServer_(std::max<std::size_t>(perServer, 1)) {}

  void push(std::string server, Item item) {
    waiting_.push_back({std::move(server), std::move(item)});
  }

  // Takes out, in arrival order, the waiting items that may start now and
  // counts them as running until finished() is called for their server.
  std::vector<std::pair<std::string, Item>> admit() {
    std::vector<std::pair<std::string, Item>> admitted;
    for (auto it = waiting_.begin(); it != waiting_.end() && running_ < total_;) {
      auto& count = runningByServer_[it->first];
      if (count >= perServer_) {
        ++it;
        continue;
      }
      ++count;
      ++running_;
      admitted.push_back(std::move(*it));
      it = waiting_.erase(it);
    }
    return admitted;
  }

  // An admitted item of `server` ended.
  void finished(const std::string& server) {
    const auto it = runningByServer_.find(server);
    if (it == runningByServer_.end() || it->second == 0) return;
    --running_;
    if (--it->second == 0) runningByServer_.erase(it);
  }

  // Takes out the first waiting item that satisfies `matches`.
  template <class Predicate>
  std::optional<Item> remove(Predicate matches) {
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [&](const auto& entry) { return matches(entry.second); });
    if (it == waiting_.end()) return std::nullopt;
    Item item = std::move(it->second);
    waiting_.erase(it);
    return item;
  }

  // Takes out, in arrival order, every waiting item that satisfies `matches`.
  template <class Predicate>
  std::vector<Item> removeIf(Predicate matches) {
    std::vector<Item> removed;
    for (auto it = waiting_.begin(); it != waiting_.end();) {
      if (matches(it->second)) {
        removed.push_back(std::move(it->second));
        it = waiting_.erase(it);
      } else {
        ++it;
      }
    }
    return removed;
  }

  // Calls `visit` for every waiting item, in arrival order.
  template <class Visitor>
  void forEachWaiting(Visitor visit) const {
    for (const auto& entry : waiting_) visit(entry.second);
  }

  // Takes out every waiting item.
  std::vector<Item> removeAll() {
    std::vector<Item> items;
    for (auto& entry : waiting_) items.push_back(std::move(entry.second));
    waiting_.clear();
    return items;
  }

  bool hasWaiting() const { return !waiting_.empty(); }
  std::size_t running() const { return running_; }
  std::size_t total() const { return total_; }

 private:
  std::size_t total_;
  std::size_t perServer_;
  std::deque<std::pair<std::string, Item>> waiting_;
  std::map<std::string, std::size_t> runningByServer_;
  std::size_t running_ = 0;
};

}  // namespace quib::platform::http
