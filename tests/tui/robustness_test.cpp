// Arbitrary text and sizes: drawing never fails or writes outside the buffer (the sanitizer build checks),
// and the terminal output never carries a control byte that the toolkit did not put there itself.

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "tui/key_decoder.hpp"
#include "tui/terminal.hpp"
#include "tui/testing.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/gauge.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/scrollbar.hpp"
#include "tui/widgets/table.hpp"

namespace {

// Joins 0 to 30 pieces, so the empty string comes up too. Pieces meet in random order: "\x1b"
// before "[" makes a real sequence start, and cut-off UTF-8 can run into whole characters. No
// piece holds H, m, C or J, so an escape leaked from the text cannot pass for one of the sequences
// stripped before the output check.
std::string random_text(std::mt19937& rng) {
  static const std::vector<std::string> pieces{
      "a",       "Z",        " ",      "\x1b", "[",        "\x07", "\t",       "\r\n", "\n",
      "\x7f",    "\xc2\x9b", "\x9b",   "\xff", "\xe2\x82", "é",    "e\u0301",  "あ",   "😀",
      "▶\uFE0F", "\u200B",   "\u200D", "│",    "█",        "🇫🇷",   "\xf0\x9f", "%",    "0"};
  std::uniform_int_distribution<std::size_t> len(0, 30);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::string s;
  for (std::size_t n = len(rng); n > 0; --n) s += pieces[pick(rng)];
  return s;
}

TEST(Robustness, RandomTextInEveryWidgetAtRandomSizes) {
  std::mt19937 rng(20261221);
  std::uniform_int_distribution<int> size(0, 40);
  auto [out, terminal] = tui::testing::screen(40, 20);
  for (int round = 0; round < 300; ++round) {
    // Width 0 to 40 and height 0 to 20: some screens are empty or too small for a border.
    out->set_size(
        tui::Size{static_cast<std::uint16_t>(size(rng)), static_cast<std::uint16_t>(size(rng) / 2)});
    std::vector<tui::Row> rows;
    // 0 to 10 rows. The second cell's text is split over two spans, so a sequence or a combined
    // character can straddle the join.
    for (int i = size(rng) / 4; i > 0; --i) {
      rows.push_back(tui::Row{random_text(rng), tui::TableCell(tui::Line(std::vector<tui::Span>{
                                                    random_text(rng), random_text(rng)}))});
    }
    // Both values reach 40 while the table has at most 10 rows, so they can lie past its end.
    tui::TableState state =
        tui::TableState()
            .with_selected(std::optional<std::size_t>(static_cast<std::size_t>(size(rng))))
            .with_offset(static_cast<std::size_t>(size(rng)));
    const std::string a = random_text(rng);
    const std::string b = random_text(rng);
    const auto drawn = terminal.draw([&](tui::Frame& f) {
      const auto parts = tui::Layout::vertical({tui::Constraint::Length(3), tui::Constraint::Min(2),
                                                tui::Constraint::Percentage(20)})
                             .split(f.area());
      tui::Paragraph(tui::Text(a))
          .scroll({static_cast<std::uint16_t>(size(rng) % 3), static_cast<std::uint16_t>(size(rng) % 3)})
          .block(tui::Block::bordered().title(b).title(tui::Line(a).centered()))
          .render(parts[0], f.buffer());
      tui::Table(rows, {tui::Constraint::Min(3), tui::Constraint::Percentage(50), tui::Constraint::Length(4)})
          .header(tui::Row{a, b})
          .highlight_symbol(tui::Text(b))
          .block(tui::Block::bordered().title(a))
          .render(parts[1], f.buffer(), state);
      tui::ScrollbarState bar(rows.size());
      bar.position(static_cast<std::size_t>(size(rng)));
      tui::Scrollbar().render(parts[1].inner(tui::Margin{1, 0}), f.buffer(), bar);
      // The ratio reaches 40 / 30.0, about 1.33, so values above 1 are covered as well.
      tui::Gauge().ratio(size(rng) / 30.0).label(b).use_unicode(round % 2 == 0).render(parts[2], f.buffer());
      // Column 40 and row 20 lie outside even the largest screen.
      f.buffer().set_string(static_cast<std::uint16_t>(size(rng)), static_cast<std::uint16_t>(size(rng) / 2),
                            a, tui::Style());
    });
    ASSERT_TRUE(drawn);
  }
  const std::string stripped = std::regex_replace(out->output(), std::regex("\x1b\\[[0-9;]*[HmCJ]"), "");
  for (unsigned char c : stripped) ASSERT_FALSE(c < 0x20 || c == 0x7F) << static_cast<int>(c);
  // This control character is two bytes in UTF-8, both above 0x7F, so the byte check above cannot
  // notice it.
  EXPECT_EQ(stripped.find("\xc2\x9b"), std::string::npos);
}

TEST(Robustness, RandomBytesIntoTheKeyDecoder) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> len(0, 12);
  // One decoder serves all rounds, so a sequence begun in one chunk may continue in the next.
  tui::KeyDecoder decoder;
  std::size_t keys = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string chunk;
    for (int n = len(rng); n > 0; --n) {
      // Mostly the bytes escape sequences are made of.
      const int b = byte(rng);
      constexpr std::string_view kParts = "\x1b[O;0123456789~ABCDHFPQRSZ<Mm";
      // Values below 128 wrap around the 29 parts: 29 gives ESC, 100 gives index 13, '9'. Higher
      // values go in unchanged and are often invalid UTF-8.
      chunk.push_back(static_cast<char>(b < 128 ? kParts[static_cast<std::size_t>(b) % kParts.size()] : b));
    }
    keys += decoder.feed(chunk).size();
  }
  // Random input has no exact expected result; this only shows that the decoder did produce keys.
  EXPECT_GT(keys, 0U);
}

}  // namespace
