/*
 * Random fault injection for soak runs: ChaosSettings parses and echoes the JSON that configures
 * it, and Chaos turns those settings into per-request faults and per-connection certificate swaps.
 * The constructor splits the chosen kinds into request kinds and a certificate flag. Both draw
 * methods and garbage() pull from one seeded generator, so the sequence of faults depends on the
 * seed and on the exact order of calls across requests and connections. Each successful draw is
 * counted per kind, and toJson reports the settings together with those counts.
 */
#include "sandbox/chaos.hpp"

#include <algorithm>

#include "sandbox/api_bodies.hpp"

namespace quib::sandbox {

namespace json = boost::json;

namespace {

// Every ChaosKind in declaration order; used for name lookup, for the default kind list and for
// the zero-filled counts in toJson.
constexpr auto kAllKinds = platform::text::kEnumerators<ChaosKind>;

// Same bound as an injected fault's delay.
constexpr std::int64_t kMaxDelayMs = 10 * 60 * 1000;

// Linear search over all kinds by their wire name, so the text must match toString exactly, case
// included: "delay" is accepted and "Delay" is rejected.
ChaosKind kindFromString(std::string_view text) {
  for (ChaosKind kind : kAllKinds)
    if (toString(kind) == text) return kind;
  throw BadRequest("chaos: unknown kind \"" + std::string(text) + "\"");
}

}  // namespace

std::string_view toString(ChaosKind kind) {
  switch (kind) {
    case ChaosKind::Unauthorized:
      return "unauthorized";
    case ChaosKind::ServerError:
      return "server_error";
    case ChaosKind::Garbage:
      return "garbage";
    case ChaosKind::Delay:
      return "delay";
    case ChaosKind::Drop:
      return "drop";
    case ChaosKind::Certificate:
      return "certificate";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer.
  return "?";
}

ChaosSettings ChaosSettings::fromJson(const json::value& value) {
  const json::object* object = value.if_object();
  if (!object) throw BadRequest("chaos: must be a JSON object");
  ChaosSettings out;
  // Keys may come in any order and each is optional; any key not handled below makes the whole
  // request fail.
  for (const auto& [key, v] : *object) {
    if (key == "seed") {
      std::optional<std::int64_t> seed = asInteger(v);
      if (!seed || *seed < 0) throw BadRequest("chaos: \"seed\" must be a non-negative integer");
      out.seed = static_cast<std::uint64_t>(*seed);
    } else if (key == "rate") {
      if (!v.is_number()) throw BadRequest("chaos: \"rate\" must be a number from 0 to 1");
      double rate = v.to_number<double>();
      if (!(rate >= 0.0 && rate <= 1.0))
        throw BadRequest("chaos: \"rate\" must be a number from 0 to 1");
      out.rate = rate;
    } else if (key == "kinds") {
      const json::array* kinds = v.if_array();
      if (!kinds || kinds->empty())
        throw BadRequest("chaos: \"kinds\" must be a non-empty list of kinds");
      for (const json::value& kind : *kinds) {
        if (!kind.is_string()) throw BadRequest("chaos: each kind must be a string");
        ChaosKind k = kindFromString(kind.get_string());
        // A repeated name is kept once, so ["drop","drop","delay"] gives two kinds and an even
        // split between them.
        if (std::find(out.kinds.begin(), out.kinds.end(), k) == out.kinds.end())
          out.kinds.push_back(k);
      }
    } else if (key == "delayMs") {
      std::optional<std::int64_t> ms = asInteger(v);
      if (!ms || *ms < 0 || *ms > kMaxDelayMs)
        throw BadRequest("chaos: \"delayMs\" must be an integer from 0 to " +
                         std::to_string(kMaxDelayMs));
      out.delay = std::chrono::milliseconds(*ms);
    } else {
      throw BadRequest("chaos: unknown key \"" + std::string(key) + "\"");
    }
  }
  // A given "kinds" can never leave the list empty, so this fills in every kind only when the key
  // was absent.
  if (out.kinds.empty()) out.kinds.assign(std::begin(kAllKinds), std::end(kAllKinds));
  return out;
}

json::object ChaosSettings::toJson() const {
  json::array names;
  for (ChaosKind kind : kinds) names.emplace_back(toString(kind));
  return {{"seed", seed}, {"rate", rate}, {"kinds", std::move(names)}, {"delayMs", delay.count()}};
}

// random_ is seeded from settings_.seed, which works because settings_ is declared before random_
// and so has already been moved in.
Chaos::Chaos(ChaosSettings settings) : settings_(std::move(settings)), random_(settings_.seed) {
  for (ChaosKind kind : settings_.kinds) {
    // Certificate swaps are drawn per TLS connection, not per request, so they are kept out of the
    // list the request draw picks from.
    if (kind == ChaosKind::Certificate)
      swapsCertificates_ = true;
    else
      requestKinds_.push_back(kind);
  }
}

std::optional<Fault> Chaos::drawRequestFault() {
  if (requestKinds_.empty()) return std::nullopt;
  // One uniform draw in [0,1) against rate: with rate 0.2, a draw of 0.15 gives a fault and 0.35
  // does not; rate 0 never fires and rate 1 always does.
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= settings_.rate)
    return std::nullopt;
  ChaosKind kind = requestKinds_[std::uniform_int_distribution<std::size_t>(
      0, requestKinds_.size() - 1)(random_)];
  ++drawn_[kind];
  Fault fault;
  // "*" makes the fault apply to any path, the same wildcard FaultQueue uses.
  fault.path = "*";
  switch (kind) {
    case ChaosKind::Unauthorized:
      fault.status = 401;
      fault.body = "unauthorized\n";
      fault.contentType = "text/plain; charset=utf-8";
      break;
    case ChaosKind::ServerError:
      fault.status = 500;
      fault.body = "internal error\n";
      fault.contentType = "text/plain; charset=utf-8";
      break;
    case ChaosKind::Garbage:
      fault.status = 200;
      fault.body = garbage();
      break;
    case ChaosKind::Delay:
      // A delay fault sets neither status nor body, so after waiting the request is answered
      // normally.
      fault.delay = settings_.delay;
      break;
    case ChaosKind::Drop:
      fault.drop = true;
      break;
    case ChaosKind::Certificate:
      break;
  }
  return fault;
}

bool Chaos::drawCertificateSwap() {
  if (!swapsCertificates_) return false;
  if (std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= settings_.rate) return false;
  ++drawn_[ChaosKind::Certificate];
  return true;
}

// A 200 answer that a client must refuse: cut-off JSON, the wrong shape, or
// bytes that are not text at all.
std::string Chaos::garbage() {
  static constexpr std::string_view kShapes[] = {R"({"protection_enabled":tr)",     R"([1,2,3])",
                                                 R"({"protection_enabled":"yes"})", R"(null)",
                                                 R"(<html>gateway</html>)",         ""};
  // The range includes std::size(kShapes): with six shapes, each outcome from 0 to 6 has a chance
  // of one in seven, and 6 selects random bytes instead of a fixed shape.
  std::size_t pick = std::uniform_int_distribution<std::size_t>(0, std::size(kShapes))(random_);
  if (pick < std::size(kShapes)) return std::string(kShapes[pick]);
  // Between 1 and 512 bytes, each uniform over all 256 values, so the result is usually neither
  // valid UTF-8 nor JSON.
  std::string bytes(std::uniform_int_distribution<std::size_t>(1, 512)(random_), '\0');
  for (char& c : bytes) c = static_cast<char>(std::uniform_int_distribution<int>(0, 255)(random_));
  return bytes;
}

json::object Chaos::toJson() const {
  json::object out = settings_.toJson();
  json::object drawn;
  // Iterates all kinds rather than drawn_, so every kind appears in the output, with 0 when it was
  // never drawn.
  for (ChaosKind kind : kAllKinds) {
    auto it = drawn_.find(kind);
    drawn[toString(kind)] = it == drawn_.end() ? 0 : it->second;
  }
  out["drawn"] = std::move(drawn);
  return out;
}

}  // namespace quib::sandbox
