#pragma once

#include <algorithm>
#include <cstdint>

namespace tui {

struct Position {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  friend constexpr bool operator==(const Position&, const Position&) = default;
};

struct Margin {
  std::uint16_t vertical = 0;
  std::uint16_t horizontal = 0;
};

// A rectangle of cells. Edges saturate at 65535.
struct Rect {
  std::uint16_t x = 0;
  std::uint16_t y = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;

  constexpr std::uint32_t area() const { return std::uint32_t{width} * height; }
  constexpr bool is_empty() const { return width == 0 || height == 0; }
  constexpr std::uint16_t left() const { return x; }
  constexpr std::uint16_t top() const { return y; }
  // One past the last column / row.
  constexpr std::uint16_t right() const {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{x} + width, 0xFFFF));
  }
  constexpr std::uint16_t bottom() const {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(std::uint32_t{y} + height, 0xFFFF));
  }
  constexpr bool contains(Position p) const {
    return p.x >= x && p.x < right() && p.y >= y && p.y < bottom();
  }

  // Shrunk by the margin on each side; empty (at the centre-ward edge) when the margin is too large.
  constexpr Rect inner(Margin m) const {
    if (std::uint32_t{width} < 2U * m.horizontal || std::uint32_t{height} < 2U * m.vertical) {
      return Rect{x, y, 0, 0};
    }
    return Rect{static_cast<std::uint16_t>(x + m.horizontal), static_cast<std::uint16_t>(y + m.vertical),
                static_cast<std::uint16_t>(width - 2 * m.horizontal),
                static_cast<std::uint16_t>(height - 2 * m.vertical)};
  }

  // The common part of both rectangles (empty when they do not overlap).
  constexpr Rect intersection(const Rect& o) const {
    const std::uint16_t x1 = std::max(x, o.x);
    const std::uint16_t y1 = std::max(y, o.y);
    const std::uint16_t x2 = std::min(right(), o.right());
    const std::uint16_t y2 = std::min(bottom(), o.bottom());
    return Rect{x1, y1, static_cast<std::uint16_t>(x2 > x1 ? x2 - x1 : 0),
                static_cast<std::uint16_t>(y2 > y1 ? y2 - y1 : 0)};
  }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace tui
