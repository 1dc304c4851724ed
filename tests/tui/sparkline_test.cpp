/*
 * Draws sparklines into small in-memory buffers and compares the cells with expected pictures,
 * colours and modifiers. Most tests go through draw(), which fills a whole buffer; the area test
 * calls render() itself to pass other rectangles. The pictures follow one rule: with 8 levels per
 * cell in Unicode or 4 in ASCII, times the rows, a value gets level 1 + round((v - min) / (max -
 * min) * (levels - 1)). The newest sample sits at the right edge.
 */
#include "tui/widgets/sparkline.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tui/testing.hpp"

namespace {

using tui::Color;
using tui::Sparkline;
using tui::Style;
using tui::testing::cell;
using tui::testing::rows;
using Samples = std::vector<std::optional<double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// The symbol set belongs to the buffer, not the widget, so it has to be set before render().
tui::Buffer draw(const Sparkline& s, std::uint16_t width, std::uint16_t height,
                 tui::SymbolSet set = tui::SymbolSet::Unicode) {
  tui::Buffer buf = tui::testing::blank(width, height);
  buf.set_symbol_set(set);
  s.render(buf.area(), buf);
  return buf;
}

TEST(Sparkline, PicturesOfOneRow) {
  struct Case {
    const char* what;
    Samples samples;
    std::optional<double> min, max;
    std::uint16_t width;
    std::string picture;
  };
  // Without given bounds, the scale comes from the samples that fit, not from all of them. In
  // "only the newest fit" those are 6 to 9, so 7 gets 1 + round(7 / 3) = 3 and 8 gets 1 + round(14
  // / 3) = 6. When min and max coincide, every bar has the lowest level.
  const std::vector<Case> cases{
      {"every level", {0, 1, 2, 3, 4, 5, 6, 7}, {}, {}, 8, "▁▂▃▄▅▆▇█"},
      {"flat, right-aligned", {5, 5, 5}, {}, {}, 5, "  ▁▁▁"},
      {"gap", {1, std::nullopt, 3}, {}, {}, 3, "▁ █"},
      {"min == max given", {1, 2, 3}, 2.0, 2.0, 3, "▁▁▁"},
      {"max below min given", {1, 2, 3}, 5.0, 1.0, 3, "▁▁▁"},
      {"only the newest fit", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, {}, 4, "▁▃▆█"},
      {"NaN and infinities are gaps", {1, kNaN, kInf, -kInf, 2}, {}, {}, 5, "▁   █"},
      {"negative values", {-4, -2, 0, 2, 4}, {}, {}, 5, "▁▃▅▆█"},
      {"fixed scale clamps", {-10, 5, 20}, 0.0, 10.0, 3, "▁▅█"},
      {"fixed max only", {0, 5}, {}, 10.0, 2, "▁▅"},
      {"nothing present", {std::nullopt, kNaN}, {}, {}, 3, "   "},
      {"one cell shows the newest", {1, 2, 3}, {}, {}, 1, "▁"},
      {"no samples", {}, {}, {}, 3, "   "},
  };
  for (const Case& c : cases) {
    Sparkline s(c.samples);
    // A bound left out stays automatic: "fixed max only" takes its minimum, 0, from the samples.
    if (c.min) s.min(*c.min);
    if (c.max) s.max(*c.max);
    EXPECT_EQ(rows(draw(s, c.width, 1)), std::vector<std::string>{c.picture}) << c.what;
  }
}

TEST(Sparkline, BarsGrowOverSeveralRowsAndInAscii) {
  const Samples samples{0, 4, 8};
  // Over two rows there are 16 levels: 4 lies halfway, 1 + round(7.5) = 9, a full cell below and
  // one eighth above. Over three rows it gets 13 of 24.
  EXPECT_EQ(rows(draw(Sparkline(samples), 3, 2)), (std::vector<std::string>{" ▁█", "▁██"}));
  EXPECT_EQ(rows(draw(Sparkline(samples), 3, 3)), (std::vector<std::string>{"  █", " ▅█", "▁██"}));

  const Samples ramp{0, 1, 2, 3};
  EXPECT_EQ(rows(draw(Sparkline(ramp), 4, 1, tui::SymbolSet::Ascii)), std::vector<std::string>{"_-=#"});
  // Two ASCII rows give 8 levels: 3 of 7 is level 4, exactly one full cell, so the cell above
  // stays blank.
  const Samples tall{0, 3, 7};
  EXPECT_EQ(rows(draw(Sparkline(tall), 3, 2, tui::SymbolSet::Ascii)),
            (std::vector<std::string>{"  #", "_##"}));
  const Samples gap{2, std::nullopt, 2};
  EXPECT_EQ(rows(draw(Sparkline(gap), 4, 1, tui::SymbolSet::Ascii)), std::vector<std::string>{" _ _"});
}

TEST(Sparkline, StylesPerSampleLayOverTheBarStyle) {
  const Samples samples{1, 9, std::nullopt, 2, 8};
  // The list is shorter than the samples; those from index 2 on get no style from it.
  const std::vector<Style> styles{Style(), Style().bg(Color::Blue)};
  const Sparkline s = Sparkline(samples)
                          .style(Style().bg(Color::Black))
                          .bar_style(Style().fg(Color::Green))
                          .sample_styles(styles)
                          .sample_style([](std::size_t, double v) {
                            // Picks out the samples 9 and 8, in columns 2 and 5.
                            return v > 5 ? Style().fg(Color::Red).bold() : Style();
                          });
  const auto buf = draw(s, 6, 2);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"  █  ▆", " ▁█ ▃█"}));
  // Column 0 is blank: fewer samples than columns.
  EXPECT_EQ(*cell(buf, 0, 1), (tui::testing::CellView{" ", Color::Reset, Color::Black}));
  EXPECT_EQ(*cell(buf, 1, 1), (tui::testing::CellView{"▁", Color::Green, Color::Black}));
  // Three layers meet here: blue from the list replaces the black background, and red and bold
  // from the function replace the bar's green.
  EXPECT_EQ(*cell(buf, 2, 0), (tui::testing::CellView{"█", Color::Red, Color::Blue, tui::Modifier::Bold}));
  EXPECT_EQ(*cell(buf, 2, 1), (tui::testing::CellView{"█", Color::Red, Color::Blue, tui::Modifier::Bold}))
      << "every cell of a bar takes its sample's style";
  // A gap takes no bar style; the cell above a bar neither.
  EXPECT_EQ(*cell(buf, 3, 1), (tui::testing::CellView{" ", Color::Reset, Color::Black}));
  EXPECT_EQ(*cell(buf, 4, 0), (tui::testing::CellView{" ", Color::Reset, Color::Black}));
  EXPECT_EQ(cell(buf, 5, 1)->fg, Color::Red);
}

TEST(Sparkline, DrawsOnlyInsideItsAreaAndTheBuffer) {
  const Samples samples{1, 2, 3};
  tui::Buffer buf = tui::testing::blank(6, 3);
  const tui::Buffer untouched = buf;
  Sparkline(samples).render(tui::Rect{1, 1, 0, 1}, buf);
  Sparkline(samples).render(tui::Rect{1, 1, 3, 0}, buf);
  // Starts at column 7, beyond the 6 columns of the buffer.
  Sparkline(samples).render(tui::Rect{7, 0, 3, 3}, buf);
  EXPECT_EQ(buf.content(), untouched.content()) << "an empty area draws nothing";

  // An area hanging over the buffer's edge is cut to the part inside.
  Sparkline(samples).render(tui::Rect{4, 2, 5, 4}, buf);
  // Only columns 4 and 5 of the last row remain, so the two newest samples are drawn. Aligning to
  // the uncut width of 5 would put the bars in columns 6 to 8, all outside.
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"      ", "      ", "    ▁█"}));
  // Not at the origin.
  buf.reset();
  Sparkline(samples).render(tui::Rect{1, 1, 4, 1}, buf);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"      ", "  ▁▅█ ", "      "}));
}

}  // namespace
