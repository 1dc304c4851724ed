/*
 * Keeps a rectangle of character cells in one row-major vector and lays text and styles over it.
 * Coordinates are absolute and are checked or clipped against area_ first, because index_of()
 * checks nothing itself. Plain strings and spans end up in set_stringn(); whole lines go to the
 * line renderer, which writes into this buffer.
 */
#include "tui/buffer.hpp"

#include <algorithm>

#include "tui/line_render.hpp"
#include "tui/unicode.hpp"

namespace tui {

void Cell::set_char(char32_t c) {
  char bytes[4];
  symbol.assign(bytes, unicode::encode_utf8(c, bytes));
}

void Cell::set_style(const Style& s) {
  if (s.foreground) fg = *s.foreground;
  if (s.background) bg = *s.background;
  // Removal comes last, so a modifier both added and removed ends up off.
  modifier = (modifier | s.add_modifiers) & ~s.sub_modifiers;
}

Style Cell::style() const {
  Style s;
  s.foreground = fg;
  s.background = bg;
  s.add_modifiers = modifier;
  // Naming the absent modifiers as removed makes the style reproduce this look on a cell that had
  // others.
  s.sub_modifiers = ~modifier;
  return s;
}

Buffer::Buffer(Rect area) : area_(area), content_(area.area()) {}

Buffer::Buffer(Rect area, const Cell& cell) : area_(area), content_(area.area(), cell) {}

Cell* Buffer::cell_at(std::uint16_t x, std::uint16_t y) {
  if (!area_.contains(Position{x, y})) return nullptr;
  return &content_[index_of(x, y)];
}

const Cell* Buffer::cell_at(std::uint16_t x, std::uint16_t y) const {
  if (!area_.contains(Position{x, y})) return nullptr;
  return &content_[index_of(x, y)];
}

Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) {
  if (Cell* c = cell_at(x, y)) return *c;
  // Clears what an earlier stray write left. There is one scratch cell per buffer, so two such
  // references name the same cell.
  scratch_.reset();
  return scratch_;
}

const Cell& Buffer::cell(std::uint16_t x, std::uint16_t y) const {
  static const Cell blank;
  if (const Cell* c = cell_at(x, y)) return *c;
  return blank;
}

Position Buffer::set_string(std::uint16_t x, std::uint16_t y, std::string_view text, const Style& style) {
  return set_stringn(x, y, text, SIZE_MAX, style);
}

Position Buffer::set_stringn(std::uint16_t x, std::uint16_t y, std::string_view text, std::size_t max_width,
                             const Style& style) {
  if (!area_.contains(Position{x, y})) return Position{x, y};
  // At least 1 before the limit, as x lies inside the area: a right edge of 10 and x = 7 leave 3
  // columns.
  std::size_t remaining = std::min<std::size_t>(max_width, area_.right() - x);
  unicode::GraphemeIterator it(text);
  unicode::Grapheme g;
  while (it.next(g)) {
    if (g.control || g.width == 0) continue;
    const auto w = static_cast<std::size_t>(g.width);
    // A wide character is not split: with one column left, writing stops, even if narrower text
    // follows.
    if (w > remaining) break;
    remaining -= w;
    Cell& c = content_[index_of(x, y)];
    c.symbol.assign(g.text);
    c.set_style(style);
    // Columns covered by a wide character become default blanks, so old text does not linger
    // there; `style` is not applied to them.
    for (std::uint16_t i = 1; i < w; ++i) content_[index_of(static_cast<std::uint16_t>(x + i), y)].reset();
    x = static_cast<std::uint16_t>(x + w);
  }
  return Position{x, y};
}

Position Buffer::set_span(std::uint16_t x, std::uint16_t y, const Span& span, std::uint16_t max_width) {
  return set_stringn(x, y, span.content, max_width, span.style);
}

Position Buffer::set_line(std::uint16_t x, std::uint16_t y, const Line& line, std::uint16_t max_width,
                          Overflow overflow) {
  if (!area_.contains(Position{x, y})) return Position{x, y};
  const auto width = static_cast<std::uint16_t>(std::min<std::uint32_t>(max_width, area_.right() - x));
  detail::render_line(line, Rect{x, y, width, 1}, *this, Alignment::Left, true, overflow);
  // Taken from the line's measured width, capped at the room given, not from what the renderer
  // wrote.
  const std::size_t used = std::min<std::size_t>(line.width(), width);
  return Position{static_cast<std::uint16_t>(x + used), y};
}

void Buffer::set_style(Rect area, const Style& style) {
  if (style.is_empty()) return;
  const Rect r = area.intersection(area_);
  if (r.is_empty()) return;
  for (std::uint16_t y = r.y; y < r.bottom(); ++y) {
    // Clipping to area_ keeps the r.width cells from here within one row of the vector.
    Cell* row = &content_[index_of(r.x, y)];
    for (std::uint16_t i = 0; i < r.width; ++i) row[i].set_style(style);
  }
}

void Buffer::reset() {
  for (Cell& c : content_) c.reset();
}

// Pointers and references to cells obtained earlier are invalid after this.
void Buffer::resize(Rect area) {
  area_ = area;
  content_.assign(area.area(), Cell{});
}

}  // namespace tui
