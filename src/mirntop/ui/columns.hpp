#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/arrange.hpp"
#include "tui/layout.hpp"
#include "tui/rect.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui {

// A table column: its width rule as the view gives it, and whether it holds text that may be shortened
// (a name, a key, an address) rather than a number or a state, which is shown whole or not at all.
struct Column {
  tui::Constraint width;
  bool text = false;
};

// The widths of the columns that show in `width` cells (columns one cell apart). When the given rules
// leave every number and state its full width, they are used as they are. Otherwise the text columns
// give up their width first (down to a few cells each; the widest gives way first), and below that
// whole columns are left out, the last first; the result has one rule per column shown.
std::vector<tui::Constraint> fit_columns(std::span<const Column> columns, std::uint16_t width);

// The columns' share of a bordered table drawn in `area`: its inner width, less the highlight symbol's
// column while one of its `rows` rows is selected.
std::uint16_t columns_width(tui::Rect area, const tui::TableState& state, std::size_t rows,
                            std::uint16_t symbol_width);

// A table's block title: " Peers (300) ", or with a filter " Peers (12 of 300) /udp ", and the filter
// line's cursor while it is being typed.
std::string table_title(std::string_view name, const TableView& view, std::size_t shown, std::size_t total);

// The header texts with the sort column marked by its direction (" ▲" ascending, " ▼" descending; in
// ASCII " ^" and " v"), unless the table is in its own order. `marked` gives, for each sort column of
// the tab, the header columns it marks.
std::vector<std::string> sort_marked(std::vector<std::string> header, const TableView& view,
                                     std::span<const std::vector<std::size_t>> marked, bool ascii);

}  // namespace mirntop::ui
