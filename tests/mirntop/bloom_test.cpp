/*
 * Draws the Filters tab into an in-memory buffer and compares the text and styles of its cells.
 * The fixture stores one JSON answer in an App, render draws that App at a given size, and the tui
 * helpers read rows back, with or without the border. At a width of 80 or more the state block
 * takes rows 0 to 6, the announce statistics rows 7 to 21 and the peer filters start at row 22, so
 * a change in the height of one block shifts the row numbers expected of those below. Peer lines
 * are also built directly with peer_filter_line, to check their spans without a buffer.
 */
#include "mirntop/ui/bloom.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::bloom {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
using tui::Style;
namespace tt = tui::testing;
using tt::inner;
using tt::spans_of;
const auto render = view_testing::renderer(tab);

// Each peer stands for one form of line: all values present, numbers missing, no filter in spite
// of a fill ratio, a name wider than its column, and an element that is not an object. The
// statistics leave out five of the ten counters on purpose.
const char* const bloom_json = R"({
  "own_node_addr": "fd00aabbccddeeff0011", "is_leaf_only": false, "sequence": 9, "leaf_dependent_count": 2,
  "stats": {"received": 30, "accepted": 28, "non_v1": 1, "sent": 14, "send_failed": 0},
  "peer_filters": [
    {"display_name": "alice", "filter_sequence": 3, "has_filter": true, "fill_ratio": 0.5,
     "estimated_count": 12.6},
    {"display_name": "bob", "filter_sequence": 4, "has_filter": true},
    {"display_name": "carol", "filter_sequence": 5, "has_filter": false, "fill_ratio": 0.9},
    {"display_name": "a_very_long_peer_name", "has_filter": true, "fill_ratio": 1, "estimated_count": 7},
    "not an object"
  ]
})";

App fixture(const char* text = bloom_json) {
  return view_testing::app_showing(Tab::Filters, text);
}

const Style dark = Style().fg(Color::DarkGray);

TEST(BloomView, WaitsForData) {
  App app(App::Interval(2));
  // An answer is stored, but one that belongs to another tab; it must not end the wait.
  answers::put_text(app, Answer::Tree, R"({})");
  const tui::Buffer buf = render(app, 60, 30);
  EXPECT_EQ(inner(buf, 0), " Waiting for data...");
  EXPECT_EQ(tt::cell(buf, 2, 0)->fg, Color::DarkGray);
  EXPECT_FALSE(tt::find(buf, "Bloom"));
}

TEST(BloomView, FilterStateBlock) {
  // The numbers shown here have to be whole and not negative: -9 and 2.5 both show as "-", just
  // like a missing key. The block stays seven rows high in each case.
  const struct {
    const char* bloom;
    std::vector<std::string> lines;
  } cases[] = {
      {bloom_json,
       {"    Node Addr: fd00aabbccddeeff0011", "    Leaf Only: no", "    Sequence: 9", "    Leaf Deps: 2"}},
      {R"({"own_node_addr": "fd00aabbccddeeff", "is_leaf_only": true, "sequence": -9})",
       {"    Node Addr: fd00aabbccddeeff", "    Leaf Only: yes", "    Sequence: -", "    Leaf Deps: -"}},
      // A missing flag is not "no".
      {R"({"is_leaf_only": "true", "leaf_dependent_count": 2.5})",
       {"    Node Addr: -", "    Leaf Only: -", "    Sequence: -", "    Leaf Deps: -"}},
      {R"([1])", {"    Node Addr: -", "    Leaf Only: -", "    Sequence: -", "    Leaf Deps: -"}},
  };
  for (const auto& c : cases) {
    App app = fixture(c.bloom);
    const tui::Buffer buf = render(app, 80, 30);
    EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Bloom Filter State ─"));
    for (std::uint16_t i = 0; i < 4; ++i) EXPECT_EQ(inner(buf, 1 + i), c.lines[i]) << c.bloom;
    EXPECT_TRUE(tt::row(buf, 6).starts_with("└─"));
  }
}

TEST(BloomView, AnnounceStatsFillTheirBlock) {
  App app = fixture();
  const tui::Buffer buf = render(app, 80, 30);
  // A counter that is missing keeps its line and shows "-", so the block has the same 13 lines
  // whatever the daemon sends.
  const std::vector<std::string> expected = {
      "  Inbound",           "    Received: 30", "    Accepted: 28",
      "    Decode Error: -", "    Invalid: -",   "    Non-V1: 1",
      "    Unknown Peer: -", "    Stale: -",     "",
      "  Outbound",          "    Sent: 14",     "    Debounce Suppressed: -",
      "    Send Failed: 0",
  };
  EXPECT_TRUE(tt::row(buf, 7).starts_with("┌ Bloom Announce Stats ─"));
  for (std::uint16_t i = 0; i < expected.size(); ++i) EXPECT_EQ(inner(buf, 8 + i), expected[i]) << i;
  EXPECT_TRUE(tt::row(buf, 21).starts_with("└─"));
  // Row 17 is the "Outbound" heading: the lines start at row 8 and it has index 9. Column 3 is its
  // first letter, after the border and two spaces.
  EXPECT_EQ(tt::cell(buf, 3, 17)->fg, Color::Cyan);
  EXPECT_TRUE(tt::cell(buf, 3, 17)->has(Modifier::Bold));

  // An array in place of the statistics object leaves all the counters unknown: seven inbound and
  // three outbound make the ten dashes.
  App none = fixture(R"({"stats": [1, 2]})");
  const tui::Buffer empty = render(none, 80, 30);
  std::size_t dashes = 0;
  for (std::uint16_t y = 8; y < 21; ++y) dashes += inner(empty, y).ends_with(": -") ? 1 : 0;
  EXPECT_EQ(dashes, 10U);
}

TEST(BloomView, PeerFilterLines) {
  App app = fixture();
  const tui::Buffer buf = render(app, 90, 30);
  // The count in the title is the length of the array, so it includes the element that is not an
  // object, which gets a line of dashes.
  EXPECT_TRUE(tt::row(buf, 22).starts_with("┌ Peer Filters (5) ─"));
  // The fill ratio is shown as a percentage with one decimal, 0.5 as 50.0%, and the estimate is
  // rounded to a whole number, 12.6 to 13.
  EXPECT_EQ(inner(buf, 23), "    alice           seq: 3     fill: 50.0%   est: 13    ok");
  EXPECT_EQ(inner(buf, 24), "    bob             seq: 4     fill: -       est: -     ok");
  // Without a filter the line ends at "none", and the fill ratio of 0.9 in the answer is not
  // shown.
  EXPECT_EQ(inner(buf, 25), "    carol           seq: 5     none");
  // A value as wide as its column, or wider, still leaves a space before the next label.
  EXPECT_EQ(inner(buf, 26), "    a_very_long_peer_name seq: -     fill: 100.0%  est: 7     ok");
  EXPECT_EQ(inner(buf, 27), "    -               seq: -     none");

  const answers::Parsed peers = answers::parse(bloom_json)["peer_filters"];
  // The padding belongs to the value's span and not to the next label. The name takes 4 + 16
  // columns, the sequence 6, the fill 8 and the estimate 6.
  EXPECT_EQ(spans_of(peer_filter_line(peers[0])),
            (std::vector<std::pair<std::string, Style>>{{"    alice           ", Style().bold()},
                                                        {"seq: ", dark},
                                                        {"3     ", Style()},
                                                        {"fill: ", dark},
                                                        {"50.0%   ", Style()},
                                                        {"est: ", dark},
                                                        {"13    ", Style()},
                                                        {"ok", Style().fg(Color::Green)}}));
  EXPECT_EQ(spans_of(peer_filter_line(peers[2])).back(),
            (std::pair<std::string, Style>{"none", Style().fg(Color::Red)}));
  // Only a true boolean counts as holding a filter.
  EXPECT_EQ(
      spans_of(peer_filter_line(answers::parse(R"({"has_filter": "true", "fill_ratio": 0.1})"))).back().first,
      "none");
  // Span 0 is the name, followed by pairs of label and value, so the fill value is span 4 and the
  // estimate span 6. A number inside a string does not count as a number.
  EXPECT_EQ(spans_of(peer_filter_line(answers::parse(R"({"has_filter": true, "fill_ratio": "0.1",
                                                      "estimated_count": -2.4})")))[4]
                .first,
            "-       ");
  // Unlike the sequence, the estimate may be negative: -2.4 is rounded to -2.
  EXPECT_EQ(
      spans_of(peer_filter_line(answers::parse(R"({"has_filter": true, "estimated_count": -2.4})")))[6].first,
      "-2    ");
}

TEST(BloomView, LongValuesKeepASpaceBeforeTheNextLabel) {
  // The sequence is 2 to the power of 63, one more than a signed 64-bit integer can hold, so it
  // comes out right only if it is read as unsigned. The fill ratio becomes 123456.0 * 100 =
  // 12345600.0%.
  const auto line = peer_filter_line(answers::parse(
      R"({"display_name": "exactly_16_chars", "filter_sequence": 9223372036854775808, "has_filter": true,
          "fill_ratio": 123456.0, "estimated_count": 12345678})"));
  EXPECT_EQ(tt::text_of(line),
            "    exactly_16_chars seq: 9223372036854775808 fill: 12345600.0% est: 12345678 ok");
}

TEST(BloomView, NoPeers) {
  // A missing key, an empty array and a value of the wrong type all have to look the same.
  for (const char* bloom : {R"({})", R"({"peer_filters": []})", R"({"peer_filters": "alice"})"}) {
    App app = fixture(bloom);
    const tui::Buffer buf = render(app, 80, 30);
    EXPECT_TRUE(tt::row(buf, 22).starts_with("┌ Peer Filters (0) ─")) << bloom;
    EXPECT_EQ(inner(buf, 23), "  No peers") << bloom;
    EXPECT_EQ(tt::cell(buf, 3, 23)->fg, Color::DarkGray);
  }
}

TEST(BloomView, SmallAreasCutWithoutFailing) {
  App app = fixture();
  // A width of 22 leaves 20 columns inside the border. The label takes 15, so 5 characters of the
  // address fit beside it; the next row has an indent of 6 and takes 14 more, and the last
  // character goes on a third row: 5 + 14 + 1 = 20.
  const tui::Buffer narrow = render(app, 22, 25);
  // The address does not fit beside its label: it goes on over the rows below, indented, none of it lost.
  EXPECT_EQ(tt::text_at(narrow, 1, 21, 1), "    Node Addr: fd00a");
  EXPECT_EQ(tt::text_at(narrow, 1, 21, 2), "      abbccddeeff001");
  EXPECT_EQ(tt::text_at(narrow, 1, 21, 3), "      1");
  EXPECT_EQ(tt::text_at(narrow, 1, 21, 4), "    Leaf Only: no");
  // Scrolled to the end: the peer filters, one row each, are cut with "…" before the border.
  app.body_scroll[static_cast<std::size_t>(Tab::Filters)] = 1000;
  const tui::Buffer end = render(app, 22, 25);
  EXPECT_TRUE(tt::row(end, 18).starts_with("┌ Peer Filters (5) ─"));
  EXPECT_EQ(tt::text_at(end, 1, 21, 19), "    alice          …");
  EXPECT_EQ(tt::text_at(end, 1, 21, 22), "    a_very_long_pee…");
  EXPECT_TRUE(tt::row(end, 24).starts_with("└─"));
  // Nothing is compared here: drawing only has to finish at sizes too small for a block, or with
  // no cells at all. The App is still scrolled to 1000, so a large offset meets a tiny area as
  // well.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 12}, {3, 3}, {1, 1}, {0, 0}}) {
    render(app, w, h);
  }
}

}  // namespace
}  // namespace mirntop::ui::bloom
