#pragma once

#include <memory>

#include "platform/suite/suite.hpp"

namespace quib::server {

// The settings suite the containing application shares with us.
inline constexpr const char* kAppGroupSuiteName = "group.lanternworks.orrinet-home-remote";

// The shared suite, or the process's standard suite when it cannot be opened.
std::shared_ptr<platform::Suite> appGroupSuiteOrStandard();

}  // namespace quib::server
