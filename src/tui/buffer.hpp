#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tui/rect.hpp"
#include "tui/style.hpp"
#include "tui/symbols.hpp"
#include "tui/text.hpp"

namespace tui {

// One character cell. An empty symbol counts as " ".
struct Cell {
  std::string symbol = " ";
  Color fg = Color::Reset;
  Color bg = Color::Reset;
  Modifier modifier = Modifier::None;
  // A skipped cell is never sent to the terminal.
  bool skip = false;

  void set_symbol(std::string_view s) { symbol.assign(s); }
  void set_char(char32_t c);
  // Lays the style over the cell: colours where the style sets them, modifiers added and removed.
  void set_style(const Style& s);
  // The cell's look as a style with every field set.
  Style style() const;
  void reset() {
    symbol.assign(1, ' ');
    fg = Color::Reset;
    bg = Color::Reset;
    modifier = Modifier::None;
    skip = false;
  }

  friend bool operator==(const Cell& a, const Cell& b) {
    if (a.fg != b.fg || a.bg != b.bg || a.modifier != b.modifier || a.skip != b.skip) return false;
    const std::size_t n = a.symbol.size();
    if (n == b.symbol.size()) {
      if (n == 1) return a.symbol[0] == b.symbol[0];
      if (a.symbol == b.symbol) return true;
    }
    return a.blank() && b.blank();
  }

 private:
  bool blank() const { return symbol.empty() || (symbol.size() == 1 && symbol[0] == ' '); }
};

// A grid of cells covering `area`. All coordinates are absolute (the area need not start at 0,0).
class Buffer {
 public:
  Buffer() = default;
  explicit Buffer(Rect area);
  // A buffer whose cells are all `cell`.
  Buffer(Rect area, const Cell& cell);

  const Rect& area() const { return area_; }

  // The characters widgets draw their borders, bars and marks with (kept across reset and resize).
  SymbolSet symbol_set() const { return symbol_set_; }
  const Symbols& symbols() const { return Symbols::of(symbol_set_); }
  void set_symbol_set(SymbolSet set) { symbol_set_ = set; }

  // The cell at (x, y). Positions outside the area give a scratch cell that is not part of the buffer,
  // so a stray write is harmless; use cell_at() to tell.
  Cell& cell(std::uint16_t x, std::uint16_t y);
  const Cell& cell(std::uint16_t x, std::uint16_t y) const;
  Cell* cell_at(std::uint16_t x, std::uint16_t y);
  const Cell* cell_at(std::uint16_t x, std::uint16_t y) const;

  // Writes text from (x, y) rightwards, one grapheme per cell (two for wide characters), patching each
  // cell with `style`. Control characters and zero-width characters are dropped. Stops at the right edge
  // of the area or after `max_width` columns. Returns the position after the last written cell.
  Position set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style);
  Position set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                       const Style& style);
  Position set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width);
  // Writes the line's spans from (x, y), each span starting at the previous one's start plus its measured
  // width, within `max_width` columns; the line's style is patched over those columns first.
  // With Overflow::Ellipsis a line that does not fit ends in the symbol set's ellipsis.
  Position set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width,
                    Overflow overflow = Overflow::Clip);
  // Patches `style` over every cell of `area` that lies in the buffer.
  void set_style(Rect area, const Style& style);

  // Every cell back to a blank default cell.
  void reset();
  // New area; every cell blank.
  void resize(Rect area);

  // Cells in row-major order.
  const std::vector<Cell>& content() const { return content_; }
  std::vector<Cell>& content() { return content_; }
  std::size_t index_of(std::uint16_t x, std::uint16_t y) const {
    return std::size_t{static_cast<std::uint16_t>(y - area_.y)} * area_.width + (x - area_.x);
  }

 private:
  Rect area_;
  SymbolSet symbol_set_ = SymbolSet::Unicode;
  std::vector<Cell> content_;
  Cell scratch_;
};

}  // namespace tui
