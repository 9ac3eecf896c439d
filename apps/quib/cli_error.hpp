#pragma once

#include "platform/error.hpp"

namespace quib::cli {

// Bad arguments: the command prints its usage and exits 2.
class UsageError : public Error {
 public:
  using Error::Error;
};

// The command could not do what was asked (missing suite or key, unreadable
// data): exits 1.
class CommandError : public Error {
 public:
  using Error::Error;
};

}  // namespace quib::cli
