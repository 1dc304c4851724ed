#include "mirntop/ui/detail.hpp"

#include <cmath>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tui/testing.hpp"

namespace mirntop::ui::detail {
namespace {

using tui::Color;
namespace tt = tui::testing;

TEST(DetailSplit, ClosedPaneLeavesTheWholeAreaToTheTable) {
  const tui::Rect area{3, 2, 101, 17};
  const Split split = detail::split(area, false);
  EXPECT_EQ(split.table, area);
  EXPECT_FALSE(split.pane);
}

TEST(DetailSplit, OpenPaneTilesTheAreaAtEveryWidth) {
  for (std::uint16_t width = 0; width <= 130; ++width) {
    const tui::Rect area{5, 1, width, 9};
    const Split split = detail::split(area, true);
    ASSERT_TRUE(split.pane) << width;
    const tui::Rect table = split.table;
    const tui::Rect pane = *split.pane;
    // Side by side, full height, no gap and no overlap.
    EXPECT_EQ(table.x, area.x) << width;
    EXPECT_EQ(pane.x, table.x + table.width) << width;
    EXPECT_EQ(table.width + pane.width, width) << width;
    EXPECT_EQ(table.y, area.y) << width;
    EXPECT_EQ(pane.y, area.y) << width;
    EXPECT_EQ(table.height, area.height) << width;
    EXPECT_EQ(pane.height, area.height) << width;
    EXPECT_LE(std::abs(table.width - 0.4 * width), 1.0) << width;
  }
}

// A pane narrower than its text and title: both are cut at the border, which stays whole.
TEST(DetailNothingSelected, NarrowPaneCutsTheTextInsideTheBorder) {
  tui::Buffer buf = tt::blank(14, 4);
  draw_nothing_selected(buf, buf.area(), " Session Detail ", "  No session selected");
  EXPECT_EQ(tt::rows(buf), (std::vector<std::string>{
                               "┌ Session Det┐",
                               "│  No session│",
                               "│            │",
                               "└────────────┘",
                           }));
  for (std::uint16_t x = 1; x < 13; ++x) {
    EXPECT_EQ(tt::cell(buf, x, 1)->fg, Color::DarkGray) << x;
    EXPECT_EQ(tt::cell(buf, x, 2)->fg, Color::Reset) << x;
  }
  EXPECT_EQ(tt::cell(buf, 0, 1)->fg, Color::Reset);
  EXPECT_EQ(tt::cell(buf, 13, 1)->fg, Color::Reset);
}

// Too small for anything inside the border: only the border shows, and nothing is drawn outside.
TEST(DetailNothingSelected, PaneWithNoInsideShowsOnlyItsBorder) {
  tui::Buffer buf = tt::blank(6, 3);
  draw_nothing_selected(buf, tui::Rect{1, 0, 2, 2}, " Detail ", "  No item selected");
  EXPECT_EQ(tt::rows(buf), (std::vector<std::string>{" ┌┐   ", " └┘   ", "      "}));
}

}  // namespace
}  // namespace mirntop::ui::detail
