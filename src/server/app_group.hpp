#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

#include "platform/error.hpp"
#include "platform/plist/value.hpp"
#include "platform/suite/suite.hpp"

namespace quib::server {

// The settings suite the containing application shares with us.
inline constexpr const char* kAppGroupSuiteName = "group.lanternworks.orrinet-home-remote";

// The shared suite, or the process's standard suite when it cannot be opened.
// A shared suite that opens but is damaged is not replaced by the standard
// one: its SuiteDamagedError reaches the caller.
std::shared_ptr<platform::Suite> appGroupSuiteOrStandard();

// An entry of the shared suite whose stored value does not have the type, or
// does not decode as the value, that this system reads from it.
class InvalidSharedEntryError : public Error {
 public:
  using Error::Error;
};

// Checks every entry of `entries` whose key this system reads with a known
// type: the instance list ("instanceStorage", whose JSON must decode), its
// mirror ("instances") and the containing application's preference keys.
// Other keys are not looked at. `lines` gives, when known, the line of each
// entry in the file the entries came from, for the message. Throws
// InvalidSharedEntryError naming the first bad key.
void checkSharedEntries(const platform::plist::Dictionary& entries,
                        const std::map<std::string, std::size_t>& lines = {});

}  // namespace quib::server
