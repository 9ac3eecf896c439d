#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace quib::testing {

// Called in a child a test fixture has just forked, before exec: the child is
// killed when the thread that forked it ends, however the test ends (a crash,
// a time-out's SIGKILL), instead of running on and holding the test's output
// open, which ctest waits for. A parent already gone before the signal was
// asked for leaves the child to another one: it ends at once. Only
// async-signal-safe calls.
inline void dieWithParent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
}

}  // namespace quib::testing
