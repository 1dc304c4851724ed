#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/arrange.hpp"
#include "mirntop/ui/facts.hpp"
#include "mirntop/ui/description.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"

namespace mirntop {
struct App;
}

// Tables drawn, narrowed and sorted from their column descriptions.
namespace mirntop::ui {

// A column that shows, and its width.
struct FittedColumn {
  std::size_t column = 0;
  std::uint16_t width = 0;
  friend bool operator==(const FittedColumn&, const FittedColumn&) = default;
};

// The columns that show in `width` cells (one cell apart), left to right. `needed[i]` is the width column
// i needs to show its widest value whole (its header included). Numbers and states get what they need;
// text columns get what they ask for, share what is left over, and give way first (down to a few cells
// each, the one asking most first); then whole columns are left out, the lowest priority first.
std::vector<FittedColumn> fit_columns(std::span<const ColumnDescription> columns, std::span<const std::uint16_t> needed,
                                      std::uint16_t width);

// The filter that finds the rows with a bad value in any cell.
inline constexpr std::string_view bad_filter = "!";

// How good a cell's value is, when its column judges it.
std::optional<thresholds::Level> cell_level(const ColumnDescription& column, const RowRef& row);
// The text of a cell, whole (with a trailing "!" when bad and colours do not show); the second appends it.
std::string cell_text(const ColumnDescription& column, const RowRef& row);
void append_cell_text(const ColumnDescription& column, const RowRef& row, std::string& out);

// Whether `needle` occurs, case aside, in the text of one of the row's cells; the filter "!" finds the
// rows with a bad value.
bool row_found(std::span<const ColumnDescription> columns, const RowRef& row, std::string_view needle);

// The columns `s` goes through after the table's own order: those with a sort key, left to right.
std::vector<std::size_t> sort_columns(const TableDescription& table);
// The column a view sorts by, if any (sort 0 is the table's own order).
std::optional<std::size_t> sorted_column(const TableDescription& table, const TableView& view);
// The column whose header carries the sort mark: the sorted one, or the column of the table's own order.
std::optional<std::size_t> marked_column(const TableDescription& table, const TableView& view);

// The positions in `items` of the rows to show, in order: those the filter finds, sorted stably by the
// view's column (rows without a value last, in either direction); the table's own order reversed when
// only the direction is set.
std::vector<std::size_t> arrange(const TableDescription& table, std::span<const mirn::json::Value> items, const TableView& view,
                                 const App& app);
// The same for rows made beforehand.
std::vector<std::size_t> arrange(const TableDescription& table, std::span<const RowRef> rows,
                                 const TableView& view);

// The block title: " Peers (300) ", or with a filter " Peers (12 of 300) /udp ", and the filter line's
// cursor while it is typed.
std::string table_title(std::string_view name, const TableView& view, std::size_t shown, std::size_t total);

// Draws the active tab's table the way every table looks: the header yellow and bold with the sort
// column's mark, a bordered block with the title, the selected row dark gray and bold behind its marker,
// the columns fitted to the width, texts cut with "…", and a scrollbar when rows are hidden. Only the
// rows that show are made. Records the table in `facts`.
void draw_table(tui::Buffer& buf, tui::Rect area, const App& app, Tab tab, Facts& facts);

}  // namespace mirntop::ui
