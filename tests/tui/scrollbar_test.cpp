/*
 * Checks where the scrollbar puts its thumb and what it leaves alone. One test asks for the
 * thumb's start and length as plain numbers; the others render a bar into a buffer and read a
 * column from top to bottom as a string, so a wrong position can be told from wrong drawing.
 */
#include "tui/widgets/scrollbar.hpp"

#include <gtest/gtest.h>

#include "tui/testing.hpp"
#include "tui/widgets/block.hpp"

namespace {

using tui::Scrollbar;
using tui::ScrollbarState;

struct Case {
  std::size_t content;
  std::size_t position;
  std::size_t viewport;  // 0: the track's height
  std::uint16_t start;
  std::uint16_t length;
};

// The thumb on a 20-cell track without arrows.
TEST(Scrollbar, ThumbPositions) {
  // The numbers fit start = position * 20 / (content - 1 + viewport) and end = (position +
  // viewport) * 20 / (content - 1 + viewport), both rounded, with a length of at least 1. For {5,
  // 2, 0}, 40 / 24 gives 2 and 440 / 24 gives 18, so the length is 16. For {500, 249, 0} both ends
  // round to 10.
  const std::vector<Case> cases{
      {5, 0, 0, 0, 17},      {5, 2, 0, 2, 16},      {5, 4, 0, 3, 17},    {50, 0, 0, 0, 6},
      {50, 24, 0, 7, 6},     {50, 49, 0, 14, 6},    {500, 0, 0, 0, 1},   {500, 249, 0, 10, 1},
      {500, 499, 0, 19, 1},  {5, 0, 18, 0, 16},     {5, 2, 18, 2, 16},   {5, 4, 18, 4, 16},
      {50, 0, 18, 0, 5},     {50, 24, 18, 7, 6},    {50, 49, 18, 15, 5}, {500, 0, 18, 0, 1},
      {500, 249, 18, 10, 1}, {500, 499, 18, 19, 1}, {5, 99, 0, 3, 17},  // past the end counts as the last
                                                                        // position
  };
  for (const Case& c : cases) {
    const auto state = ScrollbarState(c.content).position(c.position).viewport_content_length(c.viewport);
    const auto t = Scrollbar::thumb(state, 20, 20);
    EXPECT_EQ(t.start, c.start) << c.content << "/" << c.position << "/" << c.viewport;
    EXPECT_EQ(t.length, c.length) << c.content << "/" << c.position << "/" << c.viewport;
  }
}

std::string column(const tui::Buffer& buf, std::uint16_t x) {
  std::string s;
  for (std::uint16_t y = 0; y < buf.area().height; ++y) s += tui::testing::cell(buf, x, y)->symbol;
  return s;
}

TEST(Scrollbar, DrawsInTheLastColumnWithoutArrows) {
  const auto bar = Scrollbar().begin_symbol(std::nullopt).end_symbol(std::nullopt);
  auto state = ScrollbarState(5).position(2);
  auto buf = tui::testing::render(bar, 3, 20, state);
  EXPECT_EQ(column(buf, 2), "║║████████████████║║");
  EXPECT_EQ(column(buf, 1), std::string(20, ' '));
  state = ScrollbarState(10).position(1);
  buf = tui::testing::render(bar, 1, 10, state);
  EXPECT_EQ(column(buf, 0), "║█████║║║║");
  // With arrows, the ends take a cell each.
  state = ScrollbarState(10);
  // Six rows leave four for the track. The two thumb cells fit a viewport of all six rows (6 * 4 /
  // 15 = 1.6, rounded to 2); a viewport of four would give one.
  buf = tui::testing::render(Scrollbar(), 1, 6, state);
  EXPECT_EQ(column(buf, 0), "▲██║║▼");
}

TEST(Scrollbar, NothingForEmptyContentAndBorderStylesSurvive) {
  auto empty = ScrollbarState(0);
  EXPECT_EQ(tui::testing::text(tui::testing::render(Scrollbar(), 1, 3, empty)), " \n \n ");

  // Drawn over a block's right border between the corners, the border's colours stay.
  auto buf = tui::testing::blank(4, 5);
  tui::Block::bordered().border_style(tui::Style().fg(tui::Color::Cyan)).render(buf.area(), buf);
  auto state = ScrollbarState(1);
  // The margin takes one row off the top and the bottom but no column, so the bar's last column is
  // the border itself.
  Scrollbar()
      .begin_symbol(std::nullopt)
      .end_symbol(std::nullopt)
      .render(buf.area().inner(tui::Margin{1, 0}), buf, state);
  EXPECT_EQ(column(buf, 3), "┐███┘");
  EXPECT_EQ(tui::testing::cell(buf, 3, 2)->fg, tui::Color::Cyan);
}

}  // namespace
