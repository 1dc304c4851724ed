#include "tui/testing.hpp"

#include <gtest/gtest.h>

#include "tui/widgets/paragraph.hpp"

namespace {

using tui::Color;
using tui::Modifier;

TEST(TestingHelper, RowsFindAndCells) {
  auto buf = tui::Buffer(tui::Rect{3, 2, 6, 2});  // not at the origin: the helper works relative to the area
  buf.set_string(3, 2, "aあb", tui::Style().fg(Color::Red));
  buf.set_string(4, 3, "│x", tui::Style().bg(Color::DarkGray).bold());
  EXPECT_EQ(tui::testing::rows(buf), (std::vector<std::string>{"aあb  ", " │x   "}));
  EXPECT_EQ(tui::testing::text(buf), "aあb  \n │x   ");
  EXPECT_EQ(tui::testing::row(buf, 5), "");

  EXPECT_EQ(tui::testing::find(buf, "b"), (tui::Position{3, 0}));  // after a wide character
  EXPECT_EQ(tui::testing::find(buf, "x"), (tui::Position{2, 1}));  // after a multi-byte one
  EXPECT_EQ(tui::testing::find(buf, "zz"), std::nullopt);

  const auto c = tui::testing::cell(buf, 2, 1);
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (tui::testing::CellView{"x", Color::Reset, Color::DarkGray, Modifier::Bold}));
  EXPECT_TRUE(c->has(Modifier::Bold));
  EXPECT_EQ(tui::testing::describe(*c), "'x' fg=Reset bg=DarkGray mod=Bold");
  EXPECT_EQ(tui::testing::cell(buf, 6, 0), std::nullopt);
  EXPECT_EQ(tui::testing::to_string(Modifier::Bold | Modifier::Reversed), "Bold|Reversed");
  EXPECT_EQ(tui::testing::to_string(Color::LightCyan), "LightCyan");
}

TEST(TestingHelper, RendersWidgetsIntoAFreshBuffer) {
  const auto buf = tui::testing::render(tui::Paragraph(tui::Text("hi\nthere")), 4, 3);
  EXPECT_EQ(buf.area(), (tui::Rect{0, 0, 4, 3}));
  EXPECT_EQ(tui::testing::rows(buf), (std::vector<std::string>{"hi  ", "ther", "    "}));
}

}  // namespace
