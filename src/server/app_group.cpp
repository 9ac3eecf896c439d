/*
 * Checks the values in a shared settings suite against the types this program reads them with.
 * knownKeys builds a map from each checked key to a Check. The instance list must be bytes holding
 * JSON that decodeInstanceList accepts. Its mirror must be an array of one-instance JSON texts.
 * Each listed UserSettings entry must have the type of its UserDefault. checkSharedEntries builds
 * that map once, runs the matching check on each entry and skips unknown keys. It throws
 * InvalidSharedEntryError at the first bad entry in the dictionary's order, with the entry's line
 * as a prefix when it is known.
 */
#include "server/app_group.hpp"

#include <functional>
#include <string_view>

#include "platform/json/decoder.hpp"
#include "server/instance.hpp"
#include "server/instance_storage.hpp"
#include "server/user_settings.hpp"

namespace quib::server {

std::shared_ptr<platform::Suite> appGroupSuiteOrStandard() {
  // Only SuiteError and types derived from it fall back to the standard suite; any other exception
  // from open reaches the caller.
  try {
    return platform::Suite::open(kAppGroupSuiteName);
  } catch (const platform::SuiteError&) {
    return platform::Suite::standard();
  }
}

namespace {

using platform::plist::Array;
using platform::plist::Bytes;
using platform::plist::Value;

// What is wrong with a stored value, or nothing when it is fine.
using Check = std::function<std::optional<std::string>(const Value&)>;

// What keeps the JSON from decoding as a list of `count` instances (any
// number when not given), or nothing.
std::optional<std::string> instancesDecode(std::string_view json,
                                           std::optional<std::size_t> count = std::nullopt) {
  try {
    const auto list = decodeInstanceList(json);
    // With a count, a list of another size is an error: for count 1 and a list of two, this
    // returns "it holds 2".
    if (count && list.size() != *count) return "it holds " + std::to_string(list.size());
    return std::nullopt;
  } catch (const platform::json::DecodingError& e) {
    // A decoding failure is returned as the decoder's message, so the caller can add the key to
    // it.
    return std::string(e.what());
  }
}

std::optional<std::string> checkInstanceStorage(const Value& value) {
  const auto* bytes = value.getIf<Bytes>();
  if (!bytes) return "the instance list must be data, found " + std::string(kindName(value.kind()));
  // Empty data passes without being decoded.
  if (bytes->empty()) return std::nullopt;
  if (auto problem = instancesDecode(
          std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()))) {
    return "the instance list does not decode: " + *problem;
  }
  return std::nullopt;
}

// The mirror holds one JSON text per instance.
std::optional<std::string> checkMirror(const Value& value) {
  const auto* array = value.getIf<Array>();
  if (!array) return "the mirrored instance list must be an array";
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto* text = (*array)[i].getIf<std::string>();
    const std::string where = "item " + std::to_string(i) + " of the mirrored instance list";
    if (!text) return where + " must be text";
    // Wrapping the item in brackets lets the list decoder check it. A count of 1 rejects an item
    // such as "{...},{...}", which decodes as two and reports "it holds 2".
    if (auto problem = instancesDecode("[" + *text + "]", 1)) {
      return where + " does not decode: " + *problem;
    }
  }
  return std::nullopt;
}

template <class T>
Check typeCheck() {
  return [](const Value& value) -> std::optional<std::string> {
    bool ok;
    const char* wanted;
    if constexpr (std::is_same_v<T, bool>) {
      ok = value.is<bool>();
      wanted = "a boolean";
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
      // This goes through asInt64 rather than is<>, so a value passes when asInt64 yields a 64-bit
      // integer, as the message says.
      ok = value.asInt64().has_value();
      wanted = "an integer in the signed 64-bit range";
    } else if constexpr (std::is_same_v<T, std::string>) {
      ok = value.is<std::string>();
      wanted = "text";
    } else {
      ok = value.is<platform::Date>();
      wanted = "a date";
    }
    if (ok) return std::nullopt;
    return std::string("expected ") + wanted + ", found " + kindName(value.kind());
  };
}

std::map<std::string, Check> knownKeys() {
  std::map<std::string, Check> checks;
  checks[InstanceStorage::kStorageKey] = checkInstanceStorage;
  checks["instances"] = checkMirror;
  // A default UserSettings is used only for its keys. Each add registers setting.key() with the
  // check for the T deduced from the UserDefault<T> argument, and a repeated key would overwrite
  // the earlier check.
  const UserSettings settings;
  const auto add = [&]<class T>(const UserDefault<T>& setting) {
    checks[setting.key()] = typeCheck<T>();
  };
  add(settings.dashboard_extraButtonConfirmation);
  add(settings.dashboard_showMultipleInstancesToolbar);
  add(settings.statistics_defaultInstanceID);
  add(settings.querylog_defaultInstanceID);
  add(settings.querylog_numberOfQueries);
  add(settings.querylog_filterStatus);
  add(settings.querylog_showLiveLog);
  add(settings.querylog_showSearchSuggestions);
  add(settings.querylog_showClientIDs);
  add(settings.querylog_showDetail);
  add(settings.other_useBiometricLock);
  add(settings.other_useBiometricLockAfterSeconds);
  add(settings.other_askForBiometricAuthAfterDate);
  add(settings.other_adaptableDefault);
  add(settings.design_appColorScheme);
  add(settings.design_appTheme);
  add(settings.appOpenedCount);
  add(settings.userHasTipped);
  add(settings.v9_0);
  add(settings.showChangelogOnUpdate);
  add(settings.showSiriTipDisableProtectionHome);
  return checks;
}

}  // namespace

void checkSharedEntries(const platform::plist::Dictionary& entries,
                        const std::map<std::string, std::size_t>& lines) {
  // The map is built on the first call, and later calls reuse it.
  static const auto checks = knownKeys();
  for (const auto& [key, value] : entries) {
    const auto check = checks.find(key);
    if (check == checks.end()) continue;
    if (auto problem = check->second(value)) {
      const auto line = lines.find(key);
      throw InvalidSharedEntryError(
          (line != lines.end() ? "line " + std::to_string(line->second) + ", " : std::string()) +
          "key \"" + key + "\": " + *problem);
    }
  }
}

}  // namespace quib::server
