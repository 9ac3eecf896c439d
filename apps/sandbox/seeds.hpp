#pragma once

#include "sandbox/server_state.hpp"

namespace quib::sandbox {

// The demonstration samples: status, statistics, catalogue and blocked set.
Seeds demonstrationSeeds();

}  // namespace quib::sandbox
