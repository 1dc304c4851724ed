/*
 * Collects dots as one bit mask per cell and turns each mask into a single character when drawn.
 * Both drawing paths end in set_dot(), which does the clipping and picks cell and bit, so line()
 * may be given ends outside the grid. The cells are stored row by row, and render() only reads
 * them, so a canvas can be drawn more than once.
 */
#include "tui/widgets/canvas.hpp"

#include <cstdlib>
#include <string>

#include "tui/unicode.hpp"

namespace tui {
namespace {

// The braille bit of each dot, by row (0 .. 3) and column (0 .. 1).
constexpr std::uint8_t kBrailleBit[4][2] = {{0x01, 0x08}, {0x02, 0x10}, {0x04, 0x20}, {0x40, 0x80}};

// ASCII cells: bit 0 the upper dot, bit 1 the lower one.
constexpr const char* kAsciiDots[4] = {" ", "'", ".", ":"};

}  // namespace

Canvas::Canvas(std::uint16_t width, std::uint16_t height, SymbolSet set)
    : width_(width),
      height_(height),
      grid_(Symbols::of(set).dots),
      dot_width_(std::uint32_t{width} * grid_.columns),
      dot_height_(std::uint32_t{height} * grid_.rows),
      cells_(std::size_t{width} * height) {}

void Canvas::set_dot(std::int64_t x, std::int64_t y, const Style& style) {
  // Checked while the values are still signed and 64 bits wide; after the casts below a negative
  // dot would become a huge index.
  if (x < 0 || y < 0 || x >= dot_width_ || y >= dot_height_) return;
  const auto col = static_cast<std::uint32_t>(x), row = static_cast<std::uint32_t>(y);
  // With 2 x 4 dots per cell and a width of 10 cells, dot (5, 6) falls in row 1, column 2, index
  // 12; there dx is 1 and dy is 2, which selects bit 0x20.
  DotCell& c = cells_[std::size_t{row / grid_.rows} * width_ + col / grid_.columns];
  const std::uint32_t dx = col % grid_.columns, dy = row % grid_.rows;
  c.dots |= grid_.braille ? kBrailleBit[dy][dx] : static_cast<std::uint8_t>(1U << dy);
  c.style = style;
}

void Canvas::line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, const Style& style) {
  const std::int64_t dx = std::llabs(x1 - x0), dy = -std::llabs(y1 - y0);
  const std::int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  std::int64_t err = dx + dy;
  for (;;) {
    set_dot(x0, y0, style);
    if (x0 == x1 && y0 == y1) return;
    const std::int64_t e2 = 2 * err;
    // Both tests use the e2 taken before either step, so one pass can move diagonally. From (0, 0)
    // to (2, 1), err starts at 1 and the dots are (0, 0), (1, 1) and (2, 1).
    if (e2 >= dy) err += dy, x0 += sx;
    if (e2 <= dx) err += dx, y0 += sy;
  }
}

void Canvas::clear() {
  for (DotCell& c : cells_) c = DotCell{};
}

void Canvas::render(Rect area, Buffer& buf) const {
  const Rect shown =
      Rect{area.x, area.y, std::min(area.width, width_), std::min(area.height, height_)}.intersection(
          buf.area());
  for (std::uint16_t y = shown.y; y < shown.bottom(); ++y) {
    for (std::uint16_t x = shown.x; x < shown.right(); ++x) {
      // Counted from the area's corner, not from the clipped rectangle's, so clipping hides cells
      // without shifting the picture.
      const DotCell& d = cells_[std::size_t{static_cast<std::uint16_t>(y - area.y)} * width_ + (x - area.x)];
      if (d.dots == 0) continue;
      Cell& c = buf.cell(x, y);
      if (grid_.braille) {
        char bytes[4];
        c.set_symbol(std::string_view(bytes, unicode::encode_utf8(char32_t{0x2800} + d.dots, bytes)));
      } else {
        c.set_symbol(kAsciiDots[d.dots & 3U]);
      }
      c.set_style(d.style);
    }
  }
}

}  // namespace tui
