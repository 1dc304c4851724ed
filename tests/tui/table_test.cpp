/*
 * Renders tables into buffers in memory and compares the resulting text, cell styles and state
 * with values worked out by hand. Most layout tests share one ten-column table inside a border,
 * whose inner width is two less than the buffer's. Rendering takes a TableState that goes in with
 * a selection and an offset and comes back with the offset adjusted, so tests read it again after
 * the draw. Expected lines are built by placing texts at column numbers, which makes a shifted
 * column show up at once.
 */
#include "tui/widgets/table.hpp"

#include <gtest/gtest.h>

#include "tui/testing.hpp"

namespace {

using tui::Color;
using tui::Constraint;
using tui::Modifier;
using tui::Row;
using tui::Style;
using tui::Table;
using tui::TableState;
using tui::testing::row;

using Rows = std::vector<std::string>;

// The Length columns add up to 120 and the nine gaps take 9, so at 200 columns the two Min columns
// share the other 71 as 36 and 35. At 80 columns the Min widths (32) and the gaps leave only 39
// for the eight Length columns, which are squeezed.
const std::vector<Constraint> kPeerColumns{
    Constraint::Min(12),   Constraint::Length(67), Constraint::Min(20),   Constraint::Length(4),
    Constraint::Length(8), Constraint::Length(7),  Constraint::Length(6), Constraint::Length(10),
    Constraint::Length(9), Constraint::Length(9)};

const Row kHeader{"Name", "Npub", "Transport", "Dir", "SRTT", "Loss", "LQI", "Goodput", "Pkts Tx", "Pkts Rx"};

// The second cell is 5 + 62 = 67 characters long, exactly the width its Length column asks for, so
// a squeezed column has to cut it.
Row peer(const std::string& name) {
  return Row{name,
             "npub1" + std::string(62, 'q'),
             "udp/10.0.0.2:4000",
             "out",
             "12.5",
             "0.001",
             "3.00",
             "1.2 Mbps",
             "123456",
             "654321"};
}

Table peer_table(std::vector<Row> rows) {
  return Table(std::move(rows), kPeerColumns)
      .header(Row(kHeader).styled(Style().fg(Color::Yellow).bold()))
      .block(tui::Block::bordered().title(" Peers (3) "))
      .row_highlight_style(Style().bg(Color::DarkGray).bold())
      .highlight_symbol("▶ ");
}

// A row of `width` blanks with each text placed at its column (texts are ASCII).
std::string placed(std::size_t width, const std::vector<std::pair<std::size_t, std::string>>& texts) {
  std::string s(width, ' ');
  // Each text is clipped to the room left before it is written, so the string keeps its width. x
  // must not be greater than width: replace throws past the end.
  for (const auto& [x, t] : texts) s.replace(x, std::min(t.size(), width - x), t.substr(0, width - x));
  return s;
}

std::string inner_row(const tui::Buffer& buf, std::uint16_t y) {
  // Drops the border columns (each "│" is three bytes).
  const std::string r = row(buf, y);
  // This counts bytes, not columns, so the row must begin and end with a border character.
  return r.substr(3, r.size() - 6);
}

TEST(Table, TenColumnsAtWidth200WithoutAndWithSelection) {
  auto table = peer_table({peer("alpha"), peer("beta"), peer("gamma")});
  TableState none;
  const auto plain = tui::testing::render(table, 202, 6, none);
  EXPECT_EQ(inner_row(plain, 1), placed(200, {{0, "Name"},
                                              {37, "Npub"},
                                              {105, "Transport"},
                                              {141, "Dir"},
                                              {146, "SRTT"},
                                              {155, "Loss"},
                                              {163, "LQI"},
                                              {170, "Goodput"},
                                              {181, "Pkts Tx"},
                                              {191, "Pkts Rx"}}));
  EXPECT_EQ(inner_row(plain, 2).substr(0, 48), placed(48, {{0, "alpha"}, {37, "npub1qqqqqqqqqqq"}}));

  TableState selected = TableState().with_selected(1);
  // A selection reserves two columns on the left for the symbol, so the Min columns now share 69
  // as 35 and 34. Npub therefore moves by one column only, and from Dir on nothing moves.
  const auto sel = tui::testing::render(table, 202, 6, selected);
  EXPECT_EQ(inner_row(sel, 1), placed(200, {{2, "Name"},
                                            {38, "Npub"},
                                            {106, "Transport"},
                                            {141, "Dir"},
                                            {146, "SRTT"},
                                            {155, "Loss"},
                                            {163, "LQI"},
                                            {170, "Goodput"},
                                            {181, "Pkts Tx"},
                                            {191, "Pkts Rx"}}));
  // Counted in bytes: three for the border, three for the arrow, one blank and four for the name.
  EXPECT_EQ(row(sel, 3).substr(0, 3 + 3 + 1 + 4), "│▶ beta");
  // Rows that are not selected get blanks as wide as the symbol, which keeps their cells in line
  // with the selected row.
  EXPECT_EQ(row(sel, 2).substr(0, 3 + 2 + 5), "│  alpha");
  EXPECT_EQ(selected.offset(), 0U);
}

TEST(Table, TenColumnsAtWidth80CutCellsAtTheirColumn) {
  auto table = peer_table({peer("a-very-long-peer-name"), peer("b"), peer("c")});
  TableState none;
  const auto plain = tui::testing::render(table, 82, 6, none);
  EXPECT_EQ(inner_row(plain, 1), placed(80, {{0, "Name"},
                                             {13, "Npub"},
                                             {26, "Transport"},
                                             {47, "Dir"},
                                             {52, "SRTT"},
                                             {57, "Loss"},
                                             {62, "LQI"},
                                             {66, "Good"},
                                             {71, "Pkts"},
                                             {76, "Pkts"}}));
  // Cells are cut at the column's width with no mark: the name stops after 12 characters and
  // "0.001" becomes "0.00" in four.
  EXPECT_EQ(inner_row(plain, 2), placed(80, {{0, "a-very-long-"},
                                             {13, "npub1qqqqqqq"},
                                             {26, "udp/10.0.0.2:4000"},
                                             {47, "out"},
                                             {52, "12.5"},
                                             {57, "0.00"},
                                             {62, "3.0"},
                                             {66, "1.2 "},
                                             {71, "1234"},
                                             {76, "6543"}}));

  TableState selected = TableState().with_selected(0);
  const auto sel = tui::testing::render(table, 82, 6, selected);
  // Here the symbol's two columns come out of SRTT and the first Pkts column, which shrink from
  // four cells to three. Columns up to Dir move right by two, those between the two shrunk ones by
  // one, and the last stays at 76.
  EXPECT_EQ(inner_row(sel, 1), placed(80, {{2, "Name"},
                                           {15, "Npub"},
                                           {28, "Transport"},
                                           {49, "Dir"},
                                           {54, "SRT"},
                                           {58, "Loss"},
                                           {63, "LQI"},
                                           {67, "Good"},
                                           {72, "Pkt"},
                                           {76, "Pkts"}}));
  // The highlight covers the whole selected row, symbol, gaps and trailing cells included, and nothing else.
  for (std::uint16_t x = 1; x <= 80; ++x) {
    const auto c = tui::testing::cell(sel, x, 2);
    EXPECT_EQ(c->bg, Color::DarkGray) << x;
    EXPECT_TRUE(c->has(Modifier::Bold)) << x;
  }
  EXPECT_EQ(tui::testing::cell(sel, 0, 2)->bg, Color::Reset);
  EXPECT_EQ(tui::testing::cell(sel, 1, 3)->bg, Color::Reset);
  EXPECT_EQ(tui::testing::cell(sel, 3, 1)->fg, Color::Yellow);  // header row style
  EXPECT_EQ(tui::testing::cell(sel, 1, 1)->fg, Color::Yellow);  // ... over the whole header row

  // The same columns, asked for directly (x relative to the inner area).
  EXPECT_EQ(table.column_layout(80, false)[2], (tui::Segment{26, 20}));
  // A segment is a start and a length; with a selection the start already counts the symbol's two
  // columns.
  EXPECT_EQ(table.column_layout(80, true)[2], (tui::Segment{28, 20}));
  EXPECT_EQ(table.column_layout(80, true)[9], (tui::Segment{76, 4}));
}

TEST(Table, OffsetFollowsTheSelection) {
  std::vector<Row> rows;
  for (int i = 0; i < 100; ++i) rows.push_back(Row{std::to_string(i)});
  const Table table(rows, {Constraint::Min(0)});
  struct Case {
    std::optional<std::size_t> selected;
    std::size_t offset;
  };
  // Five lines from offset 50 show rows 50 to 54, so 49 and 20 become the first line and 54 moves
  // nothing. A selection below the view becomes the last line: 55 - 5 + 1 = 51 and 80 - 5 + 1 =
  // 76.
  const std::vector<Case> cases{{std::nullopt, 50}, {20, 20}, {49, 49}, {54, 50}, {55, 51}, {80, 76}};
  for (const Case& c : cases) {
    // Rendering writes the new offset into the state, so each case starts from a fresh one at 50.
    TableState state = TableState().with_selected(c.selected).with_offset(50);
    const auto buf = tui::testing::render(table, 4, 5, state);
    EXPECT_EQ(state.offset(), c.offset);
    EXPECT_EQ(state.selected(), c.selected);
    EXPECT_EQ(row(buf, 0), placed(4, {{0, std::to_string(c.offset)}}));
  }
  // An offset past the end shows the last row only.
  TableState past = TableState().with_offset(500);
  EXPECT_EQ(tui::testing::text(tui::testing::render(table, 3, 3, past)), "99 \n   \n   ");
  EXPECT_EQ(past.offset(), 99U);
}

// Our rule: a selection at or beyond the rows draws as no selection and stays in the state as it was.
TEST(Table, SelectionBeyondTheRowsDrawsAsNoneAndIsNotWrittenBack) {
  auto table = peer_table({peer("a"), peer("b"), peer("c")});
  // The four inner lines would hold the header and all three rows, yet an offset of 1 is kept and
  // not pulled back to 0.
  TableState beyond = TableState().with_selected(7).with_offset(1);
  TableState none = TableState().with_offset(1);
  const auto drawn = tui::testing::render(table, 82, 6, beyond);
  const auto plain = tui::testing::render(table, 82, 6, none);
  EXPECT_EQ(tui::testing::text(drawn), tui::testing::text(plain));
  EXPECT_EQ(beyond.selected(), std::optional<std::size_t>(7));
  EXPECT_EQ(beyond.offset(), 1U);
  for (std::uint16_t y = 0; y < 6; ++y) EXPECT_NE(tui::testing::cell(drawn, 5, y)->bg, Color::DarkGray);
}

TEST(Table, EmptyTableStillDrawsItsHeader) {
  TableState state = TableState().with_selected(0).with_offset(4);
  const auto buf = tui::testing::render(peer_table({}), 82, 4, state);
  // Npub stands at 13 and not at 15: with no rows, selection 0 is already beyond the end, so no
  // symbol column is reserved.
  EXPECT_EQ(inner_row(buf, 1).substr(0, 20), placed(20, {{0, "Name"}, {13, "Npub"}}));
  EXPECT_EQ(inner_row(buf, 2), std::string(80, ' '));
  // The offset falls back to 0 when there are no rows, while the selection is left as the caller
  // set it.
  EXPECT_EQ(state.offset(), 0U);
  EXPECT_EQ(state.selected(), std::optional<std::size_t>(0));
}

TEST(Table, StylesLayerRowThenCellThenTextThenHighlight) {
  std::vector<Row> rows{
      Row({tui::TableCell(tui::Text(tui::Span("x", Style().fg(Color::Green))), Style().bg(Color::Blue)), "y"},
          Style().fg(Color::Magenta)),
      Row{"z"}.styled(Style().fg(Color::Cyan)),
  };
  const auto table = Table(rows, {Constraint::Length(3), Constraint::Length(3)})
                         .row_highlight_style(Style().fg(Color::White).add_modifier(Modifier::Reversed))
                         .highlight_symbol(">");
  TableState state = TableState().with_selected(1);
  const auto buf = tui::testing::render(table, 10, 2, state);
  // The symbol takes column 0, so the first cell covers columns 1 to 3 and the second starts at 1
  // + 3 + 1 = 5. Column 2 is thus inside the first cell but past its text, and column 9 is outside
  // both cells.
  EXPECT_EQ(tui::testing::rows(buf), (Rows{" x   y    ", ">z        "}));
  EXPECT_EQ(tui::testing::cell(buf, 1, 0)->fg, Color::Green);
  EXPECT_EQ(tui::testing::cell(buf, 1, 0)->bg, Color::Blue);
  EXPECT_EQ(tui::testing::cell(buf, 2, 0)->fg, Color::Magenta);  // row style under the cell
  EXPECT_EQ(tui::testing::cell(buf, 2, 0)->bg, Color::Blue);     // cell style over its whole column
  EXPECT_EQ(tui::testing::cell(buf, 9, 0)->fg, Color::Magenta);  // row style over the full width
  for (std::uint16_t x = 0; x < 10; ++x) {
    // The highlight is applied last, so its White replaces the Cyan of the row in all ten columns,
    // the symbol's included.
    EXPECT_EQ(tui::testing::cell(buf, x, 1)->fg, Color::White);
    EXPECT_TRUE(tui::testing::cell(buf, x, 1)->has(Modifier::Reversed));
  }
}

TEST(Table, ControlCharactersInCells) {
  const Table table({Row{tui::TableCell(tui::Line(std::vector<tui::Span>{"a\t", "b"})), "c\x1b[2Jd"}},
                    {Constraint::Length(4), Constraint::Length(6)});
  // The tab turns into one blank, while the escape byte is dropped without taking a column and the
  // rest of its sequence stays as plain text.
  EXPECT_EQ(row(tui::testing::render(table, 11, 1), 0), "a b  c[2Jd ");
}

TEST(Table, BorrowedRowsDrawLikeOwnedOnes) {
  // The rows are declared before the borrowing table and so are destroyed after it.
  const std::vector<Row> rows{Row{"one"}, Row{"two"}};
  const auto owned = Table(rows, {Constraint::Min(0)});
  const auto borrowed = Table::borrowing(rows, {Constraint::Min(0)});
  EXPECT_EQ(tui::testing::text(tui::testing::render(owned, 5, 2)),
            tui::testing::text(tui::testing::render(borrowed, 5, 2)));
  EXPECT_EQ(tui::testing::text(tui::testing::render(borrowed, 5, 2)), "one  \ntwo  ");
}

TEST(Table, GeneratedRowsAreBuiltOnlyWhereTheyShow) {
  std::vector<std::size_t> built;
  // The callback records each index it is asked for, so the list shows which rows were built, how
  // often and in what order.
  const auto table = Table::generated(1000,
                                      [&](std::size_t i) {
                                        built.push_back(i);
                                        return Row{std::to_string(i)};
                                      },
                                      {Constraint::Min(0)});
  TableState state = TableState().with_selected(500);
  // The offset follows from the numbers alone, 500 - 3 + 1 = 498, so none of the rows above it has
  // to be built to find the view.
  const auto buf = tui::testing::render(table, 4, 3, state);
  EXPECT_EQ(tui::testing::text(buf), "498 \n499 \n500 ");
  EXPECT_EQ(built, (std::vector<std::size_t>{498, 499, 500}));
  EXPECT_EQ(state.offset(), 498U);
  EXPECT_EQ(table.row_count(), 1000U);
}

}  // namespace
