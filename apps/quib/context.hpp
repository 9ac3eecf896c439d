#pragma once

#include <functional>
#include <iosfwd>

namespace quib::cli {

// What the subcommands share: where results go, and the command chosen by the
// parser, run once the global options are in effect.
struct Context {
  std::ostream* out = nullptr;
  std::istream* in = nullptr;
  std::function<void()> action;
};

}  // namespace quib::cli
