// The instance list the containing application stores (UTF-8 JSON). What
// decodes must encode and decode again to the same list.
#include "fuzz_support.hpp"
#include "platform/error.hpp"
#include "server/instance.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quib;
  std::vector<server::QUIB_Instance> list;
  try {
    list = server::decodeInstanceList(fuzz::text(data, size));
  } catch (const Error&) {
    return 0;
  }
  std::string again;
  try {
    again = server::encodeInstanceList(list);
  } catch (const Error&) {
    return 0;  // text the encoder cannot write (not UTF-8) is refused, not mangled
  }
  // Compared as text: a list read back writes the same bytes.
  if (server::encodeInstanceList(server::decodeInstanceList(again)) != again)
    fuzz::broken("instance list changed on a round trip");
  return 0;
}
