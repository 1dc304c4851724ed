// How text reaches cells on each drawing path: Buffer::set_string, lines and spans (titles, table cells),
// and Paragraph; control, wide and zero-width characters.

#include <gtest/gtest.h>

#include "tui/buffer.hpp"
#include "tui/line_render.hpp"
#include "tui/testing.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace {

using tui::Color;
using tui::Line;
using tui::Span;
using tui::Style;
using tui::testing::row;

TEST(TextRender, MeasuredWidthCountsControlsAsOneColumn) {
  EXPECT_EQ(Span("abc").width(), 3U);
  EXPECT_EQ(Span("a\tb").width(), 3U);
  EXPECT_EQ(Span("a\r\nb").width(), 3U);  // CR LF is one cluster
  EXPECT_EQ(Span("あい").width(), 4U);
  EXPECT_EQ(Span("e\u0301").width(), 1U);
  EXPECT_EQ(Span("▶ ").width(), 2U);
  EXPECT_EQ(Span("▶\uFE0F").width(), 2U);
  EXPECT_EQ(Span("\u200B").width(), 0U);
  EXPECT_EQ(Line(std::vector<Span>{"ab", "\x1b", "cd"}).width(), 5U);
}

TEST(TextRender, TextFromStringSplitsLines) {
  const tui::Text t("one\r\ntwo\n\nthree\r");
  ASSERT_EQ(t.height(), 4U);
  EXPECT_EQ(t.lines[0].spans[0].content, "one");
  EXPECT_EQ(t.lines[1].spans[0].content, "two");
  EXPECT_EQ(t.lines[2].spans[0].content, "");
  EXPECT_EQ(t.lines[3].spans[0].content, "three\r");  // a lone CR ends no line
  EXPECT_EQ(tui::Text("a\n").height(), 1U);
  EXPECT_EQ(tui::Text("").height(), 0U);
}

TEST(TextRender, SetStringDropsControlsAndZeroWidthAndResetsCoveredCells) {
  auto buf = tui::testing::blank(8, 1);
  buf.cell(1, 0).set_symbol("Z");
  buf.cell(1, 0).bg = Color::Red;
  const auto end = buf.set_string(0, 0, "あ\x1b[1m\u200Bx", Style().fg(Color::Green));
  EXPECT_EQ(end.x, 6);
  EXPECT_EQ(row(buf, 0), "あ[1mx  ");
  // The cell under the right half of the wide character is blank again, style and all.
  EXPECT_EQ(buf.cell(1, 0), tui::Cell{});
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Green);
}

TEST(TextRender, SetStringStopsAtTheEdgeAndAtMaxWidth) {
  auto buf = tui::testing::blank(5, 1);
  buf.set_string(2, 0, "abcdef", Style());
  EXPECT_EQ(row(buf, 0), "  abc");
  buf.reset();
  buf.set_string(3, 0, "aあ", Style());  // the wide character would cross the edge
  EXPECT_EQ(row(buf, 0), "   a ");
  buf.reset();
  buf.set_stringn(0, 0, "abcdef", 2, Style());
  EXPECT_EQ(row(buf, 0), "ab   ");
  // Writing outside the buffer is harmless.
  buf.set_string(9, 9, "x", Style());
  buf.cell(200, 200).set_symbol("x");
  EXPECT_EQ(buf.cell_at(200, 200), nullptr);
  EXPECT_EQ(row(buf, 0), "ab   ");
}

TEST(TextRender, ZeroWidthCharactersJoinTheirCell) {
  auto buf = tui::testing::blank(4, 1);
  buf.set_string(0, 0, "e\u0301x", Style());
  EXPECT_EQ(buf.cell(0, 0).symbol, "e\u0301");
  EXPECT_EQ(buf.cell(1, 0).symbol, "x");
  // In a line, a zero-width character joins the cell before it, or the first cell when it comes first.
  buf.reset();
  buf.set_line(0, 0, Line("\u200Bab\u200B"), 4);
  EXPECT_EQ(buf.cell(0, 0).symbol, "\u200Ba");
  EXPECT_EQ(buf.cell(1, 0).symbol, "b\u200B");
  EXPECT_EQ(buf.cell(2, 0).symbol, " ");
}

// Spans of a line start at the previous start plus the measured width, so a control character that is not
// drawn leaves one untouched column before the next span; inside one span it leaves nothing.
TEST(TextRender, ControlCharactersInSpansLeaveAGapOnlyBetweenSpans) {
  struct Case {
    Line line;
    std::string shown;
  };
  const std::vector<Case> cases{
      {Line(std::vector<Span>{"a\t", "b"}), "a b   "},
      {Line("a\tb"), "ab    "},
      {Line(std::vector<Span>{"\x1b[31m", "x"}), "[31m x"},
      {Line(std::vector<Span>{"\x07", "\x1b", "y"}), "  y   "},
  };
  for (const Case& c : cases) {
    auto buf = tui::testing::blank(6, 1);
    buf.set_line(0, 0, c.line, 6);
    EXPECT_EQ(row(buf, 0), c.shown);
  }
}

TEST(TextRender, LineStyleCoversTheRowAndAlignmentShiftsOrCuts) {
  auto buf = tui::testing::blank(8, 4);
  tui::Text text(std::vector<Line>{
      Line(std::vector<Span>{Span("ab", Style().fg(Color::Red))}, Style().bg(Color::Blue)),
      Line("mid").centered(),
      Line("0123456789").right_aligned(),
      Line("0123456789").centered(),
  });
  tui::detail::render_text(text, buf.area(), buf);
  EXPECT_EQ(tui::testing::rows(buf),
            (std::vector<std::string>{"ab      ", "  mid   ", "23456789", "12345678"}));
  EXPECT_EQ(buf.cell(0, 0).fg, Color::Red);
  EXPECT_EQ(buf.cell(7, 0).bg, Color::Blue);  // the line's style reaches the end of the row
  EXPECT_EQ(buf.cell(7, 0).fg, Color::Reset);
  EXPECT_EQ(buf.cell(0, 1).bg, Color::Reset);
}

TEST(TextRender, ParagraphDropsControlsWithoutGapsAndCutsAtTheEdge) {
  struct Case {
    tui::Text text;
    std::string shown;
  };
  const std::vector<Case> cases{
      {tui::Text("a\x1b[31mb"), "a[31mb  "},
      {tui::Text("x\ty"), "xy      "},
      {tui::Text(Line(std::vector<Span>{"a\t", "b"})), "ab      "},
      {tui::Text("abcdefあ"), "abcdefあ"},
      {tui::Text("abcdefgあ"), "abcdefg "},  // the wide character at the last column ends the line
      {tui::Text("e\u0301\u200Bz"), "e\u0301z      "},
  };
  for (const Case& c : cases) {
    const auto buf = tui::testing::render(tui::Paragraph(c.text), 8, 1);
    EXPECT_EQ(row(buf, 0), c.shown);
  }
}

TEST(TextRender, ParagraphStylesOnlyCellsThatGetACharacterAndScrollsVertically) {
  tui::Text text(std::vector<Line>{Line("zero"), Line("one").styled(Style().bg(Color::Blue)), Line("two"),
                                   Line("three")});
  const auto para = tui::Paragraph(text).scroll({1, 0}).block(tui::Block::bordered());
  const auto buf = tui::testing::render(para, 9, 4);
  EXPECT_EQ(tui::testing::rows(buf),
            (std::vector<std::string>{"┌───────┐", "│one    │", "│two    │", "└───────┘"}));
  EXPECT_EQ(buf.cell(1, 1).bg, Color::Blue);
  EXPECT_EQ(buf.cell(4, 1).bg, Color::Reset);
  const auto none = tui::testing::render(tui::Paragraph(text).scroll({9, 0}), 5, 2);
  EXPECT_EQ(tui::testing::text(none), "     \n     ");
  const auto centred =
      tui::testing::render(tui::Paragraph(tui::Text("ab")).alignment(tui::Alignment::Center), 7, 1);
  EXPECT_EQ(row(centred, 0), "  ab   ");
  const auto right =
      tui::testing::render(tui::Paragraph(tui::Text("ab")).alignment(tui::Alignment::Right), 7, 1);
  EXPECT_EQ(row(right, 0), "     ab");
}

TEST(TextRender, StylesPatchInOrder) {
  const Style base = Style().fg(Color::Red).bold();
  const Style over = Style().bg(Color::Blue).remove_modifier(tui::Modifier::Bold).italic();
  const Style p = base.patch(over);
  EXPECT_EQ(p.foreground, Color::Red);
  EXPECT_EQ(p.background, Color::Blue);
  EXPECT_EQ(p.add_modifiers, tui::Modifier::Italic);
  EXPECT_EQ(p.sub_modifiers, tui::Modifier::Bold);
  EXPECT_EQ(base.patch(Style()), base);
  tui::Cell c;
  c.modifier = tui::Modifier::Bold | tui::Modifier::Underlined;
  c.set_style(p);
  EXPECT_EQ(c.modifier, tui::Modifier::Underlined | tui::Modifier::Italic);
  EXPECT_EQ(c.fg, Color::Red);
  c.set_style(Style::reset());
  EXPECT_EQ(c, tui::Cell{});
}

}  // namespace
