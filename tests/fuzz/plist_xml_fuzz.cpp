// The XML property-list reader (what `quib defaults export` writes and
// `import` reads). A value read must write as XML that reads again.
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
  std::string xml;
  try {
    xml = plist::encodeXml(value);
  } catch (const plist::FormatError&) {
    return 0;  // control characters or bad UTF-8 cannot be written as XML
  }
  try {
    (void)plist::decode(xml);
  } catch (const plist::FormatError&) {
    quib::fuzz::broken("XML written from a read value does not read again");
  }
  return 0;
}
