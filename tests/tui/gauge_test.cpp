/*
 * Draws the progress gauge into an in-memory buffer and compares the resulting text and colours
 * with pictures worked out by hand. The fill is the ratio times the width, rounded to a whole
 * cell, or to an eighth of a cell when use_unicode is on. The label is centred over the fill, and
 * without one the rounded percentage takes its place.
 */
#include "tui/widgets/gauge.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "tui/testing.hpp"

namespace {

using tui::Color;
using tui::Gauge;
using tui::Style;
using tui::testing::cell;
using tui::testing::row;

const char* const kLabel = "30/254 allocated (11.8%)";

TEST(Gauge, PicturesOfTheAllocationExample) {
  struct Case {
    Gauge gauge;
    std::string picture;
  };
  const Style green = Style().fg(Color::Green);
  // 0.118 of 40 is 4.72 cells: five whole blocks, or four and a three-quarter block when eighths
  // are allowed (0.72 * 8 = 5.76, so 6). The 24-column label starts at (40 - 24) / 2 = 8 and a
  // three-column percentage at 18.
  const std::vector<Case> cases{
      {Gauge().ratio(0.118).label(kLabel).gauge_style(green), "█████   30/254 allocated (11.8%)        "},
      {Gauge().ratio(0.118).label(kLabel).gauge_style(green).use_unicode(true),
       "████▊   30/254 allocated (11.8%)        "},
      {Gauge().ratio(0.118).gauge_style(green), "█████             12%                   "},
      {Gauge().ratio(0.5).gauge_style(green), "██████████████████50%                   "},
      {Gauge().ratio(1.0), "██████████████████100% █████████████████"},
      {Gauge().ratio(0.0), "                   0%                   "},
  };
  for (const Case& c : cases) EXPECT_EQ(row(tui::testing::render(c.gauge, 40, 1), 0), c.picture);
}

TEST(Gauge, ColoursOutsideAndUnderTheLabel) {
  // The fill ends at 0.5 * 40 = 20, inside the label's columns 8 to 31, so the colours must change
  // partway through the label.
  const auto buf =
      tui::testing::render(Gauge().ratio(0.5).label(kLabel).gauge_style(Style().fg(Color::Green)), 40, 1);
  EXPECT_EQ(row(buf, 0), "████████30/254 allocated (11.8%)        ");
  for (std::uint16_t x = 0; x < 8; ++x) {
    EXPECT_EQ(*cell(buf, x, 0),
              (tui::testing::CellView{"█", Color::Green, Color::Reset, tui::Modifier::None}));
  }
  // Inside the fill the label shows in swapped colours; past the fill it is green on the default background.
  for (std::uint16_t x = 8; x < 20; ++x) {
    EXPECT_EQ(cell(buf, x, 0)->fg, Color::Reset) << x;
    EXPECT_EQ(cell(buf, x, 0)->bg, Color::Green) << x;
  }
  for (std::uint16_t x = 20; x < 40; ++x) {
    EXPECT_EQ(cell(buf, x, 0)->fg, Color::Green) << x;
    EXPECT_EQ(cell(buf, x, 0)->bg, Color::Reset) << x;
  }
}

TEST(Gauge, LabelRowIsTheMiddleAndFillCoversEveryRow) {
  const auto buf = tui::testing::render(Gauge().ratio(0.118).label(kLabel), 40, 3);
  EXPECT_EQ(row(buf, 0), "█████                                   ");
  EXPECT_EQ(row(buf, 1), "█████   30/254 allocated (11.8%)        ");
  EXPECT_EQ(row(buf, 2), "█████                                   ");
}

TEST(Gauge, InsideABlockAndOutOfRangeRatios) {
  // A ratio of 7.0 is held at 1.0. The borders leave six columns, so the four-column 100% starts
  // at inner column 1.
  const auto buf = tui::testing::render(Gauge().ratio(7.0).block(tui::Block::bordered()), 8, 3);
  EXPECT_EQ(row(buf, 1), "│█100% │");
  EXPECT_EQ(Gauge().ratio(-1.0).current_ratio(), 0.0);
  EXPECT_EQ(Gauge().ratio(std::nan("")).current_ratio(), 0.0);
  EXPECT_EQ(Gauge().percent(250).current_ratio(), 1.0);
  // A label wider than the gauge is cut; control characters in it are not drawn.
  EXPECT_EQ(row(tui::testing::render(Gauge().label("\x1b[31mabcdefgh"), 6, 1), 0), "[31mab");
}

}  // namespace
