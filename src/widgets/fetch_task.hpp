#pragma once

#include "platform/runtime/tasks.hpp"

namespace quib::widgets {

// Starts a provider's fetch on the main actor, after the work now running
// there, and lets it run to its end: nobody awaits or cancels it, and it
// reports through the completion it holds. A plain coroutine on the main
// actor's own executor: no task state, cancellation signal or strand of its
// own, which a reload of a thousand widgets would otherwise make a thousand
// times over for nothing (the main actor is one thread).
void startFetch(platform::runtime::Awaitable<void> fetch);

}  // namespace quib::widgets
