// The main actor and the sandbox for every provider test; torn down in the
// reverse order, so the sandbox stops while the main actor still runs.
#include "provider_fixture.hpp"

namespace {

[[maybe_unused]] auto* const mainActor =
    ::testing::AddGlobalTestEnvironment(new quib::testing::MainActorEnvironment);
[[maybe_unused]] auto* const sandbox =
    ::testing::AddGlobalTestEnvironment(new quib::testing::SandboxEnvironment);

}  // namespace
