// Widths and grapheme clusters as the Unicode Character Database and the C library define them.

#include "tui/unicode.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "tui/buffer.hpp"
#include "tui/terminal.hpp"
#include "tui/testing.hpp"

namespace {

using tui::unicode::char_width;

// Builds the UTF-8 test inputs from code points, so that invisible characters such as joiners can
// be written as escapes. Four bytes hold the longest UTF-8 form of one code point.
std::string utf8(std::u32string_view cps) {
  std::string out;
  for (const char32_t c : cps) {
    char b[4];
    // encode_utf8 fills b and returns the length. Both arguments are evaluated before append reads
    // b, so the bytes are there in time.
    out.append(b, tui::unicode::encode_utf8(c, b));
  }
  return out;
}

// Walks the iterator until next() returns false and copies each cluster into a string of its own,
// so the result does not depend on how long `text` lives.
std::vector<std::string> clusters(std::string_view text) {
  std::vector<std::string> out;
  tui::unicode::GraphemeIterator it(text);
  tui::unicode::Grapheme g;
  while (it.next(g)) out.emplace_back(g.text);
  return out;
}

TEST(UnicodeWidth, AgreesWithTheCLibraryWhereverItKnowsTheCharacter) {
  const char* saved = std::setlocale(LC_CTYPE, nullptr);
  // Copied, because a later setlocale call may overwrite the string that `saved` points to.
  const std::string previous = saved ? saved : "C";
  // wcwidth answers for the current LC_CTYPE locale, which belongs to the whole process; the
  // previous one is put back after the loop.
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  int compared = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const int libc = wcwidth(static_cast<wchar_t>(c));
    // A negative result means the C library gives the character no width (a control, or one it
    // does not know), so there is nothing to compare with.
    if (libc < 0) continue;
    ++compared;
    ASSERT_EQ(char_width(c), libc) << std::hex << "U+" << static_cast<unsigned>(c);
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  // Guards against a run that passes because the locale knew hardly any characters and the loop
  // skipped nearly everything.
  EXPECT_GT(compared, 100000);
}

TEST(UnicodeWidth, UnassignedAndNewerCharactersAreOneColumn) {
  // Unassigned in the database; letters and marks new in recent versions that the C library may not know.
  for (const char32_t c : {0x0378, 0x05FF, 0x07FF, 0x1E030, 0x11F04, 0x0CF3, 0xE0080, 0x10FFFD}) {
    EXPECT_EQ(char_width(c), 1) << std::hex << static_cast<unsigned>(c);
  }
  // Measured as one text, the three unassigned code points simply add up: 1 + 1 + 1.
  EXPECT_EQ(tui::unicode::measured_width(utf8(U"\u0378\u0379\u0380")), 3U);
}

TEST(Graphemes, SegmentationFollowsTheDatabaseTests) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "GraphemeBreakTest.txt missing: scripts/install-deps installs unicode-data";
  std::string line;
  int checked = 0;
  while (std::getline(in, line)) {
    // Cuts the trailing comment. Without a '#', find gives npos and substr keeps the whole line; a
    // line that is only a comment becomes empty and is skipped.
    line = line.substr(0, line.find('#'));
    if (line.empty()) continue;
    // "÷ 0020 × 0308 ÷ 0020 ÷": × joins, ÷ breaks.
    std::istringstream fields(line);
    std::string token;
    // The last element is the cluster being filled. For "÷ 0020 × 0308 ÷ 0020 ÷" the first ÷ finds
    // it still empty and adds nothing, the second opens a new cluster, and the last leaves an
    // empty one behind, which is popped after the loop.
    std::vector<std::u32string> expected(1);
    bool surrogate = false;
    while (fields >> token) {
      if (token == "÷") {
        if (!expected.back().empty()) expected.emplace_back();
      } else if (token != "×") {
        const auto cp = static_cast<char32_t>(std::stoul(token, nullptr, 16));
        surrogate = surrogate || (cp >= 0xD800 && cp <= 0xDFFF);
        expected.back().push_back(cp);
      }
    }
    if (expected.back().empty()) expected.pop_back();
    if (surrogate) continue;  // not expressible in UTF-8
    std::string text;
    std::vector<std::string> want;
    for (const auto& cluster : expected) {
      want.push_back(utf8(cluster));
      text += want.back();
    }
    ++checked;
    EXPECT_EQ(clusters(text), want) << line;
  }
  // A database file that was cut short or read wrongly would otherwise pass with few or no cases
  // checked.
  EXPECT_GT(checked, 500);
}

// One row of the width table: `width` and `clusters` describe the whole text, while `uncertain` is
// checked for its first cluster alone.
struct ClusterCase {
  const char* what;
  std::u32string text;
  std::size_t width;
  std::size_t clusters;
  bool uncertain;  // of the first cluster
};

// Three regional indicators show how the columns add up: the first two pair into a flag of 2
// columns and the third stands alone with 1, giving 3 columns in 2 clusters.
TEST(Graphemes, ClusterWidthsAndWhichOnesTerminalsDisagreeOn) {
  const ClusterCase cases[] = {
      {"ZWJ between letters joins nothing", U"a\u200Db", 2, 2, false},
      {"Devanagari half form", U"\u0915\u094D\u200D\u0937", 2, 2, false},
      {"Arabic joiner", U"\u0644\u200D\u0627", 2, 2, false},
      {"combining mark", U"e\u0301", 1, 1, false},
      {"CJK", U"\u4E2D\u6587", 4, 2, false},
      {"Hangul jamo", U"\u1100\u1161\u11A8", 2, 1, false},
      {"spacing mark takes a column", U"\u0915\u093F", 2, 1, true},
      {"two spacing marks", U"\u0915\u093E\u0903", 3, 1, true},
      {"VS16 emoji", U"\u2764\uFE0F", 2, 1, true},
      {"VS16 on a wide emoji", U"\U0001F600\uFE0F", 2, 1, true},
      {"VS16 on a letter changes nothing", U"a\uFE0F", 1, 1, true},
      {"keycap", U"1\uFE0F\u20E3", 2, 1, true},
      {"ZWJ family", U"\U0001F468\u200D\U0001F469\u200D\U0001F467", 2, 1, true},
      {"skin tone", U"\U0001F44D\U0001F3FD", 2, 1, true},
      {"flag", U"\U0001F1EB\U0001F1F7", 2, 1, true},
      {"three regional indicators", U"\U0001F1EB\U0001F1F7\U0001F1EB", 3, 2, true},
      {"soft hyphen", U"a\u00ADb", 3, 3, false},
      {"lone emoji", U"\U0001F600", 2, 1, false},
      {"zero width space", U"a\u200Bb", 2, 3, false},
      {"unassigned", U"\u0378x", 2, 2, true},
      {"new in Unicode 15", U"\U0001E030", 1, 1, true},
  };
  for (const ClusterCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = utf8(c.text);
    EXPECT_EQ(tui::unicode::measured_width(text), c.width);
    const auto parts = clusters(text);
    // Has to stop the test on a mismatch, since parts[0] is read next and an empty result would
    // have no such element.
    ASSERT_EQ(parts.size(), c.clusters);
    EXPECT_EQ(tui::unicode::width_is_uncertain(parts[0]), c.uncertain);
  }
  // In the table the soft hyphen is the second cluster, after "a", so its own uncertainty does not
  // show there. Here it is checked alone, both through the iterator's flag and through
  // width_is_uncertain.
  const std::string soft_hyphen = utf8(U"\u00AD");
  tui::unicode::GraphemeIterator shy(soft_hyphen);
  tui::unicode::Grapheme g;
  ASSERT_TRUE(shy.next(g));
  EXPECT_TRUE(g.uncertain);
  EXPECT_TRUE(tui::unicode::width_is_uncertain(soft_hyphen));
}

using tui::testing::screen;

TEST(UncertainWidths, TheCursorIsPlacedAfterAClusterTerminalsDisagreeOn) {
  const std::string heart = utf8(U"\u2764\uFE0F");
  auto s = screen(6, 1);
  // The heart takes columns 1 and 2, counted from 1 as in the escape sequences, so two blanks are
  // written first and the move before "xy" goes to column 3.
  ASSERT_TRUE(s.terminal.draw([&](tui::Frame& f) { f.buffer().set_string(0, 0, heart + "xy", {}); }));
  // Blanked, drawn from its first cell, and the next cell reached by an explicit move.
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H  \x1b[1;1H" + heart + "\x1b[1;3Hxy");

  // A plain wide character needs none of it.
  auto plain = screen(6, 1);
  ASSERT_TRUE(plain.terminal.draw([&](tui::Frame& f) { f.buffer().set_string(0, 0, "中xy", {}); }));
  EXPECT_EQ(plain.backend->output(), "\x1b[1;1H中xy");
}

TEST(UncertainWidths, CellsAnOverCountingTerminalCoversAreWrittenAgain) {
  // The family is 2 columns here but 6 to a terminal that adds up its code points: when it is drawn
  // again, the four cells after it are sent again even though they did not change.
  const std::string family = utf8(U"\U0001F468\u200D\U0001F469\u200D\U0001F467");
  auto s = screen(10, 1);
  // Returns a draw callback. `style` is captured by value because it is a parameter of the outer
  // lambda and is gone by the time draw() runs the inner one.
  auto frame = [&](tui::Style style) {
    return [&, style](tui::Frame& f) { f.buffer().set_string(0, 0, family + "abcdefgh", style); };
  };
  ASSERT_TRUE(s.terminal.draw(frame(tui::Style())));
  // Leaves only what the second frame sends in the output.
  s.backend->clear_output();
  ASSERT_TRUE(s.terminal.draw([&](tui::Frame& f) {
    f.buffer().set_string(0, 0, family + "abcdefgh", {});
    // The text is the same as in the first frame; bold on the family's first cell is the one
    // change that makes it be drawn again.
    f.buffer().cell(0, 0).modifier = tui::Modifier::Bold;
  }));
  // Three emoji of 2 columns add up to 6, which is 4 more than the family takes here. So "abcd"
  // follows, with the style reset first, and "efgh" is not sent.
  EXPECT_EQ(s.backend->output(), "\x1b[1;1H\x1b[1m  \x1b[1;1H" + family + "\x1b[1;3H\x1b[0mabcd");
}

TEST(UncertainWidths, AJoinerEndingAClusterIsNotWritten) {
  // tmux would put the next character into the joiner's cell, cursor move or not.
  auto s = screen(6, 1);
  ASSERT_TRUE(
      s.terminal.draw([&](tui::Frame& f) { f.buffer().set_string(0, 0, utf8(U"a\u200Db\u200D"), {}); }));
  EXPECT_EQ(s.backend->output(), "\x1b[1;1Hab");
}

// The letter and its two spacing marks take 1 + 1 + 1 columns, so "ab" starts at column 3 and the
// returned position is 3 + 2 = 5. The last of the six columns stays blank.
TEST(UncertainWidths, ClustersWiderThanTwoColumnsCoverTheirCells) {
  const std::string wide3 = utf8(U"\u0915\u093E\u0903");
  auto buf = tui::testing::blank(6, 1);
  const auto end = buf.set_string(0, 0, wide3 + "ab", {});
  EXPECT_EQ(end.x, 5);
  EXPECT_EQ(tui::testing::row(buf, 0), wide3 + "ab ");
}

}  // namespace
