#include "tui/line_render.hpp"

#include <algorithm>

#include "tui/unicode.hpp"

namespace tui::detail {
namespace {

// Draws the span's graphemes from (x, y) while they fit before `right`, dropping the first `skip` columns.
// Returns the column after the last one drawn (x when nothing was).
std::uint16_t render_span(const Span& span, std::uint16_t x, std::uint16_t y, std::uint16_t right,
                          std::size_t skip, Buffer& buf) {
  const std::string_view text = span.content;
  if (skip == 0 && std::all_of(text.begin(), text.end(), [](char ch) { return ch >= 0x20 && ch < 0x7F; })) {
    // Printable ASCII: one cell per byte.
    const std::size_t n = std::min<std::size_t>(text.size(), right > x ? right - x : 0);
    if (n == 0) return x;
    // The caller keeps (x, y) .. (right, y) inside the buffer.
    Cell* cells = &buf.content()[buf.index_of(x, y)];
    for (std::size_t k = 0; k < n; ++k) {
      cells[k].symbol.assign(1, text[k]);
      cells[k].set_style(span.style);
    }
    return static_cast<std::uint16_t>(x + n);
  }
  unicode::GraphemeIterator it(span.content);
  unicode::Grapheme g;
  std::size_t skipped = 0;
  const std::uint16_t start = x;
  std::uint16_t drawn_end = x;
  bool zero_at_start = false;
  while (it.next(g)) {
    const auto measured = static_cast<std::size_t>(g.measure);
    if (skipped < skip) {
      skipped += measured;
      // A wide character cut in half by the skip leaves its visible half blank.
      if (skipped > skip) x = static_cast<std::uint16_t>(x + (skipped - skip));
      continue;
    }
    if (g.control) continue;
    if (g.width == 0) {
      // Joins the cell before it. Before anything else of the span, it takes the first cell, and what comes
      // next joins it there.
      if (x > start) {
        buf.cell(static_cast<std::uint16_t>(x - 1), y).symbol.append(g.text);
      } else {
        Cell& first = buf.cell(x, y);
        if (zero_at_start) {
          first.symbol.append(g.text);
        } else {
          first.symbol.assign(g.text);
        }
        first.set_style(span.style);
        zero_at_start = true;
      }
      continue;
    }
    const std::uint32_t next = std::uint32_t{x} + static_cast<std::uint32_t>(g.width);
    if (next > right) break;
    Cell& c = buf.cell(x, y);
    if (x == start && zero_at_start) {
      c.symbol.append(g.text);
    } else {
      c.symbol.assign(g.text);
    }
    c.set_style(span.style);
    for (std::uint32_t hidden = std::uint32_t{x} + 1; hidden < next; ++hidden) {
      buf.cell(static_cast<std::uint16_t>(hidden), y).reset();
    }
    x = static_cast<std::uint16_t>(next);
    drawn_end = x;
  }
  return drawn_end;
}

void put_ellipsis(std::uint16_t x, std::uint16_t y, const Style& style, Buffer& buf) {
  Cell& c = buf.cell(x, y);
  c.set_symbol(buf.symbols().ellipsis);
  c.set_style(style);
}

}  // namespace

void render_line(const Line& line, Rect area, Buffer& buf, Alignment alignment, bool force,
                 Overflow overflow) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  const std::size_t line_width = line.width();
  if (line_width == 0) return;
  const Rect row{area.x, area.y, area.width, 1};
  buf.set_style(row, line.style);
  const Alignment align = force ? alignment : line.alignment.value_or(alignment);
  std::size_t offset = 0;
  std::size_t skip = 0;
  if (line_width <= area.width) {
    const std::size_t room = area.width - line_width;
    offset = align == Alignment::Center ? room / 2 : align == Alignment::Right ? room : 0;
  } else {
    const std::size_t excess = line_width - area.width;
    skip = align == Alignment::Center ? excess / 2 : align == Alignment::Right ? excess : 0;
  }
  std::uint32_t x = area.x + offset;
  std::uint16_t right = area.right();
  // With an ellipsis, the mark takes the first column when columns are lost at the start, and follows the
  // last character drawn when they are lost at the end.
  const bool lead_mark = overflow == Overflow::Ellipsis && skip > 0;
  const bool trail_mark = overflow == Overflow::Ellipsis && line_width - skip > area.width;
  if (lead_mark) {
    put_ellipsis(area.x, area.y, line.spans.empty() ? Style() : line.spans.front().style, buf);
    if (area.width == 1) return;
    ++skip;
    ++x;
  }
  if (trail_mark) --right;
  std::uint16_t drawn_end = static_cast<std::uint16_t>(x);
  const Style* cut_style = nullptr;
  for (const Span& span : line.spans) {
    if (x >= right) {
      if (cut_style == nullptr) cut_style = &span.style;
      break;
    }
    const std::size_t w = span.width();
    if (skip >= w) {
      skip -= w;
      continue;
    }
    drawn_end =
        std::max(drawn_end, render_span(span, static_cast<std::uint16_t>(x), area.y, right, skip, buf));
    if (x + (w - skip) > right) cut_style = &span.style;
    x += w - skip;
    skip = 0;
  }
  if (trail_mark) put_ellipsis(drawn_end, area.y, cut_style ? *cut_style : Style(), buf);
}

void render_text(const Text& text, Rect area, Buffer& buf, Overflow overflow) {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, text.style);
  const Alignment fallback = text.alignment.value_or(Alignment::Left);
  std::uint16_t y = area.y;
  for (const Line& line : text.lines) {
    if (y >= area.bottom()) break;
    render_line(line, Rect{area.x, y, area.width, 1}, buf, fallback, false, overflow);
    ++y;
  }
}

}  // namespace tui::detail
