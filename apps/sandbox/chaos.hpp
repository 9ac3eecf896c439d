#pragma once

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/enum_text.hpp"
#include "sandbox/fault_queue.hpp"

namespace quib::sandbox {

// The faults a random mode can draw. All but `certificate` replace or hold
// back one API answer; `certificate` serves a TLS connection with another
// self-signed certificate, as an impostor would.
enum class ChaosKind { Unauthorized, ServerError, Garbage, Delay, Drop, Certificate };
BOOST_DESCRIBE_ENUM(ChaosKind, Unauthorized, ServerError, Garbage, Delay, Drop, Certificate)

// "unauthorized", "server_error", ...: the names the control API reads and writes.

std::string_view toString(ChaosKind kind);

// Random faults, for soaks: each API request (and each new TLS connection,
// for certificate swaps) draws a fault with probability `rate`, the kind
// chosen evenly among `kinds`. The same seed gives the same sequence of
// draws, so a failing soak can be repeated.
struct ChaosSettings {
  std::uint64_t seed = 1;
  double rate = 0.2;
  std::vector<ChaosKind> kinds;             // all kinds when not given
  std::chrono::milliseconds delay{15'000};  // how long a `delay` fault holds an answer

  // {"seed"?, "rate"?, "kinds"?: ["unauthorized","server_error","garbage","delay","drop",
  //  "certificate"], "delayMs"?}. Throws BadRequest.
  static ChaosSettings fromJson(const boost::json::value& value);
  boost::json::object toJson() const;
  bool operator==(const ChaosSettings&) const = default;
};

class Chaos {
 public:
  explicit Chaos(ChaosSettings settings);

  // A fault for the next API request, or none.
  std::optional<Fault> drawRequestFault();
  // Whether the next TLS connection gets the other certificate.
  bool drawCertificateSwap();

  const ChaosSettings& settings() const { return settings_; }
  // Settings plus how many faults of each kind were drawn.
  boost::json::object toJson() const;

 private:
  std::string garbage();

  ChaosSettings settings_;
  std::vector<ChaosKind> requestKinds_;
  bool swapsCertificates_ = false;
  std::mt19937_64 random_;
  std::map<ChaosKind, std::uint64_t> drawn_;
};

}  // namespace quib::sandbox
