/*
 * Translates system symbol names for the renderers by a linear search of one constant table. Each
 * public function looks up the row for a name and returns one column of it, or the placeholder
 * when no row matches. Several names share a glyph, so a glyph alone does not tell which name
 * asked for it.
 */
#include "host/symbols.hpp"

#include <array>

namespace quib::host {
namespace {

// One row of the table. Every field views a string literal, so the views returned from here stay
// valid for the whole run.
struct Symbol {
  std::string_view name;
  std::string_view glyph;  // one terminal column wide
  std::string_view icon;
};

// The one table. Glyphs are chosen from characters terminals draw one column
// wide; icons are file names of the Material Design Icons package (npm
// @mdi/svg), which the web face embeds at build time from this very column.
constexpr std::array kSymbols = {
    Symbol{"shield.fill", "\u26E8", "shield"},                                  // ⛨
    Symbol{"shield", "\u26C9", "shield-outline"},                               // ⛉
    Symbol{"shield.slash.fill", "\u2298", "shield-off"},                        // ⊘
    Symbol{"checkmark.shield.fill", "\u26E8", "shield-check"},                  // ⛨
    Symbol{"xmark.shield.fill", "\u2298", "shield-remove"},                     // ⊘
    Symbol{"wifi.exclamationmark", "\u26A0", "wifi-alert"},                     // ⚠
    Symbol{"timer", "\u23F2", "timer-outline"},                                 // ⏲
    Symbol{"power", "\u23FB", "power"},                                         // ⏻
    Symbol{"externaldrive", "\u26C1", "harddisk"},                              // ⛁
    Symbol{"list.bullet.rectangle.portrait.fill", "\u2630", "clipboard-list"},  // ☰
    Symbol{"safari", "\u2295", "compass"},                                      // ⊕
    Symbol{"server.rack", "\u2637", "server"},                                  // ☷
    Symbol{"house", "\u2302", "home"},                                          // ⌂
    Symbol{"checkmark", "\u2713", "check"},                                     // ✓
    Symbol{"xmark", "\u2717", "close"},                                         // ✗
    Symbol{"checkmark.circle.fill", "\u2713", "check-circle"},                  // ✓
    Symbol{"xmark.circle.fill", "\u2717", "close-circle"},                      // ✗
    Symbol{"plus", "+", "plus"},
    Symbol{"pause.fill", "\u2016", "pause"},          // ‖
    Symbol{"play.fill", "\u25B6", "play"},            // ▶
    Symbol{"network", "\u2318", "lan"},               // ⌘
    Symbol{"chart.bar.fill", "\u2587", "chart-bar"},  // ▇
};

// Linear scan, first match wins; names compare exactly, letter case included, so "Shield" finds
// nothing. Returns a pointer into the static table, or null.
const Symbol* find(std::string_view name) {
  for (const auto& s : kSymbols) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

}  // namespace

// An unknown or empty name yields kPlaceholderGlyph: terminalGlyph("no.such.symbol") returns the
// placeholder, never an error.
std::string_view terminalGlyph(std::string_view symbol) {
  const auto* s = find(symbol);
  return s ? s->glyph : kPlaceholderGlyph;
}

// Same lookup as terminalGlyph, reading the icon column; unknown names get kPlaceholderIcon.
std::string_view htmlIconName(std::string_view symbol) {
  const auto* s = find(symbol);
  return s ? s->icon : kPlaceholderIcon;
}

// Lets a caller tell a real match from a fallback, which the two lookups hide by returning the
// placeholder.
bool isKnownSymbol(std::string_view symbol) {
  return find(symbol) != nullptr;
}

}  // namespace quib::host
