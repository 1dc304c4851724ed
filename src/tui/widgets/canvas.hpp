#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tui/buffer.hpp"

namespace tui {

// A grid of dots over a block of cells, drawn as braille characters (2 x 4 dots per cell, U+2800 ..
// U+28FF) or, with the ASCII symbol set, as "'", "." and ":" (1 x 2 dots per cell). Dot (0, 0) is the
// top left. A cell takes the style of the last dot set in it; cells without dots are left alone.
class Canvas {
 public:
  // `width` x `height` cells, divided as the symbol set divides them.
  Canvas(std::uint16_t width, std::uint16_t height, SymbolSet set);

  std::uint32_t dot_width() const { return dot_width_; }
  std::uint32_t dot_height() const { return dot_height_; }

  // Dots outside the grid are ignored.
  void set_dot(std::int64_t x, std::int64_t y, const Style& style);
  // Every dot on the straight line between the two dots, both ends included (Bresenham).
  void line(std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1, const Style& style);
  void clear();

  // The cells at `area`'s top left (clipped to the area and the buffer).
  void render(Rect area, Buffer& buf) const;

 private:
  struct DotCell {
    std::uint8_t dots = 0;
    Style style;
  };

  std::uint16_t width_;
  std::uint16_t height_;
  DotGrid grid_;
  std::uint32_t dot_width_;
  std::uint32_t dot_height_;
  std::vector<DotCell> cells_;
};

}  // namespace tui
