// Terminals of every kind: colour depth, terminfo capabilities, the ASCII symbol set, and characters that
// must never be drawn.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "support/temp_dir.hpp"
#include "tui/capabilities.hpp"
#include "tui/terminal.hpp"
#include "tui/testing.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/gauge.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/scrollbar.hpp"
#include "tui/widgets/table.hpp"

namespace {

using tui::Color;
using tui::ColorMode;
using tui::Style;

using tui::testing::screen;

// The parameters of every SGR sequence in the output.
std::vector<int> sgr_parameters(const std::string& out) {
  // Splits what stands between "[" and "m" at the semicolons: "1;31" gives 1 and 31. All sequences
  // go into one flat list, so a caller can ask whether a number occurs but not which sequence it
  // came from.
  std::vector<int> params;
  static const std::regex sgr("\x1b\\[([0-9;]*)m");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), sgr); it != std::sregex_iterator(); ++it) {
    std::string p = (*it)[1];
    std::size_t start = 0;
    while (start <= p.size()) {
      // When no semicolon is left, find returns npos, which min turns into the end of the string.
      // An empty parameter counts as 0, as in a bare ESC[m, which resets the attributes; the
      // loop's <= lets an empty string go round once for that.
      const std::size_t end = std::min(p.find(';', start), p.size());
      params.push_back(end > start ? std::stoi(p.substr(start, end - start)) : 0);
      start = end + 1;
    }
  }
  return params;
}

// A monitor-like frame: coloured header and borders, a highlighted row with a background, a gauge.
void busy_frame(tui::Frame& f) {
  // The frame needs a screen of at least 20 by 7: the table takes six rows and the gauge the
  // seventh.
  std::vector<tui::Row> rows{tui::Row{"alpha", "1"}, tui::Row{"beta", "2"}};
  tui::TableState state = tui::TableState().with_selected(1);
  tui::Table(rows, {tui::Constraint::Min(6), tui::Constraint::Length(3)})
      .header(tui::Row{"Name", "N"}.styled(Style().fg(Color::Yellow).bold()))
      .block(tui::Block::bordered().border_style(Style().fg(Color::LightCyan)).title(" Peers "))
      .row_highlight_style(Style().bg(Color::DarkGray).fg(Color::White).bold())
      .highlight_symbol(tui::Text("> "))
      .render(tui::Rect{0, 0, 20, 6}, f.buffer(), state);
  tui::Gauge()
      .gauge_style(Style().fg(Color::LightGreen).bg(Color::Blue))
      .ratio(0.5)
      .render(tui::Rect{0, 6, 20, 1}, f.buffer());
}

TEST(ColorModes, EachModeWritesItsOwnAttributes) {
  // "a" bright red, "b" bright white on blue, "c" plain.
  auto frame = [](tui::Frame& f) {
    f.buffer().cell(0, 0).set_symbol("a");
    f.buffer().cell(0, 0).fg = Color::LightRed;
    f.buffer().cell(1, 0).set_symbol("b");
    f.buffer().cell(1, 0).fg = Color::White;
    f.buffer().cell(1, 0).bg = Color::Blue;
    f.buffer().cell(2, 0).set_symbol("c");
  };
  // In Basic8, "a" turns bold on, and it stays on for "b", so bright white needs only 37 there,
  // with 7 standing for the blue background. In None, the bright red leaves no trace, but the
  // background still becomes reverse video. Each mode resets before the plain "c".
  const std::pair<ColorMode, std::string> cases[] = {
      {ColorMode::Full16, "\x1b[1;1H\x1b[91ma\x1b[97;44mb\x1b[0mc"},
      // Bright colours as base colour plus bold; the background as reverse video.
      {ColorMode::Basic8, "\x1b[1;1H\x1b[1;31ma\x1b[7;37mb\x1b[0mc"},
      {ColorMode::None, "\x1b[1;1Ha\x1b[7mb\x1b[0mc"},
  };
  for (const auto& [mode, expected] : cases) {
    auto s = screen(3, 1);
    s.terminal.set_color_mode(mode);
    ASSERT_TRUE(s.terminal.draw(frame));
    EXPECT_EQ(s.backend->output(), expected) << static_cast<int>(mode);
  }
}

TEST(ColorModes, ReducedModesNeverWriteColoursTheTerminalLacks) {
  for (const ColorMode mode : {ColorMode::None, ColorMode::Basic8}) {
    auto s = screen(20, 7);
    s.terminal.set_color_mode(mode);
    ASSERT_TRUE(s.terminal.draw(busy_frame));
    bool reversed = false;
    for (const int p : sgr_parameters(s.backend->output())) {
      reversed = reversed || p == 7;
      // 49 is let through because it selects the default background and names no colour. For the
      // same reason the foreground check below stops at 38, before the default 39.
      EXPECT_FALSE(p >= 40 && p <= 49 && p != 49) << "background " << p;
      // From 90 up lie the bright foregrounds and, from 100, the bright backgrounds.
      EXPECT_FALSE(p >= 90) << "bright " << p;
      if (mode == ColorMode::None) {
        EXPECT_FALSE(p >= 30 && p <= 38) << "colour " << p;
      }
    }
    // The selected row stays visible.
    EXPECT_TRUE(reversed);
  }
}

TEST(Capabilities, TerminfoDecidesWhatATerminalCanDo) {
  struct Case {
    const char* term;
    bool refused;
    int colors;
    bool alternate_screen;
    ColorMode mode;
  };
  // The named entries are looked up in the machine's terminfo, so the results depend on what is
  // installed there. A colour count of -1 means that no entry was found and gives Full16, unlike
  // 0, which is an entry without colours and gives None.
  const Case cases[] = {
      {"xterm-256color", false, 256, true, ColorMode::Full16},
      {"linux", false, 8, false, ColorMode::Basic8},
      {"vt220", false, 0, false, ColorMode::None},
      {"tmux-256color", false, 256, true, ColorMode::Full16},
      // Not installed: taken as a capable emulator.
      {"no-such-terminal-here", false, -1, true, ColorMode::Full16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.term);
    const auto info = tui::probe_terminal(c.term);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->colors, c.colors);
    EXPECT_EQ(info->alternate_screen, c.alternate_screen);
    EXPECT_EQ(tui::color_mode_for(*info), c.mode);
  }
}

TEST(Capabilities, TerminalsThatCannotMoveTheCursorAreRefused) {
  // A null name and an empty one are treated alike, so an unset TERM and an empty TERM give the
  // same message.
  EXPECT_EQ(tui::probe_terminal(nullptr).error().message,
            "TERM is not set: a terminal that can move the cursor is needed");
  EXPECT_EQ(tui::probe_terminal("").error().message,
            "TERM is not set: a terminal that can move the cursor is needed");
  EXPECT_EQ(tui::probe_terminal("dumb").error().message, "TERM=dumb: this terminal cannot move the cursor");

  // An entry of our own without cup, compiled into a private terminfo directory.
  support::TempDir dir;
  const auto source = dir.path() / "nocup.src";
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before tic reads it.
  std::ofstream(source) << "nocup-test|terminal without cursor addressing,\n\tcols#80, lines#24, colors#8,\n"
                           "\tclear=\\E[H\\E[2J,\n";
  const auto db = dir.path() / "terminfo";
  const std::string tic = "tic -o '" + db.string() + "' '" + source.string() + "' 2>&1";
  // Needs tic on the machine. It runs before TERMINFO is changed, so a failure that ends the test
  // here leaves the environment as it was.
  ASSERT_EQ(std::system(tic.c_str()), 0);
  const char* old = std::getenv("TERMINFO");
  // The value is copied because the pointer from getenv may no longer be valid after setenv.
  const std::string saved = old ? old : "";
  setenv("TERMINFO", db.c_str(), 1);
  const auto probed = tui::probe_terminal("nocup-test");
  // The pointer is tested and not the saved text, because a variable set to nothing must be told
  // from one that was not set. The environment is put back before the assertion on the result,
  // since a failed ASSERT leaves the function at once.
  if (old) {
    setenv("TERMINFO", saved.c_str(), 1);
  } else {
    unsetenv("TERMINFO");
  }
  ASSERT_FALSE(probed);
  EXPECT_EQ(probed.error().message, "TERM=nocup-test: this terminal cannot move the cursor");
}

TEST(SymbolSets, AsciiOutputHasNoByteAboveAscii) {
  auto s = screen(24, 9);
  s.terminal.set_symbol_set(tui::SymbolSet::Ascii);
  ASSERT_TRUE(s.terminal.draw([](tui::Frame& f) {
    std::vector<tui::Row> rows{tui::Row{"naïve 😀 name", "日本"}, tui::Row{"b", "c"}};
    tui::TableState state = tui::TableState().with_selected(0);
    tui::Table(rows, {tui::Constraint::Length(8), tui::Constraint::Length(5)})
        .block(tui::Block::bordered().title(" café "))
        .highlight_symbol(tui::Text("> "))
        .overflow(tui::Overflow::Ellipsis)
        .render(tui::Rect{0, 0, 18, 5}, f.buffer(), state);
    tui::Scrollbar().render(tui::Rect{18, 0, 1, 5}, f.buffer(), tui::ScrollbarState(10).position(3));
    tui::Gauge().use_unicode(true).ratio(0.55).render(tui::Rect{0, 5, 24, 1}, f.buffer());
    tui::Paragraph(tui::Text("あい"))
        .block(tui::Block::bordered().border_type(tui::BorderType::Double))
        .render(tui::Rect{0, 6, 8, 3}, f.buffer());
  }));
  const std::string& out = s.backend->output();
  // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
  // the cast.
  for (const char ch : out) ASSERT_LT(static_cast<unsigned char>(ch), 0x80) << testing::PrintToString(out);

  // The frame just drawn already holds ASCII borders and arrows but still has the é of the title.
  // Text is replaced only on its way to the terminal, so the buffer and the output are checked
  // separately.
  const auto rows = tui::testing::rows(s.terminal.previous_buffer());
  EXPECT_TRUE(rows[0].starts_with("+ café ----------+^")) << rows[0];
  EXPECT_TRUE(rows[1].starts_with("|")) << rows[1];
  EXPECT_TRUE(rows[4].starts_with("+----------------+v")) << rows[4];
  EXPECT_NE(rows[5].find("#######"), std::string::npos);
  EXPECT_EQ(rows[6], "+======+" + std::string(16, ' '));
  // On the wire, what is not ASCII is a "?" per column: the title's é, the cell cut with "~".
  EXPECT_NE(out.find("caf? "), std::string::npos);
  // The column is eight wide and "naïve " takes six. The emoji needs two columns, but one must
  // stay free for the mark, so the mark lands in the seventh.
  EXPECT_NE(out.find("na?ve ~"), std::string::npos);
  EXPECT_NE(out.find("????"), std::string::npos);  // あい
}

TEST(NeverDrawn, ControlsAndBidirectionalControlsReachNoCell) {
  // Delete and two C1 controls, then the Unicode marks, embeddings, overrides and isolates that
  // change the direction of text.
  const char32_t never[] = {0x7F,   0x85,   0x9B,   0x061C, 0x200E, 0x200F, 0x202A, 0x202B,
                            0x202C, 0x202D, 0x202E, 0x2066, 0x2067, 0x2068, 0x2069};
  for (const char32_t c : never) {
    char bytes[4];
    // The buffer has no terminating zero; the length comes from the value encode_utf8 returns.
    const std::string encoded(bytes, tui::unicode::encode_utf8(c, bytes));
    SCOPED_TRACE(testing::PrintToString(encoded));
    const std::string text = "ab" + encoded + "cd";
    auto s = screen(30, 6);
    ASSERT_TRUE(s.terminal.draw([&](tui::Frame& f) {
      tui::Table({tui::Row{text, text}}, {tui::Constraint::Length(8), tui::Constraint::Length(8)})
          .block(tui::Block::bordered().title(text))
          .render(tui::Rect{0, 0, 30, 3}, f.buffer());
      tui::Paragraph(tui::Text(text)).render(tui::Rect{0, 3, 30, 1}, f.buffer());
      f.buffer().set_string(0, 4, text, Style());
      // Even a cell given the character directly.
      f.buffer().cell(0, 5).set_symbol(encoded);
    }));
    const std::string& out = s.backend->output();
    // The last row holds nothing but the character itself, and this search of the output is what
    // covers it.
    EXPECT_EQ(out.find(encoded), std::string::npos) << testing::PrintToString(out);
    const auto rows = tui::testing::rows(s.terminal.previous_buffer());
    EXPECT_TRUE(rows[0].starts_with("┌abcd─")) << rows[0];
    // The character takes no column: "abcd" leaves four blanks in its eight columns, and the gap
    // adds the fifth before the next cell.
    EXPECT_TRUE(rows[1].starts_with("│abcd     ab")) << rows[1];
    EXPECT_TRUE(rows[3].starts_with("abcd ")) << rows[3];
    EXPECT_TRUE(rows[4].starts_with("abcd ")) << rows[4];
  }
}

}  // namespace
