#pragma once

#include <optional>
#include <string>

#include "platform/plist/value.hpp"

namespace quib::cli {

// The property-list text form the settings tool prints:
//   { key = value; "quoted key" = "text"; data = {length = 2, bytes = 0x0a0b}; }
std::string openStepText(const platform::plist::Value& value, int indent = 0);

// A typed value from the command line: -string, -int, -float, -bool, -date, -data.
// Throws UsageError when the text does not fit the type.
platform::plist::Value parseTypedValue(const std::string& type, const std::string& text);

}  // namespace quib::cli
