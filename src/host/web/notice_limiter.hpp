#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace quib::host::web {

// Lets a log line about an event that can repeat many times a second (an
// accept that fails for want of descriptors, retried in a loop; a flood of
// refused connections) out at most once an interval: the first at once, the
// later ones counted and told with the next line let out.
//
//   if (auto held = notice.due(std::chrono::steady_clock::now()))
//     log("refused a connection" + (*held ? " (and " + n(*held) + " more)" : ""));
class NoticeLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit NoticeLimiter(Clock::duration interval) : interval_(interval) {}

  // An event happened at `now`. When a line is due: how many events were held
  // back since the last one; nothing while the interval runs.
  std::optional<std::uint64_t> due(Clock::time_point now) {
    if (said_ && now >= last_ && now - last_ < interval_) {
      ++held_;
      return std::nullopt;
    }
    said_ = true;
    last_ = now;
    const auto held = held_;
    held_ = 0;
    return held;
  }

 private:
  Clock::duration interval_;
  bool said_ = false;
  Clock::time_point last_{};
  std::uint64_t held_ = 0;
};

}  // namespace quib::host::web
