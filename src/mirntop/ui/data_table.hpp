#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/ui/columns.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui {

// What a tab's table shows: its columns, header texts and block title, and its rows, made on demand.
struct DataTable {
  std::span<const Column> columns;
  std::vector<std::string> header;
  std::string title;
  std::size_t rows = 0;
  std::function<tui::Row(std::size_t)> make_row;
  // Before the selected row; two cells wide, like every mark in a table column.
  std::string_view marker;
};

// Draws the table the way every tab's table looks: the header yellow and bold, a bordered block with
// the title, the selected row dark gray and bold behind its marker, the columns fitted to the width and
// cut with an ellipsis, and the scrollbar. Only the rows that show are made.
void draw_data_table(tui::Buffer& buf, tui::Rect area, tui::TableState& state, DataTable table);

}  // namespace mirntop::ui
