#pragma once

#include <string_view>

// Test files embedded by cmake/Embed.cmake, to check the embedding itself.
namespace quib::server::samples::testing {

std::string_view allBytes();
std::string_view emptyFile();

}  // namespace quib::server::samples::testing
