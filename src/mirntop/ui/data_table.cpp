/*
 * Arranges, measures and draws the tables that a `TableDescription` describes. Two paths share the
 * column callbacks: `arrange` filters and sorts rows into a list of positions, while `draw_table`
 * takes the rows from the app, makes the text of those in view, lets `fit_columns` choose columns
 * and widths, and renders them. Both get cell text through `append_cell_text`, so a filter
 * searches the same text, apart from a column's prefix, that the table shows. Within a draw the
 * order matters: scroll offset, texts, widths, table, then the cells that draw themselves, since
 * each step uses the results of those before it.
 */
#include "mirntop/ui/data_table.hpp"

#include <algorithm>
#include <numeric>
#include <utility>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/filter_line.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui {
namespace {

// The narrowest a shortened text column gets: a few characters and the mark of the cut.
constexpr std::uint16_t narrowest_text = 5;
// Before the selected row; two cells wide, like every mark in a table column.
constexpr std::uint16_t marker_width = 2;

// The widths plus one cell between neighbours: 5, 8 and 7 take 20 + 2 = 22. The empty case is
// apart because `size() - 1` would wrap around.
std::size_t total_width(const std::vector<FittedColumn>& fitted) {
  std::size_t sum = fitted.empty() ? 0 : fitted.size() - 1;
  for (const FittedColumn& f : fitted) sum += f.width;
  return sum;
}

// A number and a text are ordered neither way, so the sort function of a column should give one
// kind of key for all its rows.
bool less(const SortKey& a, const SortKey& b) {
  if (a.number && b.number) return *a.number < *b.number;
  if (a.text && b.text) return *a.text < *b.text;
  return false;
}

}  // namespace

// Each pass of the loop tries the columns still in `shown` and either returns or drops one of
// them, so it ends after at most one pass per column and one more. The result is in table order,
// and `FittedColumn::column` is the index into `columns`, which differs from the place in the
// result once a column has been dropped.
std::vector<FittedColumn> fit_columns(std::span<const ColumnDescription> columns, std::span<const std::uint16_t> needed,
                                      std::uint16_t width) {
  std::vector<std::size_t> shown(columns.size());
  std::iota(shown.begin(), shown.end(), 0);
  // What a column needs to show its widest value whole, and what a text column asks for at first.
  const auto need = [&](std::size_t i) -> std::uint16_t {
    // An entry that is absent or 0 means nothing was measured, and the described width stands in.
    return i < needed.size() && needed[i] > 0 ? needed[i] : columns[i].width;
  };
  // A text made for 20 cells whose longest value takes 12 asks for 12; one whose value takes 60
  // asks for 20 and may grow later.
  const auto ask = [&](std::size_t i) -> std::uint16_t { return std::min(columns[i].width, need(i)); };
  for (;;) {
    std::vector<FittedColumn> fitted;
    fitted.reserve(shown.size());
    // `fixed` starts with the gaps and gathers what cannot shrink; `text_least` is the least the
    // texts can be pressed to. Their sum decides whether this set of columns can be shown at all.
    std::size_t fixed = shown.empty() ? 0 : shown.size() - 1;
    std::size_t text_least = 0;
    for (std::size_t i : shown) {
      const bool text = columns[i].kind == ColumnKind::Text;
      fitted.push_back({i, text ? ask(i) : need(i)});
      if (text) {
        text_least += std::min<std::uint16_t>(narrowest_text, ask(i));
      } else {
        fixed += need(i);
      }
    }
    // When the texts cannot have what they ask for, the columns that give way go first (before any
    // text is shortened below its wish), the lowest priority first.
    std::optional<std::size_t> yielding;
    for (std::size_t k = 0; k < shown.size(); ++k) {
      if (!columns[shown[k]].gives_way) continue;
      if (!yielding || columns[shown[k]].priority <= columns[shown[*yielding]].priority) yielding = k;
    }
    if (yielding && total_width(fitted) > width) {
      shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(*yielding));
      continue;
    }
    if (total_width(fitted) <= width) {
      // Room to spare goes to the text columns, shared out evenly, up to what their values need.
      std::size_t room = width - total_width(fitted);
      bool grew = true;
      // One cell per column and round. With 5 cells to spare and two texts lacking 1 and 10, the
      // first round gives one to each and the next rounds give the other three to the second.
      // `grew` ends the loop when each text has all it needs.
      while (room > 0 && grew) {
        grew = false;
        for (FittedColumn& f : fitted) {
          if (room == 0) break;
          if (columns[f.column].kind != ColumnKind::Text || f.width >= need(f.column)) continue;
          ++f.width;
          --room;
          grew = true;
        }
      }
      return fitted;
    }
    if (shown.size() == 1 && fixed + text_least > width) {
      // Not even one column fits: it is cut as the table cuts a text.
      fitted.front().width = width;
      return fitted;
    }
    if (fixed + text_least <= width) {
      // The text columns give way: each keeps what it asks for as far as the room goes, the least
      // demanding first, so a name keeps its width before a key of 63 characters does.
      std::vector<std::size_t> texts;
      for (std::size_t k = 0; k < fitted.size(); ++k) {
        if (columns[fitted[k].column].kind == ColumnKind::Text) texts.push_back(k);
      }
      std::stable_sort(texts.begin(), texts.end(),
                       [&](std::size_t a, std::size_t b) { return fitted[a].width < fitted[b].width; });
      // Example: width 50, a number of 8 and texts asking for 16 and 40. `fixed` is 8 + 2 gaps =
      // 10 and `text_least` is 10, so 30 cells are left. The first text takes 11 and has its 16;
      // the other gets the remaining 19 and ends at 24. The total is 50 again.
      std::size_t room = width - fixed - text_least;
      for (std::size_t k : texts) {
        const std::uint16_t least = std::min<std::uint16_t>(narrowest_text, ask(fitted[k].column));
        // The subtraction cannot go below zero: a text's fitted width is what it asks for, and
        // `least` is at most that.
        const std::size_t extra = std::min<std::size_t>(room, fitted[k].width - least);
        fitted[k].width = static_cast<std::uint16_t>(least + extra);
        room -= extra;
      }
      return fitted;
    }
    // Leave out the column of the lowest priority (the rightmost among equals).
    std::size_t drop = 0;
    for (std::size_t k = 1; k < shown.size(); ++k) {
      if (columns[shown[k]].priority <= columns[shown[drop]].priority) drop = k;
    }
    // At least two columns are left here, since a single one has returned above, so this step
    // never empties the list.
    shown.erase(shown.begin() + static_cast<std::ptrdiff_t>(drop));
  }
}

std::optional<thresholds::Level> cell_level(const ColumnDescription& column, const RowRef& row) {
  if (!column.level) return std::nullopt;
  return column.level(row);
}

void append_cell_text(const ColumnDescription& column, const RowRef& row, std::string& out) {
  if (!column.text) return;
  // `out` may already hold a prefix from `draw_table`. The text function of a column with a prefix
  // must append; one that assigns, as those of `srtt_column` and `loss_column` do, would wipe it.
  column.text(row, out);
  // The mark becomes part of the text, so it counts towards the column's width and can be found by
  // a filter.
  if (row.app != nullptr && row.app->mark_bad_in_text && cell_level(column, row) == thresholds::Level::Bad) {
    out.push_back('!');
  }
}

std::string cell_text(const ColumnDescription& column, const RowRef& row) {
  std::string out;
  append_cell_text(column, row, out);
  return out;
}

bool row_found(std::span<const ColumnDescription> columns, const RowRef& row, std::string_view needle) {
  // This one needle is a test of levels instead of a text search, and it also covers columns that
  // have no text function.
  if (needle == bad_filter) {
    return std::any_of(columns.begin(), columns.end(), [&](const ColumnDescription& column) {
      return cell_level(column, row) == thresholds::Level::Bad;
    });
  }
  std::string text;
  // Cells are searched one at a time, so a match cannot span two columns. All columns count, even
  // those the width leaves out of the drawing.
  for (const ColumnDescription& column : columns) {
    if (!column.text) continue;
    text.clear();
    append_cell_text(column, row, text);
    if (contains_folded(text, needle)) return true;
  }
  return false;
}

std::vector<std::size_t> sort_columns(const TableDescription& table) {
  std::vector<std::size_t> out;
  if (!table.sortable) return out;
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i].sort) out.push_back(i);
  }
  return out;
}

std::optional<std::size_t> sorted_column(const TableDescription& table, const TableView& view) {
  if (view.sort == 0) return std::nullopt;
  const auto columns = sort_columns(table);
  if (view.sort > columns.size()) return std::nullopt;
  // `view.sort` counts from 1 among the sortable columns, with 0 for the table's own order. If
  // columns 0, 2 and 5 can be sorted, a sort of 2 means column 2 and a sort of 3 means column 5.
  return columns[view.sort - 1];
}

std::optional<std::size_t> marked_column(const TableDescription& table, const TableView& view) {
  // In its own order a table may still name the column that order follows, and the header then
  // marks that one.
  if (view.sort == 0) return table.own_order_column;
  return sorted_column(table, view);
}

namespace {

// The positions [0, count) that the view shows, in order; `row_at(i)` is the row at position i.
template <typename RowAt>
std::vector<std::size_t> arrange_rows(const TableDescription& table, std::size_t count, const TableView& view,
                                      RowAt row_at) {
  std::vector<std::size_t> rows;
  rows.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (view.filter.empty() || row_found(table.columns, row_at(i), view.filter)) rows.push_back(i);
  }
  auto column = sorted_column(table, view);
  // Reversing the table's own order sorts by `own_order_column` where there is one, which keeps
  // rows without a key at the end; otherwise the rows are simply turned around. That column must
  // have a `sort` function, as it is called below without a check.
  if (!column && view.reversed) column = table.own_order_column;
  if (!column) {
    if (view.reversed) std::reverse(rows.begin(), rows.end());
    return rows;
  }
  const auto key_of = table.columns[*column].sort;
  std::vector<std::pair<SortKey, std::size_t>> keyed;
  keyed.reserve(rows.size());
  // Each key is made once per row here, not again in every comparison.
  for (std::size_t i : rows) keyed.emplace_back(key_of(row_at(i)), i);
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    // Rows without a key go last in both directions. Reversing swaps the operands instead of
    // turning the result around, so equal rows keep their order too: keys 3, none, 1 give
    // positions 2, 0, 1 ascending and 0, 2, 1 descending.
    if (a.first.present() != b.first.present()) return a.first.present();
    return view.reversed ? less(b.first, a.first) : less(a.first, b.first);
  });
  for (std::size_t i = 0; i < keyed.size(); ++i) rows[i] = keyed[i].second;
  return rows;
}

}  // namespace

std::vector<std::size_t> arrange(const TableDescription& table, std::span<const mirn::json::Value> items,
                                 const TableView& view, const App& app) {
  const Store& store = app.store();
  return arrange_rows(table, items.size(), view,
                      [&](std::size_t i) { return RowRef{.item = items[i], .store = &store, .app = &app}; });
}

std::vector<std::size_t> arrange(const TableDescription& table, std::span<const RowRef> rows,
                                 const TableView& view) {
  // The explicit return type hands out the rows by reference; a plain `auto` would copy each one.
  return arrange_rows(table, rows.size(), view, [&](std::size_t i) -> const RowRef& { return rows[i]; });
}

std::string table_title(std::string_view name, const TableView& view, std::size_t shown, std::size_t total) {
  std::string title = view.filter.empty() ? fmt::format(" {} ({}) ", name, total)
                                          : fmt::format(" {} ({} of {}) ", name, shown, total);
  if (!view.filter.empty() || view.editing) {
    // A long filter shows its end, where typing goes on, behind ".."; a full one says so.
    constexpr std::size_t shown_characters = 32;
    std::string_view text = view.filter;
    const std::size_t count = filter_line::characters(text);
    const bool head_hidden = count > shown_characters;
    // Whole characters are removed, a lead byte and then its continuation bytes (10xxxxxx), so the
    // text never starts inside a UTF-8 sequence. Of 40 characters the first 8 go.
    for (std::size_t skip = head_hidden ? count - shown_characters : 0; skip > 0; --skip) {
      text.remove_prefix(1);
      while (!text.empty() && (static_cast<unsigned char>(text.front()) & 0xC0) == 0x80) text.remove_prefix(1);
    }
    title += fmt::format("/{}{}{}{} ", head_hidden ? ".." : "", text, view.editing ? "_" : "",
                         view.cut ? " (full)" : "");
  }
  return title;
}

void draw_table(tui::Buffer& buf, tui::Rect area, const App& app, Tab tab, Facts& facts) {
  if (app.table_description(tab) == nullptr) return;
  const TableDescription& described = *app.table_description(tab);
  const TableView& view = app.view(tab);
  const Marks& m = marks(buf);
  const std::size_t count = app.table_row_count(tab);

  // A copy: the app is const here, and the offset worked out below gets back to it only through
  // `facts.table`.
  tui::TableState state = app.table_state_of(tab);
  // Three rows go to the two borders and the header.
  const std::uint16_t inner_height = area.height > 3 ? static_cast<std::uint16_t>(area.height - 3) : 0;
  // The rows that show: a page that stays full at the end of the table, pulled to the selection.
  std::size_t first = std::min(state.offset(), count > inner_height ? count - inner_height : 0);
  // With 50 rows and room for 17, an offset of 40 is first held to 33. A selection at 10 then
  // pulls it up to 10, while from offset 0 a selection at 49 moves it to 49 - 17 + 1 = 33. A
  // selection past the end is ignored.
  if (const auto sel = state.selected(); sel && *sel < count) {
    if (*sel < first) first = *sel;
    if (inner_height > 0 && *sel >= first + inner_height) first = *sel - inner_height + 1;
  }
  state.set_offset(first);
  const std::size_t last = std::min(count, first + inner_height);

  // Every shown cell's text, made once; numbers widen their columns to the widest that shows.
  const auto sorted = marked_column(described, view);
  std::vector<std::uint16_t> needed(described.columns.size(), 0);
  const bool empty = first >= last;
  for (std::size_t c = 0; c < described.columns.size(); ++c) {
    std::size_t header = tui::unicode::measured_width(described.columns[c].header);
    // Room for the arrow added to the header below, a space and one sign. When no column is
    // marked, `sorted` is empty and equals no index.
    if (sorted == c) header += 2;
    needed[c] = static_cast<std::uint16_t>(std::min<std::size_t>(header, UINT16_MAX));
    // Without rows the columns keep the widths they are made for.
    // Without rows the columns keep the widths they are made for; a drawn cell always has its width.
    if (empty || described.columns[c].draw) needed[c] = std::max(needed[c], described.columns[c].width);
  }
  std::vector<RowRef> refs;
  std::vector<std::vector<std::string>> texts;
  refs.reserve(last - first);
  texts.reserve(last - first);
  for (std::size_t i = first; i < last; ++i) {
    refs.push_back(app.table_row(tab, i));
    std::vector<std::string> row;
    row.reserve(described.columns.size());
    for (std::size_t c = 0; c < described.columns.size(); ++c) {
      std::string text;
      if (described.columns[c].prefix) described.columns[c].prefix(refs.back(), m, text);
      append_cell_text(described.columns[c], refs.back(), text);
      // Only rows in view are measured, so widths can change while scrolling. The cap of 200 keeps
      // one very long value from asking for more.
      needed[c] = std::max<std::uint16_t>(
          needed[c], static_cast<std::uint16_t>(std::min<std::size_t>(tui::unicode::measured_width(text), 200)));
      row.push_back(std::move(text));
    }
    texts.push_back(std::move(row));
  }

  const std::uint16_t inner = area.width > 2 ? static_cast<std::uint16_t>(area.width - 2) : 0;
  const bool selected = state.selected() && *state.selected() < count;
  // The marker takes its cells only while a row is selected: an area 80 wide has 78 inside the
  // border, and 76 for columns with a selection.
  const std::uint16_t room = selected && inner > marker_width ? static_cast<std::uint16_t>(inner - marker_width)
                                                              : (selected ? 0 : inner);
  const std::vector<FittedColumn> fitted = fit_columns(described.columns, needed, room);

  const char* arrow = view.reversed ? (buf.symbol_set() == tui::SymbolSet::Ascii ? " v" : " ▼")
                                    : (buf.symbol_set() == tui::SymbolSet::Ascii ? " ^" : " ▲");
  std::vector<tui::TableCell> header;
  std::vector<tui::Constraint> widths;
  for (const FittedColumn& f : fitted) {
    std::string text(described.columns[f.column].header);
    if (sorted == f.column) text += arrow;
    header.emplace_back(std::move(text));
    widths.push_back(tui::Constraint::Length(f.width));
  }

  const auto make_row = [&](std::size_t i) {
    const std::size_t k = i - first;
    // Texts exist only for the rows in view; any other index gets an empty row. For `i < first`
    // the subtraction above has wrapped, hence the test on `i` itself.
    if (i < first || k >= refs.size()) return tui::Row();
    std::vector<tui::TableCell> cells;
    cells.reserve(fitted.size());
    for (const FittedColumn& f : fitted) {
      const ColumnDescription& column = described.columns[f.column];
      // The text is moved out, so a row can be built only once per draw; a second call for it
      // would find the string already taken.
      tui::TableCell cell{tui::Text(std::move(texts[k][f.column]))};
      if (column.style) cell.style = column.style(refs[k]);
      // Patched over the column's own style, so the level wins wherever both set something.
      if (const auto level = cell_level(column, refs[k])) cell.style = cell.style.patch(thresholds::style_of(*level));
      cells.push_back(std::move(cell));
    }
    tui::Row row(std::move(cells));
    if (described.row_style) row.style = described.row_style(refs[k]);
    return row;
  };

  std::string title = described.title ? described.title(app) : table_title(described.name, view, count, app.table_total(tab));
  tui::Table::generated(count, make_row, std::move(widths))
      .header(tui::Row(std::move(header)).styled(tui::Style().fg(tui::Color::Yellow).bold()))
      .block(helpers::titled_block(std::move(title)))
      .row_highlight_style(tui::Style().bg(tui::Color::DarkGray).bold())
      .highlight_symbol(tui::Text(described.marker ? described.marker(m) : m.selected))
      .overflow(tui::Overflow::Ellipsis)
      .render(area, buf, state);
  if (count > inner_height) helpers::draw_scrollbar(buf, area, count, inner_height, first);

  // Cells that draw themselves go over their places: the columns start after the selected row's marker,
  // one cell apart.
  std::uint16_t x = static_cast<std::uint16_t>(area.x + 1 + (selected ? std::min(marker_width, inner) : 0));
  // `x` has to follow the table's layout: the same widths in the same order, with one cell between
  // them. A change to the marker or the spacing above must be made here as well.
  for (const FittedColumn& f : fitted) {
    const ColumnDescription& column = described.columns[f.column];
    if (column.draw) {
      // The offset is read back from `state` after rendering, and the checks skip any row for
      // which no `RowRef` was made.
      for (std::size_t i = state.offset(); i < last && i - state.offset() < inner_height; ++i) {
        if (i < first || i - first >= refs.size()) continue;
        // Rows start two below the top, after the border and the header. The intersection keeps a
        // cell from drawing outside the table's area.
        const tui::Rect cell{x, static_cast<std::uint16_t>(area.y + 2 + (i - state.offset())), f.width, 1};
        column.draw(buf, cell.intersection(area), refs[i - first]);
      }
    }
    x = static_cast<std::uint16_t>(x + f.width + 1);
  }

  // Lets a screen row be traced to a table position: line `y` inside `rows` shows position `first
  // + (y - rows.y)`, as long as that is below `count`.
  facts.table = Facts::Table{
      .area = area,
      .rows = tui::Rect{static_cast<std::uint16_t>(area.x + 1), static_cast<std::uint16_t>(area.y + 2),
                        inner, inner_height},
      .first = state.offset(),
      .count = count,
  };
}

}  // namespace mirntop::ui
