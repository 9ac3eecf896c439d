#include "host/deadline_queue.hpp"

#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

namespace quib::host {

struct DeadlineQueue::Timer {
  Timer(const boost::asio::any_io_executor& executor, std::weak_ptr<const void> owner)
      : timer(executor), owner(std::move(owner)) {}

  boost::asio::steady_timer timer;
  // The expiry of the pending wait, if one is pending.
  std::optional<Clock::time_point> armedFor;
  std::weak_ptr<const void> owner;
  DeadlineQueue* queue = nullptr;  // null once the queue is gone
};

DeadlineQueue::DeadlineQueue(const boost::asio::any_io_executor& executor,
                             std::weak_ptr<const void> owner, OnDue onDue)
    : onDue_(std::move(onDue)), timer_(std::make_shared<Timer>(executor, std::move(owner))) {
  timer_->queue = this;
}

DeadlineQueue::~DeadlineQueue() {
  timer_->queue = nullptr;
  timer_->timer.cancel();
}

void DeadlineQueue::keepSpare(std::unordered_map<std::string, Clock::time_point>::node_type key,
                              std::set<Entry, Earlier>::node_type entry) {
  if (spareKeys_.size() >= kSpareNodes) return;  // freed as they go
  spareKeys_.push_back(std::move(key));
  spareEntries_.push_back(std::move(entry));
}

void DeadlineQueue::set(const std::string& key, Clock::time_point at) {
  auto it = byKey_.find(key);
  if (it != byKey_.end()) {
    if (it->second == at) return;
    // The same node moves to its new place in time.
    auto entry = queue_.extract({it->second, &it->first});
    it->second = at;
    entry.value().first = at;
    queue_.insert(std::move(entry));
    arm();
    return;
  }
  if (spareKeys_.empty()) {
    it = byKey_.emplace(key, at).first;
    queue_.emplace(at, &it->first);
  } else {
    auto node = std::move(spareKeys_.back());
    spareKeys_.pop_back();
    auto entry = std::move(spareEntries_.back());
    spareEntries_.pop_back();
    node.key() = key;  // a key of the same length reuses the text's buffer
    node.mapped() = at;
    it = byKey_.insert(std::move(node)).position;
    entry.value() = {at, &it->first};
    queue_.insert(std::move(entry));
  }
  arm();
}

void DeadlineQueue::clear(const std::string& key) {
  // The timer stays as it is: if it fires with nothing due, it is simply
  // moved to the next deadline then.
  if (auto it = byKey_.find(key); it != byKey_.end()) {
    auto entry = queue_.extract({it->second, &it->first});
    keepSpare(byKey_.extract(it), std::move(entry));
  }
}

void DeadlineQueue::clearAll() {
  queue_.clear();
  byKey_.clear();
  spareKeys_.clear();
  spareEntries_.clear();
  timer_->timer.cancel();
  timer_->armedFor.reset();
}

std::optional<DeadlineQueue::Clock::time_point> DeadlineQueue::deadline(
    const std::string& key) const {
  if (auto it = byKey_.find(key); it != byKey_.end()) return it->second;
  return std::nullopt;
}

void DeadlineQueue::arm() {
  if (queue_.empty()) return;
  const auto earliest = queue_.begin()->first;
  // A wait that ends sooner is fine as it is.
  if (timer_->armedFor && *timer_->armedFor <= earliest) return;
  timer_->armedFor = earliest;
  timer_->timer.expires_at(earliest);  // ends the wait it replaces
  timer_->timer.async_wait(
      [weak = std::weak_ptr<Timer>(timer_), earliest](boost::system::error_code ec) {
        const auto timer = weak.lock();
        if (!timer || ec == boost::asio::error::operation_aborted) return;
        const auto owner = timer->owner.lock();  // keeps the queue alive while it fires
        if (!owner || !timer->queue) return;
        if (timer->armedFor != earliest) return;  // a later arm() replaced this wait
        timer->armedFor.reset();
        timer->queue->fire();
      });
}

void DeadlineQueue::fire() {
  const auto now = Clock::now();
  std::vector<std::string> due;
  while (!queue_.empty() && queue_.begin()->first <= now) {
    const auto first = queue_.begin();
    auto node = byKey_.extract(*first->second);
    queue_.erase(first);  // before the key it points at goes
    due.push_back(std::move(node.key()));
  }
  arm();
  // Last, so a callback may set or clear deadlines (its own included).
  for (const auto& key : due) onDue_(key);
}

}  // namespace quib::host
