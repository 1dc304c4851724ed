// Frames drawn by difference on a captured output.

#include "tui/terminal.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "tui/testing.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/gauge.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace {

using tui::Color;
using tui::Frame;
using tui::Style;

using tui::testing::screen;

void sample(Frame& f) {
  auto& buf = f.buffer();
  buf.cell(0, 0).set_symbol("┌");
  buf.cell(0, 0).fg = Color::Cyan;
  buf.cell(1, 0).set_symbol("P");
  buf.cell(1, 0).modifier = tui::Modifier::Bold;
  buf.cell(3, 0).set_symbol("x");
}

TEST(Terminal, FirstFrameSendsOnlyNonBlankCells) {
  auto s = screen(4, 1);
  const auto bytes = s.terminal.draw(sample);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H\x1b[36m┌\x1b[0;1mP\x1b[C\x1b[0mx");
  EXPECT_EQ(*bytes, s.backend->output().size());
}

TEST(Terminal, UnchangedFrameWritesNothing) {
  auto s = screen(20, 5);
  auto draw = [](Frame& f) {
    tui::Paragraph(tui::Text("hello"))
        .block(tui::Block::bordered().title(" t "))
        .render(f.area(), f.buffer());
  };
  ASSERT_TRUE(s.terminal.draw(draw));
  s.backend->clear_output();
  const auto bytes = s.terminal.draw(draw);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, 0U);
  EXPECT_EQ(s.backend->output(), "");
}

TEST(Terminal, OneChangedCellWritesAShortSequence) {
  auto s = screen(4, 1);
  ASSERT_TRUE(s.terminal.draw(sample));
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw([](Frame& f) {
    sample(f);
    f.buffer().cell(3, 0).set_symbol("y");
  }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;4Hy");
  // Back to the first picture: the same cell again, and a cell going blank.
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw([](Frame& f) {
    sample(f);
    f.buffer().cell(0, 0).reset();
  }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H \x1b[2Cx");
}

TEST(Terminal, NearbyChangesOnARowMoveLittle) {
  auto s = screen(30, 2);
  auto text = [](std::string line) {
    return [line](Frame& f) { f.buffer().set_string(0, 1, line, Style()); };
  };
  ASSERT_TRUE(s.terminal.draw(text("peer-1  12.5 ms  0.001")));
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw(text("peer-1  13.0 ms  0.002")));
  // Two unchanged cells between changes are cheaper to rewrite than to jump over.
  EXPECT_EQ(s.backend->output(), "\x1b[2;10H3.0\x1b[9C2");
}

TEST(Terminal, AttributesChangeByTheShorterRouteAndEndReset) {
  auto s = screen(3, 1);
  ASSERT_TRUE(s.terminal.draw([](Frame& f) {
    f.buffer().set_string(0, 0, "a", Style().fg(Color::Red).bg(Color::DarkGray).bold());
    f.buffer().set_string(1, 0, "b", Style().fg(Color::Red).bg(Color::DarkGray));
    f.buffer().set_string(2, 0, "c", Style().fg(Color::White).bg(Color::DarkGray));
  }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H\x1b[1;31;100ma\x1b[22mb\x1b[97mc\x1b[0m");
}

TEST(Terminal, ResizeClearsAndRedrawsEverything) {
  auto s = screen(10, 3);
  auto draw = [](Frame& f) { tui::Block::bordered().render(f.area(), f.buffer()); };
  ASSERT_TRUE(s.terminal.draw(draw));
  s.backend->set_size(tui::Size{6, 2});
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw(draw));
  EXPECT_EQ(s.terminal.area(), (tui::Rect{0, 0, 6, 2}));
  EXPECT_EQ(s.backend->output(), "\x1b[2J\x1b[1;1H┌────┐\x1b[2;1H└────┘");
}

TEST(Terminal, CursorIsShownOnlyWhenAFrameAsksForIt) {
  auto s = screen(4, 2);
  ASSERT_TRUE(s.terminal.draw([](Frame& f) { f.set_cursor_position({2, 1}); }));
  EXPECT_EQ(s.backend->output(), "\x1b[2;3H\x1b[?25h");
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw([](Frame&) {}));
  EXPECT_EQ(s.backend->output(), "\x1b[?25l");
}

TEST(Terminal, AfterInvalidateTheSameFrameWritesEverythingAgain) {
  // With the cursor shown and hidden: after a resume its state on the screen is not known either.
  for (const bool cursor : {false, true}) {
    auto s = screen(4, 2);
    const auto frame = [cursor](Frame& f) {
      sample(f);
      if (cursor) f.set_cursor_position({1, 1});
    };
    ASSERT_TRUE(s.terminal.draw(frame));
    s.terminal.invalidate();
    s.backend->clear_output();
    ASSERT_TRUE(s.terminal.draw(frame));
    EXPECT_EQ(s.backend->output(), std::string("\x1b[0m\x1b[1;1H\x1b[36m┌\x1b[0;1mP\x1b[0m x\x1b[2;1H    ") +
                                       (cursor ? "\x1b[2;2H\x1b[?25h" : "\x1b[?25l"));
    // Once only (a frame with a cursor always places it).
    s.backend->clear_output();
    ASSERT_TRUE(s.terminal.draw(frame));
    EXPECT_EQ(s.backend->output(), cursor ? "\x1b[2;2H" : "");
  }
}

TEST(Terminal, WideCharactersCoverTheirRightHalf) {
  auto s = screen(6, 1);
  ASSERT_TRUE(s.terminal.draw([](Frame& f) { f.buffer().set_string(0, 0, "あい", Style()); }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1Hあい");
  s.backend->clear_output();
  // Replacing a wide character by a narrow one also rewrites the cell its right half covered.
  ASSERT_TRUE(s.terminal.draw([](Frame& f) {
    f.buffer().set_string(0, 0, "x", Style());
    f.buffer().set_string(2, 0, "い", Style());
  }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1Hx ");
}

TEST(Terminal, SymbolsWithoutWidthStillTakeTheirCell) {
  auto s = screen(3, 1);
  ASSERT_TRUE(s.terminal.draw([](Frame& f) {
    f.buffer().cell(0, 0).set_symbol("\u0301");
    f.buffer().cell(1, 0).set_symbol("x");
  }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H \u0301x");
}

// Text from outside (here, daemon data) must never be able to send its own escape sequences to the terminal.
TEST(Terminal, TextHoldingEscapeSequencesNeverReachesTheOutput) {
  const std::vector<std::string> hostile{
      "\x1b]0;owned\x07",  // set the window title
      "\x1b[2J\x1b[H",     // clear the screen
      "\x1bP+q\x1b\\",     // device control string
      "\xc2\x9b"
      "31m",  // C1 CSI, UTF-8 encoded
      "\x9b"
      "31m",                   // C1 CSI as a raw byte (malformed UTF-8)
      "\r\n\b\t\x7f\x0e\x0f",  // other controls
  };
  auto s = screen(60, 12);
  for (const std::string& text : hostile) {
    ASSERT_TRUE(s.terminal.draw([&](Frame& f) {
      auto& buf = f.buffer();
      const auto rows = tui::Layout::vertical({tui::Constraint::Length(3), tui::Constraint::Length(4),
                                               tui::Constraint::Length(1), tui::Constraint::Length(1),
                                               tui::Constraint::Min(0)})
                            .split(f.area());
      tui::Paragraph(tui::Text(text)).block(tui::Block::bordered().title(text)).render(rows[0], buf);
      tui::Table({tui::Row{text, tui::TableCell(tui::Line(std::vector<tui::Span>{text, "x"}))}},
                 {tui::Constraint::Length(20), tui::Constraint::Min(0)})
          .header(tui::Row{text})
          .highlight_symbol(tui::Text(text))
          .block(tui::Block::bordered())
          .render(rows[1], buf);
      tui::Gauge().ratio(0.5).label(text).render(rows[2], buf);
      buf.set_string(0, rows[3].y, text, Style());
      buf.set_line(20, rows[3].y, tui::Line(text), 20);
      // Even a symbol put straight into a cell.
      buf.cell(50, rows[4].y).set_symbol(text);
    }));
  }
  const std::string& out = s.backend->output();
  // Every ESC starts one of the sequences the toolkit itself writes: cursor moves, attributes, clear.
  const std::string stripped = std::regex_replace(out, std::regex("\x1b\\[[0-9;]*[HmCJ]"), "");
  for (unsigned char c : stripped) {
    EXPECT_FALSE(c < 0x20 || c == 0x7F) << "control byte " << static_cast<int>(c) << " in output";
  }
  EXPECT_EQ(stripped.find("\xc2\x9b"), std::string::npos);
  EXPECT_EQ(stripped.find('\x9b'), std::string::npos);
  EXPECT_NE(stripped.find("]0;owned"), std::string::npos);  // the harmless remainder is shown as text
}

}  // namespace
