/*
 * Splits the inner width into an optional highlight column and the constrained columns, draws the
 * header, then the rows that fit. Rows come from owned storage, a borrowed span or a callback, and
 * render reaches them through one loop. The scroll offset is read from the state, moved only as
 * far as the selection requires, and stored back, so passing the same state to the next frame
 * keeps the view steady.
 */
#include "tui/widgets/table.hpp"

#include <algorithm>

#include "tui/line_render.hpp"

namespace tui {

Table Table::borrowing(std::span<const Row> rows, std::vector<Constraint> widths) {
  Table t;
  t.borrowed_rows_ = rows;
  t.widths_ = std::move(widths);
  return t;
}

Table Table::generated(std::size_t count, std::function<Row(std::size_t)> make_row,
                       std::vector<Constraint> widths) {
  Table t;
  // Tested before make_row is moved from; an empty callback gives a table of no rows.
  t.generated_count_ = make_row ? count : 0;
  t.make_row_ = std::move(make_row);
  t.widths_ = std::move(widths);
  return t;
}

std::vector<Segment> Table::column_layout(std::uint16_t inner_width, bool selection_reserved) const {
  std::size_t sel = 0;
  if (highlight_spacing_ == HighlightSpacing::Always ||
      (highlight_spacing_ == HighlightSpacing::WhenSelected && selection_reserved)) {
    sel = highlight_symbol_.width();
  }
  // Must follow the same arithmetic as render, or the positions reported here drift from those
  // drawn. An inner width of 40 with a symbol 2 wide leaves 38 for the columns, starting at 2.
  const auto sel_width = static_cast<std::uint16_t>(std::min<std::size_t>(sel, inner_width));
  return split_segments(sel_width, static_cast<std::uint16_t>(inner_width - sel_width), column_spacing_,
                        widths_);
}

void Table::render(Rect area, Buffer& buf) const {
  TableState state;
  render(area, buf, state);
}

void Table::render(Rect area, Buffer& buf, TableState& state) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  Rect inner = area;
  if (block_) {
    block_->render(area, buf);
    inner = block_->inner(area);
  }
  if (inner.is_empty()) return;

  const std::span<const Row> rows = row_list();
  const std::size_t n = row_count();
  // A selection past the last row is shown as no selection and left in the state as it is.
  std::optional<std::size_t> selected = state.selected();
  if (selected && *selected >= n) selected.reset();

  const std::size_t symbol_width = highlight_symbol_.width();
  std::size_t sel = 0;
  if (highlight_spacing_ == HighlightSpacing::Always ||
      (highlight_spacing_ == HighlightSpacing::WhenSelected && selected)) {
    sel = symbol_width;
  }
  const auto sel_width = static_cast<std::uint16_t>(std::min<std::size_t>(sel, inner.width));
  const std::vector<Segment> columns =
      split_segments(static_cast<std::uint16_t>(inner.x + sel_width),
                     static_cast<std::uint16_t>(inner.width - sel_width), column_spacing_, widths_);

  auto draw_cells = [&](const Row& row, std::uint16_t y) {
    // Surplus cells are ignored, and columns without a cell keep the row's background.
    const std::size_t count = std::min(row.cells.size(), columns.size());
    for (std::size_t j = 0; j < count; ++j) {
      if (columns[j].length == 0) continue;
      const Rect cell_area{columns[j].start, y, columns[j].length, 1};
      buf.set_style(cell_area, row.cells[j].style);
      detail::render_text(row.cells[j].content, cell_area, buf, overflow_);
    }
  };

  Rect rows_area = inner;
  if (header_) {
    const Rect header_area{inner.x, inner.y, inner.width, 1};
    buf.set_style(header_area, header_->style);
    draw_cells(*header_, inner.y);
    rows_area.y = static_cast<std::uint16_t>(inner.y + 1);
    // inner is not empty, so its height is at least 1 and this cannot wrap; at height 1 the header
    // leaves no room for rows.
    rows_area.height = static_cast<std::uint16_t>(inner.height - 1);
  }

  if (n == 0) {
    state.set_offset(0);
    return;
  }
  const std::size_t height = rows_area.height;
  // An offset left over from a longer list is pulled back to the last row.
  std::size_t start = std::min(state.offset(), n - 1);
  if (selected) {
    if (*selected < start) {
      start = *selected;
    } else if (*selected >= start + height) {
      // Makes the selection the bottom row: with height 5, offset 0 and row 7 selected, start
      // becomes 3 and rows 3 to 7 show.
      start = *selected + 1 - height;
    }
  }
  state.set_offset(start);
  const std::size_t end = std::min(start + height, n);

  std::optional<std::uint16_t> selected_y;
  for (std::size_t i = start; i < end; ++i) {
    const auto y = static_cast<std::uint16_t>(rows_area.y + (i - start));
    Row made;
    if (make_row_) made = make_row_(i);
    // Binds without copying a stored row. rows is empty for a generated table, so it must not be
    // indexed there; made keeps the built row alive for this pass.
    const Row& row = make_row_ ? made : rows[i];
    buf.set_style(Rect{rows_area.x, y, rows_area.width, 1}, row.style);
    if (selected && *selected == i) {
      selected_y = y;
      if (sel_width > 0) {
        const Rect symbol_area{rows_area.x, y, sel_width, 1};
        buf.set_style(symbol_area, row.style);
        detail::render_text(highlight_symbol_, symbol_area, buf);
      }
    }
    draw_cells(row, y);
  }
  // Applied after the cells and symbol are drawn, since their own styles would otherwise be laid
  // over the highlight.
  if (selected_y) buf.set_style(Rect{rows_area.x, *selected_y, rows_area.width, 1}, row_highlight_style_);
}

}  // namespace tui
