#include "mirntop/ui/detail.hpp"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

namespace mirntop::ui::detail {
namespace {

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

}  // namespace
}  // namespace mirntop::ui::detail
