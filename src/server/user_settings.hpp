#pragma once

#include <cstdint>
#include <string>

#include "platform/date.hpp"

namespace quib::server {

// One preference of the containing application: its stored key and the value
// used when nothing usable is stored. Read-only here; every read goes to the
// shared suite.
template <class T>
class UserDefault {
 public:
  UserDefault(std::string key, T defaultValue)
      : key_(std::move(key)), defaultValue_(std::move(defaultValue)) {}

  const std::string& key() const { return key_; }
  const T& defaultValue() const { return defaultValue_; }
  // The stored value when it has this property's type, else the default.
  T value() const;

 private:
  std::string key_;
  T defaultValue_;
};

extern template class UserDefault<bool>;
extern template class UserDefault<std::int64_t>;
extern template class UserDefault<std::string>;
extern template class UserDefault<platform::Date>;

// The containing application's preference keys, spelled exactly as it stores
// them. Of these, only the colour scheme is read by this system.
class UserSettings {
 public:
  UserSettings();

  UserDefault<bool> dashboard_extraButtonConfirmation;
  UserDefault<bool> dashboard_showMultipleInstancesToolbar;
  UserDefault<std::string> statistics_defaultInstanceID;
  UserDefault<std::string> querylog_defaultInstanceID;
  UserDefault<std::int64_t> querylog_numberOfQueries;
  UserDefault<std::string> querylog_filterStatus;
  UserDefault<bool> querylog_showLiveLog;
  UserDefault<bool> querylog_showSearchSuggestions;
  UserDefault<bool> querylog_showClientIDs;
  UserDefault<bool> querylog_showDetail;
  UserDefault<bool> other_useBiometricLock;
  UserDefault<std::int64_t> other_useBiometricLockAfterSeconds;
  UserDefault<platform::Date> other_askForBiometricAuthAfterDate;
  UserDefault<std::int64_t> other_adaptableDefault;
  UserDefault<std::int64_t> design_appColorScheme;
  UserDefault<std::int64_t> design_appTheme;
  UserDefault<std::int64_t> appOpenedCount;
  UserDefault<std::int64_t> userHasTipped;
  UserDefault<bool> v9_0;
  UserDefault<bool> showChangelogOnUpdate;
  UserDefault<bool> showSiriTipDisableProtectionHome;
};

}  // namespace quib::server
