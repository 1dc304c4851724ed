/*
 * Holds two constant tables of drawing symbols, one with box and block characters and one in plain
 * ASCII, and chooses between them by the locale's character encoding. Both tables have static
 * storage, so the reference handed out stays valid.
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
    .bars = {{"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"}, 8},
    .dots = {2, 4, true},
};

// Plain, rounded and thick borders share this one and look alike in ASCII.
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
    // Quarter heights: the lowest bar sits on the baseline, "#" fills the cell as a full block does.
    .bars = {{"_", "-", "=", "#"}, 4},
    .dots = {1, 2, false},
};

}  // namespace

const Symbols& Symbols::of(SymbolSet set) {
  return set == SymbolSet::Ascii ? kAscii : kUnicode;
}

SymbolSet symbol_set_for_locale() {
  // This reads the locale set by setlocale(); a program that never calls it stays in the "C"
  // locale and normally gets Ascii.
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0)) {
    return SymbolSet::Unicode;
  }
  return SymbolSet::Ascii;
}

}  // namespace tui
