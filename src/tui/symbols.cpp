/*
 * Holds two constant symbol tables and the choice between them: the locale's character set yields
 * a set, and the lookup turns that into a reference to a static table, which stays valid for the
 * whole program.
 */
#include "tui/symbols.hpp"

#include <langinfo.h>
#include <strings.h>

namespace tui {
namespace {

constexpr Symbols kUnicode{
    .plain = {"─", "│", "┌", "┐", "└", "┘"},
    .rounded = {"─", "│", "╭", "╮", "╰", "╯"},
    .double_line = {"═", "║", "╔", "╗", "╚", "╝"},
    .thick = {"━", "┃", "┏", "┓", "┗", "┛"},
    .vertical = {"║", "█", "▲", "▼"},
    .horizontal = {"═", "█", "◄", "►"},
    .gauge_fill = "█",
    .gauge_eighths = true,
    .ellipsis = "…",
};

// Shared by three border styles, so in ASCII plain, rounded and thick look the same; the double
// one differs by its "=".
constexpr BorderSymbols kAsciiBorder{"-", "|", "+", "+", "+", "+"};
constexpr Symbols kAscii{
    .plain = kAsciiBorder,
    .rounded = kAsciiBorder,
    .double_line = {"=", "|", "+", "+", "+", "+"},
    .thick = kAsciiBorder,
    .vertical = {"|", "#", "^", "v"},
    .horizontal = {"-", "#", "<", ">"},
    .gauge_fill = "#",
    .gauge_eighths = false,
    .ellipsis = "~",
};

}  // namespace

const Symbols& Symbols::of(SymbolSet set) {
  return set == SymbolSet::Ascii ? kAscii : kUnicode;
}

// Case and the hyphen do not matter, so "utf8" gives Unicode; a null name falls back to ASCII.
SymbolSet symbol_set_for_locale() {
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0)) {
    return SymbolSet::Unicode;
  }
  return SymbolSet::Ascii;
}

}  // namespace tui
