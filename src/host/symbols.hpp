#pragma once

#include <string_view>

// System symbol names as the renderers draw them, from one table: a Unicode
// glyph for the terminal, an icon name for HTML. An unknown name draws a
// neutral placeholder, never an error. Icon names are files of the icon
// package the web face embeds.
namespace quib::host {

inline constexpr std::string_view kPlaceholderGlyph = "\u25A1";  // □
inline constexpr std::string_view kPlaceholderIcon = "square-rounded-outline";

std::string_view terminalGlyph(std::string_view symbol);
std::string_view htmlIconName(std::string_view symbol);
bool isKnownSymbol(std::string_view symbol);

}  // namespace quib::host
