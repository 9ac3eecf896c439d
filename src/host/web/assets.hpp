#pragma once

#include <span>
#include <string_view>

// The page's files, embedded at build time (assets/ and the icon package).
namespace quib::host::web::assets {

std::string_view indexHtml();
std::string_view appCss();
std::string_view appJs();

struct Icon {
  std::string_view name;  // the icon package's file name, without ".svg"
  std::string_view svg;
};
// Every icon the symbol table names, and the placeholder.
std::span<const Icon> icons();

}  // namespace quib::host::web::assets
