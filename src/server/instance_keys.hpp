#pragma once

#include <vector>

#include "server/instance.hpp"
#include "settings/key.hpp"

namespace Defaults::Keys {

// The mirrored instance list ("instances" in the shared suite), synchronised
// with the cloud store. Created once per process (per data home), at first use;
// throws SuiteError when the shared suite cannot be opened.
const Key<std::vector<quib::server::QUIB_Instance>>& instances();

}  // namespace Defaults::Keys
