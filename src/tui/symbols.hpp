#pragma once

// The characters the toolkit draws on its own (borders, scroll bars, gauges, the mark of cut text), in a
// Unicode set and an ASCII set for terminals and locales that cannot show UTF-8.

#include <array>
#include <cstdint>
#include <string_view>

namespace tui {

enum class SymbolSet : std::uint8_t { Unicode, Ascii };

struct BorderSymbols {
  std::string_view horizontal;
  std::string_view vertical;
  std::string_view top_left;
  std::string_view top_right;
  std::string_view bottom_left;
  std::string_view bottom_right;
};

struct ScrollbarSymbols {
  std::string_view track;
  std::string_view thumb;
  std::string_view begin;
  std::string_view end;
};

// The bars of a sparkline: levels[0] is the lowest non-empty bar and levels[count - 1] fills the cell.
struct BarLevels {
  std::array<std::string_view, 8> levels;
  std::uint8_t count;
};

// How a dot canvas divides one cell: `columns` x `rows` dots. Braille cells hold 2 x 4 dots; the ASCII
// cells 1 x 2: "'" the upper dot, "." the lower one, ":" both.
struct DotGrid {
  std::uint8_t columns;
  std::uint8_t rows;
  bool braille;
};

struct Symbols {
  BorderSymbols plain;
  BorderSymbols rounded;
  BorderSymbols double_line;
  BorderSymbols thick;
  ScrollbarSymbols vertical;
  ScrollbarSymbols horizontal;
  // A filled gauge cell.
  std::string_view gauge_fill;
  // Whether the gauge may draw a partly filled cell in eighths.
  bool gauge_eighths;
  // Ends (or starts) text that was cut to fit; one column wide.
  std::string_view ellipsis;
  // Sparkline bars, lowest first.
  BarLevels bars;
  // The dots of charts.
  DotGrid dots;

  static const Symbols& of(SymbolSet set);
};

// Unicode when the locale's character set (LC_CTYPE, as set by setlocale) is UTF-8, ASCII otherwise.
SymbolSet symbol_set_for_locale();

}  // namespace tui
