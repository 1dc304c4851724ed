/*
 * Pins how a number of cells is divided among constraints by listing the exact segments expected
 * for many sizes. The tables go through split_segments, which works on a single axis, and its
 * result is turned into a string so that a failure prints the whole split. The last tests also use
 * Layout, which splits one axis of a Rect and keeps the other. In these tables minimums are served
 * before lengths, cells beyond the lengths go to the Min entries, and rounding applies to the
 * boundaries between segments, not to their lengths.
 */
#include "tui/layout.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using tui::Constraint;
using tui::Segment;

// "size@offset size@offset ..." for one area size.
struct Case {
  std::uint16_t size;
  std::string expected;
};

std::string show(const std::vector<Segment>& segments) {
  std::ostringstream out;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i) out << ' ';
    out << segments[i].length << '@' << segments[i].start;
  }
  return out.str();
}

// Each case is split from offset 0, so the starts in the expected strings are distances from the
// beginning of the area.
void check(const std::vector<Constraint>& constraints, const std::vector<Case>& cases,
           std::uint16_t spacing = 0) {
  for (const Case& c : cases) {
    EXPECT_EQ(show(tui::split_segments(0, c.size, spacing, constraints)), c.expected) << "size " << c.size;
  }
}

const auto L = Constraint::Length;
const auto M = Constraint::Min;
const auto P = Constraint::Percentage;

// Min(1) is served first and the two lengths share the rest equally, up to their own size. At 4,
// three cells remain: Length(1) is full with 1 and Length(3) gets 2. At 2 the one remaining cell
// is halved, so the boundaries 0.5 and 1.5 round up to 1 and 2, which gives 1, 1 and 0. From 6 on
// the Min takes the surplus.
TEST(Layout, FrameRowsLengthMinLength) {
  check({L(3), M(1), L(1)}, {{0, "0@0 0@0 0@0"},
                             {1, "0@0 1@0 0@1"},
                             {2, "1@0 1@1 0@2"},
                             {3, "1@0 1@1 1@2"},
                             {4, "2@0 1@2 1@3"},
                             {5, "3@0 1@3 1@4"},
                             {6, "3@0 2@3 1@5"},
                             {8, "3@0 4@3 1@7"},
                             {10, "3@0 6@3 1@9"},
                             {24, "3@0 20@3 1@23"},
                             {50, "3@0 46@3 1@49"}});
}

// Up to 20 cells the four lengths share equally: at 10 each has 2.5, and the boundaries 2.5, 5,
// 7.5 and 10 round to 3, 5, 8 and 10, which gives 3, 2, 3, 2. At 20 the Length(5) is full; the two
// sevens then fill up by 24, and the nine grows from 5 to 9 by 28. After that Min(0) gets cells.
TEST(Layout, FourLengthsAndAMinZero) {
  check({L(7), L(7), L(5), L(9), M(0)},
        {{0, "0@0 0@0 0@0 0@0 0@0"},     {1, "0@0 1@0 0@1 0@1 0@1"},     {2, "1@0 0@1 1@1 0@2 0@2"},
         {4, "1@0 1@1 1@2 1@3 0@4"},     {8, "2@0 2@2 2@4 2@6 0@8"},     {10, "3@0 2@3 3@5 2@8 0@10"},
         {12, "3@0 3@3 3@6 3@9 0@12"},   {15, "4@0 4@4 3@8 4@11 0@15"},  {16, "4@0 4@4 4@8 4@12 0@16"},
         {19, "5@0 5@5 4@10 5@14 0@19"}, {20, "5@0 5@5 5@10 5@15 0@20"}, {21, "6@0 5@6 5@11 5@16 0@21"},
         {22, "6@0 6@6 5@12 5@17 0@22"}, {24, "7@0 7@7 5@14 5@19 0@24"}, {25, "7@0 7@7 5@14 6@19 0@25"},
         {26, "7@0 7@7 5@14 7@19 0@26"}, {27, "7@0 7@7 5@14 8@19 0@27"}, {28, "7@0 7@7 5@14 9@19 0@28"},
         {29, "7@0 7@7 5@14 9@19 1@28"}, {30, "7@0 7@7 5@14 9@19 2@28"}, {40, "7@0 7@7 5@14 9@19 12@28"}});
}

TEST(Layout, LengthThenMin) {
  // The Min keeps its one cell down to size 1 and the length gives way: 4 + 1 at 5, and 12 + 1 at
  // 13, the first size that meets both.
  check({L(12), M(1)}, {{0, "0@0 0@0"},
                        {1, "0@0 1@0"},
                        {5, "4@0 1@4"},
                        {10, "9@0 1@9"},
                        {12, "11@0 1@11"},
                        {13, "12@0 1@12"},
                        {14, "12@0 2@12"},
                        {24, "12@0 12@12"},
                        {40, "12@0 28@12"}});
  // The lengths share equally until the smaller is full: 2.5 each at 5, 3 and 3 at 6. Further
  // cells go to Length(7) until both are met at 10.
  check({L(7), L(3), M(0)}, {{0, "0@0 0@0 0@0"},
                             {1, "1@0 0@1 0@1"},
                             {2, "1@0 1@1 0@2"},
                             {3, "2@0 1@2 0@3"},
                             {4, "2@0 2@2 0@4"},
                             {5, "3@0 2@3 0@5"},
                             {6, "3@0 3@3 0@6"},
                             {7, "4@0 3@4 0@7"},
                             {8, "5@0 3@5 0@8"},
                             {9, "6@0 3@6 0@9"},
                             {10, "7@0 3@7 0@10"},
                             {11, "7@0 3@7 1@10"},
                             {24, "7@0 3@7 14@10"}});
  // Below 3 cells even the minimum is cut to the area. At 18 the lengths have 15 cells, 7.5 each,
  // and the boundary rounds to 8, so they get 8 and 7.
  check({L(10), L(8), M(3)}, {{0, "0@0 0@0 0@0"},
                              {2, "0@0 0@0 2@0"},
                              {3, "0@0 0@0 3@0"},
                              {5, "1@0 1@1 3@2"},
                              {8, "3@0 2@3 3@5"},
                              {10, "4@0 3@4 3@7"},
                              {12, "5@0 4@5 3@9"},
                              {15, "6@0 6@6 3@12"},
                              {18, "8@0 7@8 3@15"},
                              {20, "9@0 8@9 3@17"},
                              {21, "10@0 8@10 3@18"},
                              {22, "10@0 8@10 4@18"},
                              {40, "10@0 8@10 22@18"},
                              {80, "10@0 8@10 62@18"}});
}

// One rounded boundary ends a segment and starts the next, so the pieces touch and add up to the
// size. 40% of 11 is 4.4, so the boundary is 4 and the second part takes the other 7; at 9 it is
// 3.6, which gives 4 and 5.
TEST(Layout, PercentagesRoundBoundaryByBoundary) {
  check({P(40), P(60)}, {{1, "0@0 1@0"},
                         {2, "1@0 1@1"},
                         {3, "1@0 2@1"},
                         {5, "2@0 3@2"},
                         {9, "4@0 5@4"},
                         {10, "4@0 6@4"},
                         {11, "4@0 7@4"},
                         {79, "32@0 47@32"},
                         {80, "32@0 48@32"},
                         {81, "32@0 49@32"},
                         {99, "40@0 59@40"},
                         {100, "40@0 60@40"},
                         {101, "40@0 61@40"},
                         {119, "48@0 71@48"},
                         {120, "48@0 72@48"},
                         {121, "48@0 73@48"},
                         {199, "80@0 119@80"},
                         {200, "80@0 120@80"},
                         {201, "80@0 121@80"}});
  check({P(60), P(40)}, {{1, "1@0 0@1"},
                         {2, "1@0 1@1"},
                         {3, "2@0 1@2"},
                         {5, "3@0 2@3"},
                         {8, "5@0 3@5"},
                         {10, "6@0 4@6"},
                         {13, "8@0 5@8"},
                         {18, "11@0 7@11"},
                         {20, "12@0 8@12"},
                         {21, "13@0 8@13"},
                         {22, "13@0 9@13"},
                         {23, "14@0 9@14"},
                         {24, "14@0 10@14"},
                         {25, "15@0 10@15"},
                         {26, "16@0 10@16"},
                         {40, "24@0 16@24"},
                         {41, "25@0 16@25"},
                         {50, "30@0 20@30"}});
  // Four equal fractional lengths round alternately.
  check({L(3), L(3), L(3), L(3)}, {{10, "3@0 2@3 3@5 2@8"}});
}

// The ten table columns with spacing 1, as x+width per column.
std::string columns(std::uint16_t width) {
  // The lengths add up to 120 and the minimums to 32; with nine one-cell gaps everything fits
  // exactly at a width of 161.
  const std::vector<Constraint> c{M(12), L(67), M(20), L(4), L(8), L(7), L(6), L(10), L(9), L(9)};
  std::ostringstream out;
  bool first = true;
  for (const Segment& s : tui::split_segments(0, width, 1, c)) {
    out << (first ? "" : " ") << s.start << '+' << s.length;
    first = false;
  }
  return out.str();
}

TEST(Layout, TenTableColumnsWithSpacing) {
  // At 200 the gaps take 9 and the lengths 120, so the two Min columns share 71, 35.5 each, and
  // come out as 36 and 35 after rounding. Just below 161 Length(67) is the one to shrink: 66 at
  // 160 and 26 at 120, with the other columns still whole. At 41 the gaps and minimums use up the
  // width and the lengths are 0. Narrower still, the minimums are cut too, to 12 and 18 at 39.
  const std::vector<Case> cases{
      {200, "0+36 37+67 105+35 141+4 146+8 155+7 163+6 170+10 181+9 191+9"},
      {198, "0+35 36+67 104+34 139+4 144+8 153+7 161+6 168+10 179+9 189+9"},
      {80, "0+12 13+12 26+20 47+4 52+4 57+4 62+3 66+4 71+4 76+4"},
      {78, "0+12 13+12 26+20 47+4 52+3 56+4 61+3 65+4 70+3 74+4"},
      {161, "0+12 13+67 81+20 102+4 107+8 116+7 124+6 131+10 142+9 152+9"},
      {159, "0+12 13+65 79+20 100+4 105+8 114+7 122+6 129+10 140+9 150+9"},
      {160, "0+12 13+66 80+20 101+4 106+8 115+7 123+6 130+10 141+9 151+9"},
      {120, "0+12 13+26 40+20 61+4 66+8 75+7 83+6 90+10 101+9 111+9"},
      {100, "0+12 13+20 34+20 55+4 60+6 67+6 74+6 81+5 87+6 94+6"},
      {60, "0+12 13+12 26+20 47+1 49+1 51+1 53+1 55+1 57+1 59+1"},
      {42, "0+12 13+1 15+20 36+0 37+0 38+0 39+0 40+0 41+0 42+0"},
      {41, "0+12 13+0 14+20 35+0 36+0 37+0 38+0 39+0 40+0 41+0"},
      {39, "0+12 13+0 14+18 33+0 34+0 35+0 36+0 37+0 38+0 39+0"},
      {30, "0+11 12+0 13+10 24+0 25+0 26+0 27+0 28+0 29+0 30+0"},
      {20, "0+6 7+0 8+5 14+0 15+0 16+0 17+0 18+0 19+0 20+0"},
      {10, "0+1 2+0 3+0 4+0 5+0 6+0 7+0 8+0 9+0 10+0"},
  };
  for (const Case& c : cases) EXPECT_EQ(columns(c.size), c.expected) << "width " << c.size;
}

TEST(Layout, SplitKeepsTheCrossAxisAndOffsetsByTheAreaStart) {
  // The area starts at row 2, so the rows start at 2, 2 + 3 = 5 and 5 + 20 = 25.
  const auto rows = tui::Layout::vertical({L(3), M(1), L(1)}).split(tui::Rect{5, 2, 40, 24});
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[0], (tui::Rect{5, 2, 40, 3}));
  EXPECT_EQ(rows[1], (tui::Rect{5, 5, 40, 20}));
  EXPECT_EQ(rows[2], (tui::Rect{5, 25, 40, 1}));
  // The 40% is taken of the whole width of 100, before the gap. The second column starts at 10 +
  // 40 + 2 = 52 and gets the remaining 58 cells, not 60.
  const auto cols = tui::Layout::horizontal({P(40), P(60)}).spacing(2).split(tui::Rect{10, 1, 100, 7});
  ASSERT_EQ(cols.size(), 2U);
  EXPECT_EQ(cols[0], (tui::Rect{10, 1, 40, 7}));
  EXPECT_EQ(cols[1], (tui::Rect{52, 1, 58, 7}));
}

TEST(Layout, AreasNarrowerThanTheGapsGiveEmptySegmentsInside) {
  // Ten columns have nine gaps, so a width below 9 is used up by gaps alone. The segments must
  // then be empty and start no further than the end of the area, 3 + w.
  for (std::uint16_t w = 0; w < 9; ++w) {
    for (const Segment& s :
         tui::split_segments(3, w, 1, {M(12), L(67), M(20), L(4), L(8), L(7), L(6), L(10), L(9), L(9)})) {
      EXPECT_EQ(s.length, 0);
      EXPECT_LE(s.start, 3 + w);
    }
  }
  // No constraints means no rectangles, not one that covers the area.
  EXPECT_TRUE(tui::Layout::vertical({}).split(tui::Rect{0, 0, 10, 10}).empty());
}

}  // namespace
