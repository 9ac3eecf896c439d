#pragma once

#include <string>

#include "platform/http/pin_store.hpp"
#include "platform/suite/suite.hpp"

// How pins and refusals are written into their suites, shared by the free
// functions of certificate_pins.hpp and the SuitePinStore. Internal to http.
namespace quib::platform::http::detail {

// Makes `sha256` the pin of `key` unless it is already (one transaction).
void recordVerifiedIn(Suite& suite, const std::string& key, const std::string& sha256);
// Keeps the refusal unless the same one is kept already.
void recordRefusalIn(Suite& suite, const std::string& host, int port, PinRefusal reason,
                     const std::string& presentedSha256);

}  // namespace quib::platform::http::detail
