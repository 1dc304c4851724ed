#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"

namespace tui {

// One cell of a table row: a Text (only its first line shows in a row one cell high) and a style.
struct TableCell {
  Text content;
  Style style;

  TableCell() = default;
  TableCell(Text t) : content(std::move(t)) {}     // NOLINT: implicit on purpose
  TableCell(std::string_view t) : content(t) {}    // NOLINT
  TableCell(const std::string& t) : content(t) {}  // NOLINT
  TableCell(const char* t) : content(t) {}         // NOLINT
  TableCell(Span s) : content(std::move(s)) {}     // NOLINT
  TableCell(Line l) : content(std::move(l)) {}     // NOLINT
  TableCell(Text t, Style s) : content(std::move(t)), style(s) {}
};

// A table row, one line high.
struct Row {
  std::vector<TableCell> cells;
  Style style;

  Row() = default;
  Row(std::vector<TableCell> c) : cells(std::move(c)) {}  // NOLINT
  Row(std::initializer_list<TableCell> c) : cells(c) {}
  Row(std::vector<TableCell> c, Style s) : cells(std::move(c)), style(s) {}

  Row& styled(Style s) & {
    style = s;
    return *this;
  }
  Row&& styled(Style s) && {
    style = s;
    return std::move(*this);
  }
};

// Selection and scroll position of a table, kept by the application between frames.
class TableState {
 public:
  TableState() = default;

  std::optional<std::size_t> selected() const { return selected_; }
  // Index of the first visible row.
  std::size_t offset() const { return offset_; }

  // Selecting nothing also scrolls back to the top.
  void select(std::optional<std::size_t> index) {
    selected_ = index;
    if (!index) offset_ = 0;
  }
  void set_offset(std::size_t offset) { offset_ = offset; }

  TableState& with_selected(std::optional<std::size_t> index) & {
    selected_ = index;
    return *this;
  }
  TableState&& with_selected(std::optional<std::size_t> index) && { return std::move(with_selected(index)); }
  TableState& with_offset(std::size_t offset) & {
    offset_ = offset;
    return *this;
  }
  TableState&& with_offset(std::size_t offset) && { return std::move(with_offset(offset)); }

  friend bool operator==(const TableState&, const TableState&) = default;

 private:
  std::optional<std::size_t> selected_;
  std::size_t offset_ = 0;
};

// When the highlight symbol's column is reserved.
enum class HighlightSpacing : std::uint8_t { WhenSelected, Always, Never };

// Rows of cells laid out in columns by constraints, with an optional header row and a highlighted row.
//
// The rendered selection follows the state; a selected index at or past the number of rows draws as no
// selection and is left as it is in the state. Rendering writes the first visible row back into the state.
class Table {
 public:
  Table() = default;
  Table(std::vector<Row> rows, std::vector<Constraint> widths)
      : owned_rows_(std::move(rows)), widths_(std::move(widths)) {}
  // A table that draws rows it does not own; they must outlive the table.
  static Table borrowing(std::span<const Row> rows, std::vector<Constraint> widths);
  // A table of `count` rows made on demand: only the rows that show are built, each time the table is drawn.
  static Table generated(std::size_t count, std::function<Row(std::size_t)> make_row,
                         std::vector<Constraint> widths);

#define TUI_BUILDER(NAME, TYPE, MEMBER) \
  Table& NAME(TYPE v)& {                \
    MEMBER = std::move(v);              \
    return *this;                       \
  }                                     \
  Table&& NAME(TYPE v)&& {              \
    MEMBER = std::move(v);              \
    return std::move(*this);            \
  }
  TUI_BUILDER(header, Row, header_)
  TUI_BUILDER(block, Block, block_)
  TUI_BUILDER(widths, std::vector<Constraint>, widths_)
  TUI_BUILDER(style, Style, style_)
  // Patched over the whole selected row, symbol column and gaps included.
  TUI_BUILDER(row_highlight_style, Style, row_highlight_style_)
  // Drawn at the start of the selected row; its width is reserved as a column.
  TUI_BUILDER(highlight_symbol, Text, highlight_symbol_)
  TUI_BUILDER(highlight_spacing, HighlightSpacing, highlight_spacing_)
  // Cells (header included) too wide for their column end in an ellipsis with Overflow::Ellipsis.
  TUI_BUILDER(overflow, Overflow, overflow_)
  // Blank columns between neighbouring columns (default 1).
  TUI_BUILDER(column_spacing, std::uint16_t, column_spacing_)
#undef TUI_BUILDER
  Table& rows(std::vector<Row> r) & {
    owned_rows_ = std::move(r);
    borrowed_rows_.reset();
    make_row_ = nullptr;
    return *this;
  }
  Table&& rows(std::vector<Row> r) && {
    return std::move(rows(std::move(r)));
  }

  // The rows held or borrowed (empty for a generated table).
  std::span<const Row> row_list() const {
    return borrowed_rows_ ? *borrowed_rows_ : std::span<const Row>(owned_rows_);
  }
  std::size_t row_count() const {
    return make_row_ ? generated_count_ : row_list().size();
  }

  // Drawn with no selection and offset 0.
  void render(Rect area, Buffer& buf) const;
  void render(Rect area, Buffer& buf, TableState& state) const;

  // Column positions (x relative to the table's inner area) for an inner width, with or without the
  // highlight column reserved.
  std::vector<Segment> column_layout(std::uint16_t inner_width, bool selection_reserved) const;

 private:
  std::vector<Row> owned_rows_;
  std::optional<std::span<const Row>> borrowed_rows_;
  std::function<Row(std::size_t)> make_row_;
  std::size_t generated_count_ = 0;
  std::vector<Constraint> widths_;
  std::optional<Row> header_;
  std::optional<Block> block_;
  Style style_;
  Style row_highlight_style_;
  Text highlight_symbol_;
  HighlightSpacing highlight_spacing_ = HighlightSpacing::WhenSelected;
  std::uint16_t column_spacing_ = 1;
  Overflow overflow_ = Overflow::Clip;
};

}  // namespace tui
