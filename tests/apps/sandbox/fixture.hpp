#pragma once

#include "sandbox/server_state.hpp"

namespace quib::sandbox::testing {

// A server small enough to reason about: protection on, three services, one blocked.
inline Seeds smallSeeds() {
  return Seeds::parse(
      R"({"dns_addresses":["127.0.0.1:53"],"protection_enabled":true,"running":true,
          "version":"v-test","start_time":1})",
      R"({"time_units":"hours","num_dns_queries":10})",
      R"({"blocked_services":[{"id":"alpha","name":"Alpha","icon_svg":"","rules":[]},
                              {"id":"beta","name":"Beta","icon_svg":"","rules":[]},
                              {"id":"gamma","name":"Gamma","icon_svg":"","rules":[]}],
          "groups":[]})",
      R"({"schedule":{"time_zone":"Local"},"ids":["alpha"]})");
}

}  // namespace quib::sandbox::testing
