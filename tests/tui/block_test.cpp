/*
 * Checks how a block draws its borders, titles and styles, and which area it leaves for content.
 * Most tests render into a small buffer and compare whole rows as text, so each expected string is
 * as wide as the area. Colours are not visible in rows and are checked cell by cell.
 */
#include "tui/widgets/block.hpp"

#include <gtest/gtest.h>

#include "tui/testing.hpp"

namespace {

using tui::Block;
using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;
using tui::testing::rows;

using Rows = std::vector<std::string>;

TEST(Block, BorderedBoxWithTitleAndInnerArea) {
  const auto block = Block::bordered().title(" Peers (3) ");
  const auto buf = tui::testing::render(block, 16, 4);
  EXPECT_EQ(rows(buf),
            (Rows{"┌ Peers (3) ───┐", "│              │", "│              │", "└──────────────┘"}));
  // Each border takes one column or row: x 2 becomes 3 and width 16 becomes 14. In a 1x1 area the
  // size stops at 0 instead of wrapping around, and a title without borders still costs the top
  // row.
  EXPECT_EQ(block.inner(tui::Rect{2, 3, 16, 4}), (tui::Rect{3, 4, 14, 2}));
  EXPECT_EQ(block.inner(tui::Rect{0, 0, 1, 1}), (tui::Rect{1, 1, 0, 0}));
  EXPECT_EQ(Block().title("t").inner(tui::Rect{0, 0, 5, 5}), (tui::Rect{0, 1, 5, 4}));
  EXPECT_EQ(Block().inner(tui::Rect{0, 0, 5, 5}), (tui::Rect{0, 0, 5, 5}));
}

TEST(Block, TitlesAreCutAtTheRightWithoutEllipsis) {
  // Width 12 leaves 10 columns between the corners, one too few for the 11 characters of the
  // title, so the last bracket is lost.
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().title("Peers (123)"), 12, 2)),
            (Rows{"┌Peers (123┐", "└──────────┘"}));
  // A wide character that would cross the end of the strip is not drawn.
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().title("abcあ"), 6, 2))[0], "┌abc─┐");
}

TEST(Block, ControlCharactersInTitlesNeverShowAndShiftLaterSpans) {
  // The literal is split because "\x1bb" would be read as one longer hex escape.
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().title(" a\x1b"
                                                              "b "),
                                      10, 2))[0],
            "┌ ab ────┐");
  // As two spans, the first takes up three columns although only two characters show, so "b"
  // starts one column later and the border shows through the gap.
  EXPECT_EQ(
      rows(tui::testing::render(Block::bordered().title(Line(std::vector<Span>{" a\x1b", "b "})), 10, 2))[0],
      "┌ a─b ───┐");
  // Only the escape and bell bytes vanish; the printable rest of the sequence stays as plain text.
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().title("\x1b]0;owned\x07"), 14, 2))[0],
            "┌]0;owned────┐");
}

TEST(Block, CornersWinOverEdgesInTinyAreas) {
  // When opposite borders share cells, the top and left ones win: a single row shows the top edge,
  // a single column the left corners, and a single cell the top-left corner.
  EXPECT_EQ(rows(tui::testing::render(Block::bordered(), 3, 1)), (Rows{"┌─┐"}));
  EXPECT_EQ(rows(tui::testing::render(Block::bordered(), 1, 3)), (Rows{"┌", "│", "└"}));
  EXPECT_EQ(rows(tui::testing::render(Block::bordered(), 1, 1)), (Rows{"┌"}));
  EXPECT_EQ(rows(tui::testing::render(Block::bordered(), 0, 0)), (Rows{}));
}

TEST(Block, StylesAndTitleAlignments) {
  const auto block = Block::bordered()
                         .style(Style().bg(Color::Blue))
                         .border_style(Style().fg(Color::Cyan))
                         .title(Line("L"))
                         .title(Line("R").right_aligned())
                         .title(Line("C").centered());
  const auto buf = tui::testing::render(block, 9, 3);
  // The titles share the 7 columns between the corners: L at column 1, R at 7, and C at 1 + (7 -
  // 1) / 2 = 4.
  EXPECT_EQ(rows(buf)[0], "┌L──C──R┐");
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Cyan);
  EXPECT_EQ(buf.cell(0, 0).bg, Color::Blue);
  EXPECT_EQ(buf.cell(4, 1).bg, Color::Blue);  // the block style covers the inside too
  // The border colour stays on the border; inside, the foreground is still the default.
  EXPECT_EQ(buf.cell(4, 1).fg, Color::Reset);
  EXPECT_EQ(buf.cell(1, 0).fg, Color::Cyan);  // the title sits on a border cell and keeps its style
}

TEST(Block, OtherBorderSets) {
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().border_type(tui::BorderType::Rounded), 3, 2)),
            (Rows{"╭─╮", "╰─╯"}));
  EXPECT_EQ(rows(tui::testing::render(Block::bordered().border_type(tui::BorderType::Double), 3, 2)),
            (Rows{"╔═╗", "╚═╝"}));
  // Without left and right borders there are no corners, so the lines run the full width.
  EXPECT_EQ(rows(tui::testing::render(Block().borders(tui::Borders::Top | tui::Borders::Bottom), 3, 3)),
            (Rows{"───", "   ", "───"}));
}

}  // namespace
