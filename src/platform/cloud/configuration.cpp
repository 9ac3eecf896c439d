/*
 * Keeps the chosen cloud key-value store as a dictionary under kStoreChoiceKey in the standard
 * suite, and opens it. readStoreChoice falls back to a default StoreChoice on a read error, an odd
 * shape, an unknown or off kind, or an empty location; openChosenStore turns a failing open into
 * an OffStore so settings stay on this machine.
 */
#include "platform/cloud/configuration.hpp"

#include "platform/cloud/folder_store.hpp"
#include "platform/cloud/redis_store.hpp"
#include "platform/log.hpp"
#include "platform/suite/suite.hpp"
#include "platform/text/enum_text.hpp"

namespace quib::platform::cloud {

namespace {
// A missing key and a non-string value both read as empty text.
std::string text(const plist::Dictionary& d, const char* key) {
  const auto it = d.find(key);
  if (it == d.end()) return {};
  const auto* value = it->second.getIf<std::string>();
  return value ? *value : std::string();
}
}  // namespace

StoreChoice readStoreChoice() {
  std::optional<plist::Value> stored;
  try {
    stored = Suite::standard()->object(kStoreChoiceKey);
  } catch (const Error&) {
    return {};
  }
  const auto* d = stored ? stored->getIf<plist::Dictionary>() : nullptr;
  if (!d) return {};
  StoreChoice choice;
  const auto kind = text::enumFromText<StoreChoice::Kind>(text(*d, "kind"));
  if (!kind || *kind == StoreChoice::Kind::off) return {};
  choice.kind = *kind;
  choice.location = text(*d, "location");
  choice.passwordFile = text(*d, "passwordFile");
  // A choice without a location is dropped whole, even with a known kind.
  if (choice.location.empty()) return {};
  return choice;
}

void writeStoreChoice(const StoreChoice& choice) {
  if (choice.kind == StoreChoice::Kind::off) {
    Suite::standard()->removeObject(kStoreChoiceKey);
    return;
  }
  plist::Dictionary d{{"kind", plist::Value(std::string(text::enumText(choice.kind, "off")))},
                      {"location", plist::Value(choice.location)}};
  // An empty password file is left out of the stored dictionary, and reads back as empty.
  if (!choice.passwordFile.empty()) d["passwordFile"] = plist::Value(choice.passwordFile);
  Suite::standard()->set(kStoreChoiceKey, plist::Value(std::move(d)));
}

std::shared_ptr<KeyValueStore> openStore(const StoreChoice& choice) {
  switch (choice.kind) {
    case StoreChoice::Kind::folder:
      return std::make_shared<FolderStore>(choice.location);
    case StoreChoice::Kind::redis:
      return RedisStore::open(choice.location, choice.passwordFile);
    case StoreChoice::Kind::off:
      break;
  }
  // Off, and any kind value not listed above, fall through to an OffStore.
  return std::make_shared<OffStore>();
}

std::shared_ptr<KeyValueStore> openChosenStore() {
  try {
    return openStore(readStoreChoice());
  } catch (const Error& e) {
    log::debugPrint(std::string("cloud store unavailable, settings stay on this machine: ") +
                    e.what());
    return std::make_shared<OffStore>();
  }
}

}  // namespace quib::platform::cloud
