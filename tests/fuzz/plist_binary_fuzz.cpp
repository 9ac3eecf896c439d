// The binary property-list reader (what the suite stores). A value read must
// be written and read back to the same bytes.
#include "fuzz_support.hpp"
#include "platform/plist/codec.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quib::platform;
  plist::Value value;
  try {
    value = plist::decode(quib::fuzz::bytes(data, size));
  } catch (const plist::FormatError&) {
    return 0;
  }
  plist::Bytes once;
  try {
    once = plist::encodeBinary(value);
  } catch (const plist::FormatError&) {
    return 0;  // text that is not UTF-8 is refused on writing
  }
  // Compared as bytes: a NaN read back is the same NaN, but never == itself.
  if (plist::encodeBinary(plist::decode(once)) != once)
    quib::fuzz::broken("binary property list changed on a round trip");
  return 0;
}
