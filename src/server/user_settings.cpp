/*
 * Reads the containing application's preferences. Each UserDefault looks up its key in the shared
 * suite (or the standard one) on every call to value(); it caches nothing. UserSettings names
 * every preference with its stored key and default. value() is compiled only for the four types
 * instantiated below, which the header declares extern.
 */
#include "server/user_settings.hpp"

#include "server/app_group.hpp"

namespace quib::server {

template <class T>
T UserDefault<T>::value() const {
  const auto stored = appGroupSuiteOrStandard()->object(key_);
  if (!stored) return defaultValue_;
  // Integers are taken through asInt64 rather than by exact type, so any stored form that asInt64
  // converts counts. Anything else falls back to the default.
  if constexpr (std::is_same_v<T, std::int64_t>) {
    if (const auto integer = stored->asInt64()) return *integer;
  } else if (const auto* value = stored->template getIf<T>()) {
    return *value;
  }
  return defaultValue_;
}

template class UserDefault<bool>;
template class UserDefault<std::int64_t>;
template class UserDefault<std::string>;
template class UserDefault<platform::Date>;

// Keys keep the stored spelling, including irregular casing such as "querylog-numberofqueries" and
// "querylog-showstatus". Respelling one would stop reading its existing value. The date default is
// the moment this object was built, not the moment of each read.
UserSettings::UserSettings()
    : dashboard_extraButtonConfirmation("dashboard-extraButtonConfirmation", false),
      dashboard_showMultipleInstancesToolbar("dashboard-showMultipleInstancesToolbar", true),
      statistics_defaultInstanceID("statistics-defaultInstanceID", ""),
      querylog_defaultInstanceID("querylog-defaultInstanceID", ""),
      querylog_numberOfQueries("querylog-numberofqueries", 25),
      querylog_filterStatus("querylog-showstatus", "all"),
      querylog_showLiveLog("querylog-showLiveLog", true),
      querylog_showSearchSuggestions("querylog-showSearchSuggestions", true),
      querylog_showClientIDs("querylog-showClientIDs", false),
      querylog_showDetail("querylog-showdetail", false),
      other_useBiometricLock("other-usebiometriclock", false),
      other_useBiometricLockAfterSeconds("other-usebiometriclockseconds", 1),
      other_askForBiometricAuthAfterDate("other-askforbiometricauthafterdate",
                                         platform::Clock::now()),
      other_adaptableDefault("other-adaptableDefault", 0),
      design_appColorScheme("design-appcolorscheme", 0),
      design_appTheme("design-apptheme", 0),
      appOpenedCount("appOpenedCount", 0),
      userHasTipped("userHasTipped", 0),
      v9_0("v9_0", false),
      showChangelogOnUpdate("showChangelogOnUpdate", true),
      showSiriTipDisableProtectionHome("showSiriTipDisableProtectionHome", true) {}

}  // namespace quib::server
