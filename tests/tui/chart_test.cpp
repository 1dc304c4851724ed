/*
 * Compares rendered charts and canvases with expected text pictures, cell by cell, and checks
 * colours where series or labels meet. Most tests build a Chart, pass it through draw and read the
 * buffer back as rows. In Unicode a cell holds 2 by 4 braille dots, in ASCII one dot across and
 * two down, and the expected pictures follow from scaling the points to that grid.
 */
#include "tui/widgets/chart.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tui/testing.hpp"
#include "tui/widgets/canvas.hpp"

namespace {

using tui::Chart;
using tui::ChartPoint;
using tui::ChartRange;
using tui::Color;
using tui::Style;
using tui::testing::cell;
using tui::testing::rows;
using Points = std::vector<ChartPoint>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

tui::Buffer draw(const Chart& c, std::uint16_t width, std::uint16_t height,
                 tui::SymbolSet set = tui::SymbolSet::Unicode) {
  tui::Buffer buf = tui::testing::blank(width, height);
  // The symbol set has to be on the buffer before render, since the chart is not told it in any
  // other way.
  buf.set_symbol_set(set);
  c.render(buf.area(), buf);
  return buf;
}

// On 2 by 1 braille cells, a grid of 4 by 4 dots, each of these points lands on a dot of its own,
// so the line is an exact diagonal.
const Points kDiagonal{{0, 0}, {1, 1}, {2, 2}, {3, 3}};

TEST(Chart, PicturesOfSmallCharts) {
  struct Case {
    const char* what;
    Points points;
    // Empty means the chart computes the range from the points.
    std::optional<ChartRange> y_range;
    std::uint16_t width, height;
    std::vector<std::string> picture;
  };
  // Equal y limits give no scale, so the line goes to the bottom row whatever its values. In the
  // two-row case the grid is 2 by 8 dots: the line climbs the left column of the lower cell, then
  // the right column of the upper one.
  const std::vector<Case> cases{
      {"a rising line", kDiagonal, {}, 2, 1, {"⡠⠊"}},
      {"a flat series lies on the bottom row", {{0, 0}, {1, 0}, {2, 0}}, {}, 2, 1, {"⣀⣀"}},
      {"a gap breaks the line", {{0, 0}, {1, std::nullopt}, {2, 0}}, {}, 2, 1, {"⡀⢀"}},
      {"NaN and infinities are gaps", {{0, 0}, {1, kNaN}, {kInf, 0}, {2, 0}}, {}, 2, 1, {"⡀⢀"}},
      {"negative values, steep line", {{0, -2}, {1, 2}}, {}, 1, 1, {"⡜"}},
      {"values beyond a fixed range stay at its edge", {{0, 5}, {1, 5}}, ChartRange{0, 1}, 1, 1, {"⠉"}},
      {"min == max", {{0, 1}, {1, 7}}, ChartRange{3, 3}, 1, 1, {"⣀"}},
      {"one point sits at the right", {{5, 1}}, {}, 2, 1, {" ⢀"}},
      {"two rows", kDiagonal, {}, 1, 2, {"⢸", "⡇"}},
  };
  for (const Case& c : cases) {
    Chart chart = Chart().series(c.points, Style());
    if (c.y_range) chart.y_range(c.y_range->min, c.y_range->max);
    EXPECT_EQ(rows(draw(chart, c.width, c.height)), c.picture) << c.what;
  }
}

TEST(Chart, AsciiDrawsTheSameDataOnFewerDots) {
  // Two cells give 2 by 2 dots here: values 0 and 1 round to the lower dot on the left, 2 and 3 to
  // the upper dot on the right.
  EXPECT_EQ(rows(draw(Chart().series(kDiagonal, Style()), 2, 1, tui::SymbolSet::Ascii)),
            std::vector<std::string>{".'"});
  EXPECT_EQ(rows(draw(Chart().series(kDiagonal, Style()), 4, 2, tui::SymbolSet::Ascii)),
            (std::vector<std::string>{"  .'", ".'  "}));
  const Points gap{{0, 0}, {1, std::nullopt}, {2, 1}, {3, 1}};
  EXPECT_EQ(rows(draw(Chart().series(gap, Style()), 4, 1, tui::SymbolSet::Ascii)),
            std::vector<std::string>{". ''"});
}

TEST(Chart, LabelsAtTheLeftAndUnderThePlot) {
  const Chart chart = Chart()
                          .series(kDiagonal, Style().fg(Color::Cyan))
                          .y_labels([](double v) { return std::to_string(static_cast<int>(v)) + "ms"; })
                          .x_labels("-1m", "now")
                          .label_style(Style().fg(Color::DarkGray));
  const auto buf = draw(chart, 12, 3);
  // The plot is 8 cells by 2 beside a label column of 3 and a blank one.
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"3ms     ⣀⠤⠒⠉", "0ms ⣀⠤⠒⠉    ", "    -1m  now"}));
  EXPECT_EQ(cell(buf, 0, 0)->fg, Color::DarkGray);
  EXPECT_EQ(cell(buf, 11, 2)->fg, Color::DarkGray);
  EXPECT_EQ(cell(buf, 11, 0)->fg, Color::Cyan);
  // Column 3 is the blank between labels and plot, so neither style may reach it.
  EXPECT_EQ(cell(buf, 3, 0)->fg, Color::Reset);
  // No room for the labels beside a one-column plot, no room for the x labels in one row.
  EXPECT_EQ(rows(draw(chart, 1, 1)), std::vector<std::string>{"⡜"});
  // A single row has space for the maximum's label only: one column for "3", one blank, three for
  // the plot.
  EXPECT_EQ(rows(draw(Chart().series(kDiagonal, Style()).y_labels(), 5, 1)),
            std::vector<std::string>{"3 ⡠⠔⠉"});
}

TEST(Chart, LaterSeriesWinSharedCellsAndXRangeCutsPoints) {
  const Points floor{{0, 0}, {3, 0}};
  const Points dot{{3, 0}};
  const auto buf = draw(
      Chart().series(floor, Style().fg(Color::Red)).series(dot, Style().fg(Color::Blue)).y_range(0, 1), 2, 1);
  // The second series sets just the last dot, yet its cell still shows both: dots of different
  // series add up, while the colour is that of the last one drawn.
  EXPECT_EQ(rows(buf), std::vector<std::string>{"⣀⣀"});
  EXPECT_EQ(cell(buf, 0, 0)->fg, Color::Red);
  EXPECT_EQ(cell(buf, 1, 0)->fg, Color::Blue);

  // Points outside a fixed x range are gaps and do not widen the computed y range.
  const Points wide{{-5, 100}, {0, 0}, {5, 1}, {10, 0}, {15, -100}};
  const Chart windowed = Chart().series(wide, Style()).x_range(0, 10);
  EXPECT_EQ(windowed.resolved_y_range(), (ChartRange{0, 1}));
  EXPECT_EQ(windowed.resolved_x_range(), (ChartRange{0, 10}));
  // On 4 dot columns x = 5 falls at 1.5 and rounds to column 2, so the peak stands in the left
  // half of the second cell.
  EXPECT_EQ(rows(draw(windowed, 2, 1)), std::vector<std::string>{"⡰⢣"});
  EXPECT_EQ(Chart().series(wide, Style()).resolved_x_range(), (ChartRange{-5, 15}));
  EXPECT_EQ(Chart().resolved_y_range(), (ChartRange{0, 0}));
  EXPECT_EQ(Chart::default_format(120), "120");
  EXPECT_EQ(Chart::default_format(0.25), "0.25");
}

TEST(Chart, DrawsNothingOnAnEmptyAreaAndStaysInside) {
  tui::Buffer buf = tui::testing::blank(4, 2);
  const tui::Buffer untouched = buf;
  const Chart chart = Chart().series(kDiagonal, Style()).y_labels().x_labels("a", "b");
  // No width, no height, then an area wholly outside the 4 by 2 buffer: none of them may change a
  // cell.
  chart.render(tui::Rect{0, 0, 0, 2}, buf);
  chart.render(tui::Rect{0, 0, 4, 0}, buf);
  chart.render(tui::Rect{9, 9, 4, 4}, buf);
  EXPECT_EQ(buf.content(), untouched.content());
  // Only cell (3, 1) of this area lies in the buffer. The chart is scaled to that visible part, so
  // the whole line appears in it as in a 1 by 1 chart.
  Chart().series(kDiagonal, Style()).render(tui::Rect{3, 1, 5, 5}, buf);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"    ", "   ⡜"}));
}

TEST(Canvas, BresenhamLinesOnTheDotGrid) {
  tui::Canvas canvas(3, 1, tui::SymbolSet::Unicode);
  EXPECT_EQ(canvas.dot_width(), 6U);
  EXPECT_EQ(canvas.dot_height(), 4U);
  // Dot rows count downwards from the top, so this line falls to the right. It takes two dots in
  // each cell: (0,0) and (1,1), (2,1) and (3,2), (4,2) and (5,3).
  canvas.line(0, 0, 5, 3, Style());
  canvas.set_dot(-1, 0, Style());  // outside: ignored
  canvas.set_dot(6, 0, Style());
  tui::Buffer buf = tui::testing::blank(3, 1);
  canvas.render(buf.area(), buf);
  EXPECT_EQ(rows(buf), std::vector<std::string>{"⠑⠢⢄"});
  // Every braille pattern is reachable: all eight dots of a cell.
  tui::Canvas full(1, 1, tui::SymbolSet::Unicode);
  for (int x = 0; x < 2; ++x) full.line(x, 0, x, 3, Style());
  buf = tui::testing::blank(1, 1);
  full.render(buf.area(), buf);
  EXPECT_EQ(rows(buf), std::vector<std::string>{"⣿"});
  full.clear();
  // A fresh buffer, so that the earlier full cell cannot be mistaken for something the cleared
  // canvas drew.
  buf = tui::testing::blank(1, 1);
  full.render(buf.area(), buf);
  EXPECT_EQ(rows(buf), std::vector<std::string>{" "});
}

}  // namespace
