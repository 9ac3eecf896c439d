// `quib defaults import`: a property list (XML or binary) replaces a suite's
// entries. Whatever is accepted must be stored and read back unchanged.
#include "fuzz_home.hpp"
#include "fuzz_support.hpp"
#include "platform/plist/codec.hpp"
#include "platform/suite/suite.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quib::fuzz::usePrivateHome();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quib::platform;
  plist::Value root;
  try {
    root = plist::decode(quib::fuzz::bytes(data, size));
  } catch (const plist::FormatError&) {
    return 0;
  }
  const auto* entries = root.getIf<plist::Dictionary>();
  if (!entries) return 0;
  static const std::shared_ptr<Suite> suite = Suite::open("fuzz.import");
  try {
    suite->replaceEntries(*entries);
  } catch (const plist::FormatError&) {
    return 0;  // a value the store cannot write (text that is not UTF-8)
  }
  // Compared as bytes: a NaN read back is the same NaN, but never == itself.
  if (plist::encodeBinary(plist::Value(suite->storedEntries())) !=
      plist::encodeBinary(plist::Value(*entries)))
    quib::fuzz::broken("imported entries read back differently");
  return 0;
}
