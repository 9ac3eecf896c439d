// Every record the server API client decodes from an answer body.
#include "fuzz_support.hpp"
#include "platform/error.hpp"
#include "platform/json/decoder.hpp"
#include "server/blocked_services.hpp"
#include "server/global_status.hpp"
#include "server/orrinet_home_api.hpp"
#include "server/stats.hpp"

namespace {

using namespace quib;

template <class T>
void decodeAs(std::string_view body) {
  try {
    (void)platform::json::decode<T>(body, server::OrrinetHomeAPI3::decoderOptions());
  } catch (const Error&) {
    // Refused as the client refuses it: a typed error, never a crash.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body = fuzz::text(data, size);
  decodeAs<server::GlobalStatus>(body);
  decodeAs<server::Stats>(body);
  decodeAs<server::BlockedServiceResponse>(body);
  decodeAs<server::BlockedServicesObject>(body);
  return 0;
}
