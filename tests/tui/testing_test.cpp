#include "tui/testing.hpp"

#include <gtest/gtest.h>

#include "tui/widgets/block.hpp"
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

TEST(TestingHelper, TextAtCountsAWideCharacterWhereItStarts) {
  auto buf = tui::Buffer(tui::Rect{3, 2, 8, 2});
  buf.set_string(3, 2, "aあb  c", tui::Style());
  const struct {
    std::uint16_t x0, x1, y;
    const char* shown;
  } cases[] = {
      {0, 8, 0, "aあb  c"},  // the column under あ adds nothing; trailing spaces go
      {1, 2, 0, "あ"},       // it starts inside the range though it ends outside
      {2, 8, 0, "b  c"},     // a range starting on its second column does not show it
      {3, 5, 0, "b"},       {4, 6, 0, ""}, {0, 60, 0, "aあb  c"},  // past the right edge: up to the edge
      {0, 8, 1, ""},        {0, 8, 2, ""},                         // below the buffer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tui::testing::text_at(buf, c.x0, c.x1, c.y), c.shown) << c.x0 << ".." << c.x1 << " row " << c.y;
  }
}

TEST(TestingHelper, InsideBorderedBlocksAndPanes) {
  // A pane over columns [4, 12) beside a full-height block's left part.
  auto buf = tui::testing::blank(12, 6);
  tui::Paragraph(tui::Text("left")).block(tui::Block::bordered()).render(tui::Rect{0, 0, 4, 6}, buf);
  tui::Paragraph(tui::Text("one\n\nthree\n"))
      .block(tui::Block::bordered().title(" P "))
      .render(tui::Rect{4, 0, 8, 6}, buf);
  EXPECT_EQ(tui::testing::pane_lines(buf, 4, 12), (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(tui::testing::inner(buf, 1), "le││one");

  const auto wide =
      tui::testing::render(tui::Paragraph(tui::Text("x  ")).block(tui::Block::bordered()), 6, 3);
  EXPECT_EQ(tui::testing::inner(wide, 1), "x");
  EXPECT_EQ(tui::testing::inner(wide, 0), "────");
  EXPECT_EQ(tui::testing::inner(tui::testing::blank(0, 0), 0), "");
}

TEST(TestingHelper, RendersWithADrawFunction) {
  const auto buf = tui::testing::render(5, 2, [](tui::Buffer& b, tui::Rect area) {
    b.set_string(area.x, static_cast<std::uint16_t>(area.y + 1), "hi", tui::Style().bold());
  });
  EXPECT_EQ(tui::testing::rows(buf), (std::vector<std::string>{"     ", "hi   "}));
  EXPECT_EQ(tui::testing::cell(buf, 0, 1)->modifier, Modifier::Bold);
}

}  // namespace
