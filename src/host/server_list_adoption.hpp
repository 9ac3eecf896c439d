#pragma once

#include <memory>

#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"

// The containing application's side of the synchronised server list: a list
// pulled from the cloud store into the mirror ("instances") is taken into the
// stored list ("instanceStorage") that `quib instances` and the widgets read.
// It is taken before the mirror is written, so the instance store, reading
// both, finds them equal and writes nothing back (nothing echoes to the store),
// and no reader in between sees a mirror that the stored list would overwrite.
namespace quib::host {

// Takes `pulled` (the mirror's stored form) into the stored list in `suite`.
// False, changing nothing, when it is not a list of instances every one of
// which reads (a damaged or foreign entry from another machine never costs a
// server here). True when the stored list now holds it: written, or equal
// already (same instances in the same order).
bool adoptServerList(const std::shared_ptr<platform::Suite>& suite,
                     const platform::plist::Value& pulled);

// Has every pull of this data home's mirror adopted first (see above). Throws
// the shared suite's SuiteError when it cannot be opened.
void adoptPulledServerLists();

}  // namespace quib::host
