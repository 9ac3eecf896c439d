// Keyed archives as stored in settings and intents: anything that is not an
// archive of the asked-for class gives nothing, never a crash.
#include "fuzz_support.hpp"
#include "platform/archive/keyed_archive.hpp"
#include "platform/intents/in_object.hpp"
#include "settings/color.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quib::platform;
  const plist::Bytes input(data, data + size);
  if (auto color = archive::unarchivedObject<Defaults::Color>(input)) {
    // A colour read is one that archives and reads back the same (compared as
    // bytes: a NaN component never equals itself).
    const plist::Bytes once = archive::archivedData(*color);
    auto again = archive::unarchivedObject<Defaults::Color>(once);
    if (!again || archive::archivedData(*again) != once)
      quib::fuzz::broken("colour changed on an archive round trip");
  }
  (void)archive::unarchivedObject<intents::INObject>(input);
  (void)archive::unarchiveFields(input, "WidgetInstance");
  return 0;
}
