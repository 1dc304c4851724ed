/*
 * Collects the graphemes of each visible line that fit the width, then writes them into the
 * buffer's cells. Measuring comes first because centring and right alignment need the final width,
 * and an ellipsis may take graphemes back. Each text line uses one row, starting at the scrolled
 * line and stopping at the end of the area or of the text.
 */
#include "tui/widgets/paragraph.hpp"

#include <vector>

#include "tui/unicode.hpp"

namespace tui {

void Paragraph::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.is_empty()) return;
  buf.set_style(inner, style_);

  struct Piece {
    std::string_view symbol;
    int width;
    Style style;
  };
  std::vector<Piece> pieces;
  const std::size_t skip_lines = scroll_.first;
  std::uint16_t y = inner.y;
  for (std::size_t li = skip_lines; li < text_.lines.size() && y < inner.bottom(); ++li, ++y) {
    const Line& line = text_.lines[li];
    const Alignment align = line.alignment.value_or(alignment_);
    const Style line_style = text_.style.patch(line.style);
    pieces.clear();
    std::size_t used = 0;
    std::size_t to_skip = align == Alignment::Left ? scroll_.second : 0;
    bool full = false;
    for (const Span& span : line.spans) {
      if (full) break;
      const Style style = line_style.patch(span.style);
      unicode::GraphemeIterator it(span.content);
      unicode::Grapheme g;
      while (it.next(g)) {
        if (g.control || g.width == 0) continue;
        const auto w = static_cast<std::size_t>(g.width);
        // A wide grapheme cut by the scroll edge is dropped whole: with 1 column left to skip and
        // a width of 2, to_skip becomes 0 and the next grapheme starts the row.
        if (to_skip > 0) {
          to_skip = to_skip > w ? to_skip - w : 0;
          continue;
        }
        if (w > inner.width) continue;
        if (used + w > inner.width) {
          full = true;
          if (overflow_ == Overflow::Ellipsis) {
            // The mark takes the last column: characters give way until it fits.
            Style mark_style = style;
            // At width 5, "abcdef" has used 5 columns when f does not fit, so e is removed and the
            // mark brings used back to 5. The mark takes the style of the last grapheme removed,
            // or of the one that did not fit if none was.
            while (!pieces.empty() && used + 1 > inner.width) {
              mark_style = pieces.back().style;
              used -= static_cast<std::size_t>(pieces.back().width);
              pieces.pop_back();
            }
            pieces.push_back(Piece{buf.symbols().ellipsis, 1, mark_style});
            ++used;
          }
          break;
        }
        used += w;
        pieces.push_back(Piece{g.text, g.width, style});
      }
    }
    std::size_t x_offset = 0;
    if (align == Alignment::Center) {
      // The halves are rounded down separately: width 10 with 5 used columns gives 5 - 2 = 3,
      // where (10 - 5) / 2 would give 2.
      const std::size_t half_area = inner.width / 2;
      const std::size_t half_line = used / 2;
      x_offset = half_area > half_line ? half_area - half_line : 0;
    } else if (align == Alignment::Right) {
      // used never exceeds inner.width here, so the subtraction cannot wrap.
      x_offset = inner.width - used;
    }
    std::uint32_t x = inner.x + x_offset;
    for (const Piece& p : pieces) {
      if (x + static_cast<std::uint32_t>(p.width) > inner.right()) break;
      Cell& c = buf.cell(static_cast<std::uint16_t>(x), y);
      c.symbol.assign(p.symbol);
      c.set_style(p.style);
      x += static_cast<std::uint32_t>(p.width);
    }
  }
}

}  // namespace tui
