#pragma once

#include <CLI/App.hpp>
#include <CLI/Error.hpp>

namespace quib::cli {

// A command that only groups others (`quib instances`) wants one of them.
// Asked after the line is read, not as the parser's own requirement: that one
// is checked before the words the command does not know, so `quib instances
// --bogus` or `quib instances lsit` said only "A subcommand is required"
// instead of naming the word; and --help anywhere on the line still wins.
inline void requireOneSubcommand(CLI::App* command) {
  command->require_subcommand(0, 1);
  command->callback([command] {
    if (command->get_subcommands().empty()) throw CLI::RequiredError("A subcommand");
  });
}

}  // namespace quib::cli
