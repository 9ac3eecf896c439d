/*
 * Compares two host states server by server and gives at most one notice for each server in the
 * later state. A new or changed certificate refusal takes precedence over protection changes.
 * Otherwise a notice comes only when the server becomes unreachable, becomes reachable again, or
 * goes from paused to enabled.
 */
#include "desktop/notices.hpp"

namespace quib::desktop {

std::vector<Notice> noticesBetween(const HostState& before, const HostState& after) {
  std::vector<Notice> out;
  for (const auto& now : after.servers) {
    const ServerState* was = before.find(now.id);
    // A refusal that is new, or differs from the earlier one, gives a notice whose body is the
    // refusal text and skips the protection checks.
    if (now.certificateRefusal && (!was || was->certificateRefusal != now.certificateRefusal)) {
      // Says why it is unreachable: no second notice for that.
      out.push_back({now.name + ": certificate refused", *now.certificateRefusal});
      continue;
    }
    // A server with no earlier state, or with unchanged protection, gives nothing more.
    if (!was || was->protection == now.protection) continue;
    if (now.protection == Protection::unreachable) {
      out.push_back({now.name + " is unreachable", "quib cannot reach the server."});
    } else if (was->protection == Protection::unreachable) {
      out.push_back({now.name + " is reachable again",
                     "Protection is " + std::string(protectionName(now.protection)) + "."});
    } else if (was->protection == Protection::paused && now.protection == Protection::enabled) {
      out.push_back({now.name + ": protection is back on", "The pause has ended."});
    }
  }
  return out;
}

}  // namespace quib::desktop
