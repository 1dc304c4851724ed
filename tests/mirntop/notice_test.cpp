#include "mirntop/ui/helpers.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tui/testing.hpp"

namespace mirntop::ui::helpers {
namespace {

using tui::Color;
namespace tt = tui::testing;

// A pane narrower than its text and title: both are cut at the border, which stays whole.
TEST(Notice, NarrowPaneCutsTheTextInsideTheBorder) {
  tui::Buffer buf = tt::blank(14, 4);
  draw_notice(buf, buf.area(), " Session Detail ", "  No session selected");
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
TEST(Notice, PaneWithNoInsideShowsOnlyItsBorder) {
  tui::Buffer buf = tt::blank(6, 3);
  draw_notice(buf, tui::Rect{1, 0, 2, 2}, " Detail ", "  No item selected");
  EXPECT_EQ(tt::rows(buf), (std::vector<std::string>{" ┌┐   ", " └┘   ", "      "}));
}

}  // namespace
}  // namespace mirntop::ui::helpers
