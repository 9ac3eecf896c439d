#pragma once

#include <boost/json/object.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/date.hpp"
#include "sandbox/api_bodies.hpp"

namespace quib::sandbox {

// What the emulated server starts from, and returns to on reset.
struct Seeds {
  boost::json::object status;     // the status answer; protection keys are overwritten live
  boost::json::object stats;      // served verbatim
  boost::json::object catalogue;  // served verbatim; its ids bound the blocked set
  BlockedServices blocked;

  // Reads the four JSON texts; throws BadRequest naming the one that is unusable.
  static Seeds parse(std::string_view status, std::string_view stats, std::string_view catalogue,
                     std::string_view blocked);
};

// The emulated server's state. Time comes from platform::Clock, so a pause
// ends by itself: nothing is scheduled, every read compares the pause end
// with the clock at that moment.
class ServerState {
 public:
  explicit ServerState(Seeds seeds);

  // The status answer at the current time.
  boost::json::object status() const;
  bool protectionEnabled() const;
  std::int64_t remainingPauseMs() const;  // 0 when no pause is running
  std::optional<platform::Date> pauseEnd() const;

  // enabled true: on, a running pause cleared. enabled false with a duration
  // of at least 1 ms: off until now + duration. Otherwise off with no end.
  void setProtection(const ProtectionChange& change);

  const boost::json::object& stats() const { return stats_; }
  const boost::json::object& catalogue() const { return catalogue_; }
  const BlockedServices& blocked() const { return blocked_; }

  // Replaces the blocked set and schedule. Ids the catalogue does not list are
  // refused (BadRequest) and leave the state unchanged.
  void updateBlocked(BlockedServices blocked);

  // Control-side changes for tests: replace a whole answer, or merge keys into
  // the status. The protection keys of the status are owned by setProtection.
  void replaceStats(boost::json::object stats) { stats_ = std::move(stats); }
  void replaceCatalogue(boost::json::object catalogue);
  void mergeStatus(const boost::json::object& fields);

  void reset();

 private:
  Seeds seeds_;
  std::int64_t startTimeMs_;
  boost::json::object status_;
  boost::json::object stats_;
  boost::json::object catalogue_;
  BlockedServices blocked_;
  bool enabled_ = true;
  std::optional<platform::Date> pauseEnd_;
};

}  // namespace quib::sandbox
