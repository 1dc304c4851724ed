// Text cut to its room ends (or starts) with an ellipsis when asked to, on every drawing path, and the
// cut is measured in columns, wide characters included.

#include <gtest/gtest.h>

#include "tui/buffer.hpp"
#include "tui/line_render.hpp"
#include "tui/testing.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace {

using tui::Alignment;
using tui::Line;
using tui::Overflow;
using tui::Span;
using tui::Style;
using tui::testing::row;

// One text and width with the two results expected from it. The results differ because a line
// loses text on the side its alignment points away from, while a paragraph loses it at the end.
struct Case {
  const char* what;
  std::vector<Span> spans;
  std::uint16_t width;
  Alignment align;
  const char* line_shows;       // a line (table cell, title) in `width` columns
  const char* paragraph_shows;  // the same text as a paragraph line (cut at the end only)
};

TEST(Ellipsis, LinesAndParagraphsMarkWhereTheTextWasCut) {
  // The mark takes one column of the width. Centring "abcdefg" in 5 columns needs two marks and
  // keeps the middle three letters. "あいう" is 6 columns wide: in 4, three remain beside the mark,
  // which hold one whole character and a blank. That blank follows the mark in left-aligned text
  // and stands where the halved character was when the start is cut. An accented e counts as one
  // column, so width 2 keeps one letter and the mark.
  const std::vector<Case> cases{
      {"fits", {"hello"}, 5, Alignment::Left, "hello", "hello"},
      {"cut at the end", {"hello world"}, 5, Alignment::Left, "hell…", "hell…"},
      {"one column", {"hello"}, 1, Alignment::Left, "…", "…"},
      {"right-aligned loses the start", {"hello"}, 3, Alignment::Right, "…lo", "he…"},
      {"centred loses both ends", {"abcdefg"}, 5, Alignment::Center, "…cde…", "abcd…"},
      {"wide characters before the mark", {"aあいう"}, 4, Alignment::Left, "aあ…", "aあ…"},
      {"a wide character that would cross the mark", {"あいう"}, 4, Alignment::Left, "あ… ", "あ… "},
      {"wide character cut by the start", {"あいう"}, 4, Alignment::Right, "… う", " あ…"},
      {"several spans", {"ab", "cdef"}, 4, Alignment::Left, "abc…", "abc…"},
      {"combining marks stay with their letter",
       {"e\u0301e\u0301e\u0301"},
       2,
       Alignment::Left,
       "e\u0301…",
       "e\u0301…"},
  };
  // Each case is drawn three times, on fresh one-row buffers: as a line, as a paragraph, and as a
  // line without the overflow option.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto buf = tui::testing::blank(c.width, 1);
    buf.set_style(buf.area(), Style());
    tui::detail::render_line(Line(c.spans), buf.area(), buf, c.align, true, Overflow::Ellipsis);
    EXPECT_EQ(row(buf, 0), c.line_shows);

    auto para = tui::testing::blank(c.width, 1);
    tui::Paragraph(tui::Text(Line(c.spans)))
        .alignment(c.align)
        .overflow(Overflow::Ellipsis)
        .render(para.area(), para);
    // Alignment still places the shortened paragraph: "あ…" is 3 columns wide, so right alignment
    // puts the blank in front.
    EXPECT_EQ(row(para, 0), c.paragraph_shows);

    // Without the option the same text is cut silently.
    auto clipped = tui::testing::blank(c.width, 1);
    tui::detail::render_line(Line(c.spans), clipped.area(), clipped, c.align, true);
    EXPECT_EQ(row(clipped, 0).find("…"), std::string::npos);
  }
}

// Six letters in 4 columns leave "abc" and the mark in column 3, where the bold "d" would have
// been. Column 1 is still plain, so the bold style has not spread to the first span.
TEST(Ellipsis, TheMarkTakesTheStyleOfTheTextItReplaces) {
  auto buf = tui::testing::blank(4, 1);
  buf.set_line(0, 0, Line(std::vector<Span>{Span("ab"), Span("cdef", Style().bold())}), 4,
               Overflow::Ellipsis);
  EXPECT_EQ(row(buf, 0), "abc…");
  EXPECT_TRUE(tui::testing::cell(buf, 3, 0)->has(tui::Modifier::Bold));
  EXPECT_FALSE(tui::testing::cell(buf, 1, 0)->has(tui::Modifier::Bold));
}

// The block's title has its own overflow setting, separate from the one the table applies to its
// header and cells, so both are set here.
TEST(Ellipsis, TableCellsHeaderAndTitles) {
  const auto table =
      tui::Table({tui::Row{"abcdefgh", "xy"}, tui::Row{"abcde", "xyz"}},
                 {tui::Constraint::Length(5), tui::Constraint::Length(3)})
          .header(tui::Row{"Name of it", "Addr"})
          .block(tui::Block::bordered().title(" Peers of the node ").title_overflow(Overflow::Ellipsis))
          .overflow(Overflow::Ellipsis);
  // Width 11 less two borders is 9 columns: 5 and 3 for the cells and 1 between them. The title
  // keeps 8 columns and the mark. "abcde" and "xyz" fill their columns exactly and stay unmarked,
  // which guards against cutting one column too early.
  const auto buf = tui::testing::render(table, 11, 5);
  EXPECT_EQ(row(buf, 0), "┌ Peers o…┐");
  EXPECT_EQ(row(buf, 1), "│Name… Ad…│");
  EXPECT_EQ(row(buf, 2), "│abcd… xy │");
  EXPECT_EQ(row(buf, 3), "│abcde xyz│");
}

TEST(Ellipsis, AsciiSymbolSetMarksWithATilde) {
  auto buf = tui::testing::blank(5, 1);
  // The mark comes from the buffer's symbol set, not from the widget, so the set has to be chosen
  // before rendering. The tilde is one column wide as well, and the text is cut at the same place.
  buf.set_symbol_set(tui::SymbolSet::Ascii);
  tui::Paragraph(tui::Text("hello world")).overflow(Overflow::Ellipsis).render(buf.area(), buf);
  EXPECT_EQ(row(buf, 0), "hell~");
}

}  // namespace
