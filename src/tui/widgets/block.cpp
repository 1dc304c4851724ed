/*
 * Draws a frame with titles into a buffer and works out the area left inside it. Drawing goes in
 * layers, later ones covering earlier ones: the block's style, the border sides, the corners, then
 * the titles over the top row. The inner area is computed separately from the same borders and
 * titles, so a change to which rows or columns the frame takes must be made in both places.
 */
#include "tui/widgets/block.hpp"

#include <algorithm>

#include "tui/line_render.hpp"

namespace tui {
namespace {

const BorderSymbols& border_set(BorderType t, const Symbols& symbols) {
  switch (t) {
    case BorderType::Rounded:
      return symbols.rounded;
    case BorderType::Double:
      return symbols.double_line;
    case BorderType::Thick:
      return symbols.thick;
    case BorderType::Plain:
      break;
  }
  // Plain leaves the switch and ends here, as would a value outside the enum, so a set is returned
  // in every case.
  return symbols.plain;
}

}  // namespace

Rect Block::inner(Rect area) const {
  Rect inner = area;
  if (has_border(borders_, Borders::Left)) {
    // Capped at the area's right edge, so an area of no width keeps its x instead of moving past
    // its own end.
    inner.x = std::min<std::uint16_t>(static_cast<std::uint16_t>(inner.x + (inner.x < 0xFFFF ? 1 : 0)),
                                      area.right());
    inner.width = static_cast<std::uint16_t>(inner.width > 0 ? inner.width - 1 : 0);
  }
  // A top border and titles share one row, so having both still takes only one: 10x5 with all
  // borders leaves 8x3.
  if (has_border(borders_, Borders::Top) || !titles_.empty()) {
    inner.y = std::min<std::uint16_t>(static_cast<std::uint16_t>(inner.y + (inner.y < 0xFFFF ? 1 : 0)),
                                      area.bottom());
    inner.height = static_cast<std::uint16_t>(inner.height > 0 ? inner.height - 1 : 0);
  }
  if (has_border(borders_, Borders::Right)) {
    inner.width = static_cast<std::uint16_t>(inner.width > 0 ? inner.width - 1 : 0);
  }
  if (has_border(borders_, Borders::Bottom)) {
    inner.height = static_cast<std::uint16_t>(inner.height > 0 ? inner.height - 1 : 0);
  }
  return inner;
}

void Block::render(Rect area, Buffer& buf) const {
  // Clipped before anything is drawn, so the borders follow the edges of the visible part.
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);

  const BorderSymbols& set = border_set(border_type_, buf.symbols());
  auto put = [&](std::uint16_t x, std::uint16_t y, std::string_view symbol) {
    Cell& c = buf.cell(x, y);
    c.set_symbol(symbol);
    c.set_style(border_style_);
  };
  const std::uint16_t left = area.x;
  const std::uint16_t top = area.y;
  // The last column and row are inclusive; the empty check above keeps these subtractions from
  // going below zero.
  const auto right = static_cast<std::uint16_t>(area.right() - 1);
  const auto bottom = static_cast<std::uint16_t>(area.bottom() - 1);
  const bool l = has_border(borders_, Borders::Left);
  const bool t = has_border(borders_, Borders::Top);
  const bool r = has_border(borders_, Borders::Right);
  const bool b = has_border(borders_, Borders::Bottom);
  if (l) {
    for (std::uint16_t y = top; y <= bottom; ++y) put(left, y, set.vertical);
  }
  if (t) {
    for (std::uint16_t x = left; x <= right; ++x) put(x, top, set.horizontal);
  }
  if (r) {
    for (std::uint16_t y = top; y <= bottom; ++y) put(right, y, set.vertical);
  }
  if (b) {
    for (std::uint16_t x = left; x <= right; ++x) put(x, bottom, set.horizontal);
  }
  // Corners replace the side symbols where two borders meet. In a block one column wide the left
  // corners are written last and stay.
  if (r && b) put(right, bottom, set.bottom_right);
  if (r && t) put(right, top, set.top_right);
  if (l && b) put(left, bottom, set.bottom_left);
  if (l && t) put(left, top, set.top_left);

  if (titles_.empty()) return;
  // The title strip: the top row between the side borders.
  const std::uint16_t strip_x = static_cast<std::uint16_t>(area.x + (l ? 1 : 0));
  // Signed, because a block one column wide with both side borders gives -1.
  const int strip_w = int{area.width} - (l ? 1 : 0) - (r ? 1 : 0);
  if (strip_w <= 0) return;
  const Rect strip{strip_x, top, static_cast<std::uint16_t>(strip_w), 1};
  buf.set_style(strip, title_style_);

  // Right-aligned titles first, then centred, then left, so that left titles end on top. Titles of one
  // alignment follow each other with one blank column between them.
  for (Alignment align : {Alignment::Right, Alignment::Center, Alignment::Left}) {
    std::vector<const Line*> group;
    for (const Line& title : titles_) {
      if (title.alignment.value_or(title_alignment_) == align) group.push_back(&title);
    }
    if (group.empty()) continue;
    if (align == Alignment::Left) {
      std::uint32_t x = strip.x;
      for (const Line* title : group) {
        // Also keeps the subtraction below from wrapping once a title has filled the strip.
        if (x >= strip.right()) break;
        const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(title->width(), strip.right() - x));
        detail::render_line(*title, Rect{static_cast<std::uint16_t>(x), top, w, 1}, buf, Alignment::Left,
                            true, title_overflow_);
        x += w + 1U;
      }
    } else {
      std::size_t total = 0;
      for (const Line* title : group) total += title->width();
      // One blank column between neighbours. Widths 3 and 4 total 8, so in a strip of 10 the group
      // starts at offset 1 when centred and 2 when right-aligned.
      total += group.size() - 1;
      // A group wider than the strip leaves no room, so it starts at the left edge and loses its
      // end.
      const std::size_t used = std::min<std::size_t>(total, strip.width);
      const std::size_t room = strip.width - used;
      std::uint32_t x = strip.x + (align == Alignment::Center ? room / 2 : room);
      for (const Line* title : group) {
        if (x >= strip.right()) break;
        const auto w = static_cast<std::uint16_t>(std::min<std::size_t>(title->width(), strip.right() - x));
        detail::render_line(*title, Rect{static_cast<std::uint16_t>(x), top, w, 1}, buf, Alignment::Left,
                            true, title_overflow_);
        x += w + 1U;
      }
    }
  }
}

}  // namespace tui
