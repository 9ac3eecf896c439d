#pragma once

#include <ostream>

#include "platform/http/request.hpp"

// Readable test failures for the HTTP values.
namespace quib::platform::http {

inline void PrintTo(const HeaderField& field, std::ostream* out) {
  *out << field.name << ": \"" << field.value << "\"";
}

}  // namespace quib::platform::http
