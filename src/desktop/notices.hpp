#pragma once

#include <string>
#include <vector>

#include "desktop/protection_state.hpp"

// What is worth a desktop notification between two states of the host: the
// end of a pause, a server lost or found again, a certificate refused. One
// notice per change: the same state seen again (a reload) gives none.
namespace quib::desktop {

struct Notice {
  std::string summary;  // plain text
  std::string body;     // plain text; the sender escapes it for the service's markup

  bool operator==(const Notice&) const = default;
};

// A server seen for the first time gives a notice only for a refused
// certificate; one that goes from the state gives none.
std::vector<Notice> noticesBetween(const HostState& before, const HostState& after);

}  // namespace quib::desktop
