#pragma once

#include <string_view>

// Demonstration data answered instead of a server in demonstration mode. The texts are the JSON
// files of data/, embedded at build time; they live as long as the program.
namespace quib::server::samples {

// The "status" answer: a running server with protection on and no pause.
std::string_view status();
// The "stats" answer: one day of hourly statistics.
std::string_view stats();
// The "blocked_services/all" answer: the catalogue of blockable services and their groups.
std::string_view blockedServicesAll();
// The "blocked_services/get" answer: the blocked set, with no day ranges.
std::string_view blockedServicesSchedule();

}  // namespace quib::server::samples
