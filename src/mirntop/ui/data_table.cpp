/*
 * Turns a tab's table description into a drawn table with a scrollbar, both following the tab's
 * selection state.
 */
#include "mirntop/ui/data_table.hpp"

#include <utility>

#include "mirntop/ui/helpers.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"

namespace mirntop::ui {

void draw_data_table(tui::Buffer& buf, tui::Rect area, tui::TableState& state, DataTable table) {
  // Must match the cell width of the marker, since fit_columns gets that much less room while a
  // row is selected.
  constexpr std::uint16_t marker_width = 2;
  std::vector<tui::TableCell> header;
  header.reserve(table.header.size());
  for (std::string& text : table.header) header.emplace_back(std::move(text));
  tui::Table::generated(table.rows, std::move(table.make_row),
                        fit_columns(table.columns, columns_width(area, state, table.rows, marker_width)))
      .header(tui::Row(std::move(header)).styled(tui::Style().fg(tui::Color::Yellow).bold()))
      .block(helpers::titled_block(std::move(table.title)))
      .row_highlight_style(tui::Style().bg(tui::Color::DarkGray).bold())
      .highlight_symbol(tui::Text(table.marker))
      .overflow(tui::Overflow::Ellipsis)
      .render(area, buf, state);

  // Drawn after the table, because it shares the area and must land on top of the right border.
  helpers::draw_table_scrollbar(buf, area, table.rows, state);
}

}  // namespace mirntop::ui
