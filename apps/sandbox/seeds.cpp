/*
 * Builds the demonstration Seeds by parsing four sample JSON texts; Seeds::parse throws BadRequest
 * if any is unusable.
 */
#include "sandbox/seeds.hpp"

#include "server/samples/samples.hpp"

namespace quib::sandbox {

Seeds demonstrationSeeds() {
  namespace samples = quib::server::samples;
  return Seeds::parse(samples::status(), samples::stats(), samples::blockedServicesAll(),
                      samples::blockedServicesSchedule());
}

}  // namespace quib::sandbox
