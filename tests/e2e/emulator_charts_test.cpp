// The chart widgets through the real Terminal, its output fed to a terminal emulator nobody here wrote
// (xterm.js, @xterm/headless, run by node): what the emulator shows must be, cell by cell, what the
// buffer holds, with the Unicode and the ASCII symbol sets, in colour and without.


#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/xterm_emulator.hpp"
#include "tui/ansi.hpp"
#include "tui/testing.hpp"
#include "tui/widgets/chart.hpp"
#include "tui/widgets/sparkline.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tui::Color;
using tui::Style;

// xterm.js's flags of our modifiers that the frame uses.
int emulator_flags(tui::Modifier m) {
  // Only bold and dim are translated, as 1 and 2, so a cell with both gives 3. Another modifier
  // used in the frame would add nothing here and fail the flags comparison.
  return (tui::contains(m, tui::Modifier::Bold) ? 1 : 0) | (tui::contains(m, tui::Modifier::Dim) ? 2 : 0);
}

// The series a monitor would draw: rates with gaps, bad values, a flat line and negative values.
struct Data {
  std::vector<std::vector<std::optional<double>>> sparks;
  std::vector<tui::ChartPoint> rtt, loss;

  // The shift moves only the phase of the sine and cosine curves. Gaps depend on the index alone
  // and the flat series is constant, so both stay put between two frames with different shifts.
  explicit Data(int shift) {
    for (int s = 0; s < 6; ++s) {
      std::vector<std::optional<double>> v;
      // Lengths run 40, 60, up to 140, so the first series is shorter than the 50 columns draw()
      // gives it and the others are longer.
      for (int i = 0; i < 40 + 20 * s; ++i) {
        // Series 0 has gaps at 0, 13, 26 and 39; series 1 has them one sample earlier, at 12, 25
        // and so on.
        if ((i + s) % 13 == 0) {
          v.push_back(std::nullopt);
        } else if (s == 2) {
          v.push_back(7.0);  // flat
        } else {
          // Series 3 stays within -50 to 50 and series 4 within -160 to 40; the remaining curves
          // span -100 to 100.
          v.push_back(std::sin((i + shift) / (3.0 + s)) * (s == 3 ? 50 : 100) - (s == 4 ? 60 : 0));
        }
      }
      sparks.push_back(std::move(v));
    }
    for (int i = 0; i < 150; ++i) {
      const double x = i - 150;
      // Gaps fall at i = 5, 42, 79 and 116; the other values lie between 10 and 110.
      rtt.push_back({x, i % 37 == 5 ? std::nullopt : std::optional(60 + 50 * std::sin((i + shift) / 11.0))});
      loss.push_back({x, 10 * std::abs(std::cos((i + shift) / 17.0))});
    }
  }
};

// Sparklines take rows 0 to 5 and the chart rows 7 to 16. Rows 6 and 17 are left blank, and the
// test compares them too.
void draw(tui::Frame& f, const Data& d) {
  const Style bad = Style().fg(Color::LightRed).bold();
  for (std::size_t s = 0; s < d.sparks.size(); ++s) {
    tui::Sparkline(d.sparks[s])
        .bar_style(Style().fg(Color::Green))
        .sample_style([&](std::size_t, double v) { return v > 80 ? bad : Style(); })
        .render(tui::Rect{0, static_cast<std::uint16_t>(s), 50, 1}, f.buffer());
  }
  tui::Sparkline(d.sparks[0]).render(tui::Rect{52, 0, 28, 3}, f.buffer());
  tui::Chart()
      .series(d.rtt, Style().fg(Color::Cyan))
      .series(d.loss, Style().fg(Color::Yellow).bold())
      .y_labels([](double v) { return std::to_string(static_cast<int>(std::lround(v))) + "ms"; })
      .x_labels("-2m", "now")
      .label_style(Style().fg(Color::DarkGray))
      .render(tui::Rect{0, 7, 80, 10}, f.buffer());
}

TEST(EmulatorCharts, SparklinesAndChartsShowAsTheBufferSays) {
  const auto node = e2e::find_node();
  if (!node) GTEST_SKIP() << "node is not installed (scripts/install-deps installs nodejs)";
  ASSERT_TRUE(fs::exists(e2e::emulator_dir() / "node_modules/@xterm/headless/package.json"))
      << "@xterm/headless is missing: scripts/install-deps installs it into " << e2e::emulator_dir();
  constexpr int kWidth = 80, kHeight = 18;
  struct Case {
    const char* name;
    tui::SymbolSet symbols;
    tui::ColorMode colours;
  };
  for (const Case& c : {Case{"utf-8", tui::SymbolSet::Unicode, tui::ColorMode::Full16},
                        Case{"ascii", tui::SymbolSet::Ascii, tui::ColorMode::Full16},
                        Case{"utf-8 without colour", tui::SymbolSet::Unicode, tui::ColorMode::None}}) {
    // A new screen for each case keeps its output free of bytes from the case before.
    auto screen = tui::testing::screen(kWidth, kHeight);
    screen.terminal.set_symbol_set(c.symbols);
    screen.terminal.set_color_mode(c.colours);
    // A first frame, then one with every series moved on, written as a difference.
    for (const int shift : {0, 5}) {
      ASSERT_TRUE(screen.terminal.draw([&](tui::Frame& f) { draw(f, Data(shift)); }));
    }
    const tui::Buffer& buf = screen.terminal.previous_buffer();
    // The emulator gets the bytes of both frames, so its screen matches only if the second frame's
    // changes land correctly on the first.
    const json shown = e2e::emulate(*node, screen.backend->output(), kWidth, kHeight);
    ASSERT_FALSE(shown.is_null());
    const bool colour = c.colours != tui::ColorMode::None;
    int dots = 0, bars = 0, coloured = 0;
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const tui::Cell& cell = buf.cell(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
        std::string expected;
        tui::ansi::append_symbol(cell.symbol, expected);
        const json& e = shown.at("rows").at(static_cast<std::size_t>(y)).at(static_cast<std::size_t>(x));
        std::string chars = e.at(0).get<std::string>();
        // An emulator cell with no text counts as a blank.
        if (chars.empty()) chars = " ";
        const std::string at =
            std::string(c.name) + " row " + std::to_string(y) + " column " + std::to_string(x);
        EXPECT_EQ(chars, expected) << at;
        // Everything drawn is one column wide, so x means the same cell on both sides.
        EXPECT_EQ(e.at(1).get<int>(), 1) << at;
        // Named colours sit one above their palette index, so value 3 is expected as 2. The
        // default colour, or any colour with colours off, is -1.
        const int fg = cell.fg == Color::Reset || !colour ? -1 : static_cast<int>(cell.fg) - 1;
        EXPECT_EQ(e.at(2).get<int>(), fg) << at << " " << expected;
        EXPECT_EQ(e.at(3).get<int>(), -1) << at;
        // Bold and dim are expected even in the case without colour.
        EXPECT_EQ(e.at(4).get<int>(), emulator_flags(cell.modifier)) << at << " " << expected;
        if (c.symbols == tui::SymbolSet::Ascii) {
          EXPECT_EQ(expected.size(), 1U) << at << ": not ASCII";
        }
        const auto first = static_cast<unsigned char>(expected[0]);
        // Matches three-byte sequences from U+2800 up, which takes in braille. Block elements such
        // as U+2588 have 0x96 as second byte and are not counted.
        dots += first == 0xE2 && expected.size() == 3 && static_cast<unsigned char>(expected[1]) >= 0xA0;
        // Only the lowest and the full Unicode bar count, or # in ASCII; heights in between are
        // ignored.
        bars += expected.starts_with("\u2581") || expected.starts_with("\u2588") || expected == "#";
        coloured += fg >= 0;
      }
    }
    // The frame really held what is checked.
    if (c.symbols == tui::SymbolSet::Unicode) {
      EXPECT_GT(dots, 100) << c.name;
    }
    EXPECT_GT(bars, 20) << c.name;
    EXPECT_EQ(coloured > 0, colour) << c.name;
  }
}

}  // namespace
