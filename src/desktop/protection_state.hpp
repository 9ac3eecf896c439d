#pragma once

#include <boost/describe/enum.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_core.hpp"
#include "platform/date.hpp"
#include "server/instance.hpp"

// The protection state of each server as the host's protection widgets show
// it: what the status bar follows and what notifications are raised from.
//
//   HostState state = hostStateFrom(host.snapshot(), instances, previous, Clock::now(), refusal);
//   board.publish(encodeHostState(state));       // one line of JSON
//   HostState again = decodeHostState(line);     // in the status bar
namespace quib::desktop {

enum class Protection { enabled, paused, disabled, unreachable };
BOOST_DESCRIBE_ENUM(Protection, enabled, paused, disabled, unreachable)

std::string_view protectionName(Protection protection);

struct ServerState {
  std::string id;  // the instance's canonical UUID text
  std::string name;
  Protection protection = Protection::enabled;
  // A pause: when it ends, and when the host first saw it (its full length
  // is not in the server's answer; the share left is measured from then).
  std::optional<platform::Date> until;
  std::optional<platform::Date> since;
  // Unreachable because its certificate was refused: the text saying so.
  std::optional<std::string> certificateRefusal;

  bool operator==(const ServerState&) const = default;
};

struct HostState {
  std::vector<ServerState> servers;  // in the instance store's order

  bool operator==(const HostState&) const = default;
  const ServerState* find(std::string_view id) const;
};

using RefusalLookup = std::function<std::optional<std::string>(const server::QUIB_Instance&)>;

// From the toggle widgets' current entries (placeholders and placements
// without a server are left out; of two placements of one server the later
// entry counts). A pause already known in `previous` keeps its start.
// `refusal` is asked for servers without status only.
HostState hostStateFrom(const std::vector<host::PlacementSnapshot>& placements,
                        const std::vector<server::QUIB_Instance>& instances,
                        const HostState& previous, platform::Date now,
                        const RefusalLookup& refusal);

// One line of JSON, without a line break.
std::string encodeHostState(const HostState& state);

// Throws std::invalid_argument for anything that is not such a line: bad JSON,
// wrong types, an unknown state, more than kMaxServers servers, texts past
// kMaxText bytes, dates that are not finite.
HostState decodeHostState(std::string_view line);

inline constexpr std::size_t kMaxServers = 1000;
inline constexpr std::size_t kMaxText = 4096;

}  // namespace quib::desktop
