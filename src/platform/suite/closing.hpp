#pragma once

namespace quib::platform {

// Closes every settings suite this process has open, as their last owners
// would when they go: each log is folded back into its file and removed when
// no other process has the suite open. For a program about to end without
// running its destructors; no thread may use a suite after this, and a suite
// object destroyed later leaves its file alone.
void closeEverySuite();

}  // namespace quib::platform
