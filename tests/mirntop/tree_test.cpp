/*
 * Renders the Tree tab into in-memory buffers and compares text, colours and spans with what given
 * JSON answers should produce. fixture() loads a tree answer into an App, render() draws it at a
 * chosen size, and the helpers in tt read rows and cells back. Row numbers are absolute: at 80
 * columns the position block fills rows 0 to 9, the announce stats rows 10 to 32, and the peers
 * start at row 33, so a change in one block's height shifts the expectations below it. path_line()
 * and peer_line() are also called directly to check single spans.
 */
#include "mirntop/ui/tree.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::tree {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
using tui::Style;
namespace tt = tui::testing;
using tt::inner;
using tt::spans_of;
const auto render = view_testing::renderer(tab);

// Holds the ordinary case and several gaps at once. Five of the sixteen counters are set, so the
// other eleven must read "-". The peers cover a full entry, a name longer than its column with
// another root, a name alone, a null depth with a negative distance, and a number where an object
// belongs.
const char* const tree_json = R"({
  "root": "0123456789abcdef0123", "is_root": false, "depth": 3, "parent_display_name": "alice",
  "declaration_sequence": 42, "declaration_signed": true,
  "my_coords": ["aaaaaaaaaaaa", "bbbb", "cccccccccccc"],
  "stats": {"received": 10, "accepted": 9, "ancestry_changed": 1, "sent": 12, "flap_dampened": 2},
  "peers": [
    {"display_name": "alice", "depth": 2, "distance_to_us": 1, "root": "0123456789abcdef0123"},
    {"display_name": "a_very_long_peer_name", "depth": 4, "distance_to_us": 3, "root": "ffff"},
    {"display_name": "carol"},
    {"display_name": "dave", "depth": null, "distance_to_us": -1, "root": "0123456789abcdef0123"},
    42
  ]
})";

// Without an argument the App gets tree_json. Tests of odd input pass their own text, which may
// hold a JSON string or null as well as an object.
App fixture(const char* text = tree_json) {
  return view_testing::app_showing(Tab::Tree, text);
}

const Style dark = Style().fg(Color::DarkGray);

// An App that holds no tree answer draws one grey line in place of the position block. That line
// has 21 columns, so 39 blanks fill the row of 60.
TEST(TreeView, WaitsForData) {
  App app(App::Interval(2));
  app.current_tab = Tab::Tree;
  const tui::Buffer buf = render(app, 60, 40);
  EXPECT_EQ(tt::row(buf, 0), "  Waiting for data..." + std::string(39, ' '));
  EXPECT_EQ(tt::cell(buf, 2, 0)->fg, Color::DarkGray);
  EXPECT_FALSE(tt::find(buf, "Tree Position"));
}

TEST(TreeView, PositionBlock) {
  App app = fixture();
  const tui::Buffer buf = render(app, 80, 45);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Tree Position ─"));
  EXPECT_EQ(inner(buf, 1), "    Root: 0123456789abcdef0123");
  EXPECT_EQ(inner(buf, 2), "    Depth: 3");
  EXPECT_EQ(inner(buf, 3), "    Parent: alice");
  EXPECT_EQ(inner(buf, 4), "    Declaration: seq 42, yes");
  EXPECT_EQ(inner(buf, 5), "");
  EXPECT_EQ(inner(buf, 6), "    Path: cccccccccccc > bbbb > aaaaaaaaaaaa > [self]");
  EXPECT_TRUE(tt::row(buf, 9).starts_with("└─"));
}

// Types are checked strictly. The string "true" does not make a node the root, 7.0 is not taken as
// a sequence number although its value is whole, and "yes" is no signed flag. A value of the wrong
// type reads "-" just as a missing one does, and an answer that is no object at all gives "-" in
// each of these fields.
TEST(TreeView, RootAndDeclarationRules) {
  const struct {
    const char* tree;
    const char* root;
    const char* parent;
    const char* declaration;
  } cases[] = {
      // The root's own parent is itself, whatever the daemon names.
      {R"({"is_root": true, "root": "0123456789abcdef0123", "parent_display_name": "bob",
           "declaration_sequence": 7})",
       "0123456789abcdef0123 (self)", "self (root)", "seq 7, -"},
      {R"({"is_root": true})", "- (self)", "self (root)", "seq -, -"},
      {R"({"is_root": "true", "root": "0123456789abcdef", "parent_display_name": "bob",
           "declaration_sequence": 7.0, "declaration_signed": false})",
       "0123456789abcdef", "bob", "seq -, no"},
      {R"({"declaration_signed": "yes", "parent_display_name": 5})", "-", "-", "seq -, -"},
      {R"("a string")", "-", "-", "seq -, -"},
  };
  for (const auto& c : cases) {
    App app = fixture(c.tree);
    const tui::Buffer buf = render(app, 80, 45);
    EXPECT_EQ(inner(buf, 1), std::string("    Root: ") + c.root) << c.tree;
    EXPECT_EQ(inner(buf, 3), std::string("    Parent: ") + c.parent) << c.tree;
    EXPECT_EQ(inner(buf, 4), std::string("    Declaration: ") + c.declaration) << c.tree;
  }
}

// After the label the spans alternate between name and separator, so index 3 is the second name
// drawn. With [7, "root"] the order is label, "root", " > ", then "-" for the 7. Yellow marks the
// name drawn first, which is the array's last element; the names between it and [self] are white.
TEST(TreePath, RunsFromTheLastCoordinateToSelf) {
  const Style yellow = Style().fg(Color::Yellow);
  const Style white = Style().fg(Color::White);
  const Style self = Style().fg(Color::Green).bold();
  EXPECT_EQ(spans_of(path_line(answers::parse(R"(["A", "B", "C"])"))),
            (std::vector<std::pair<std::string, Style>>{{"    Path: ", dark},
                                                        {"C", yellow},
                                                        {" > ", dark},
                                                        {"B", white},
                                                        {" > ", dark},
                                                        {"A", white},
                                                        {" > ", dark},
                                                        {"[self]", self}}));
  // A coordinate is shown whole, however long.
  EXPECT_EQ(spans_of(path_line(answers::parse(R"(["0123456789abcdef0123"])"))),
            (std::vector<std::pair<std::string, Style>>{
                {"    Path: ", dark}, {"0123456789abcdef0123", yellow}, {" > ", dark}, {"[self]", self}}));
  // An empty array is a case of its own: [root] takes the place of both the names and [self], and
  // no separator is drawn.
  EXPECT_EQ(spans_of(path_line(answers::parse("[]"))),
            (std::vector<std::pair<std::string, Style>>{{"    Path: ", dark}, {"[root]", yellow}}));
  // An element that is no string reads "-".
  EXPECT_EQ(spans_of(path_line(answers::parse(R"([7, "root"])")))[3],
            (std::pair<std::string, Style>{"-", white}));

  // In the block: no path line unless the coordinates are an array.
  for (const char* coords : {R"({})", R"({"my_coords": "aa"})", R"({"my_coords": {"0": "aa"}})"}) {
    // An empty object, a string and an object with a numeric key all leave row 6 blank. That
    // differs from the empty array below, which does draw a path line.
    App app = fixture(coords);
    const tui::Buffer buf = render(app, 80, 45);
    EXPECT_EQ(inner(buf, 6), "") << coords;
  }
  App app = fixture(R"({"my_coords": []})");
  const tui::Buffer buf = render(app, 80, 45);
  EXPECT_EQ(inner(buf, 6), "    Path: [root]");
  // Column 11 is the "[" of [root]: one column of border and ten of label come before it.
  EXPECT_EQ(tt::cell(buf, 11, 6)->fg, Color::Yellow);
}

// The three groups have ten, three and three counters. With three headings and two blank rows that
// makes 21 lines, on rows 11 to 31 between the borders on rows 10 and 32.
TEST(TreeView, AnnounceStatsLines) {
  App app = fixture();
  const tui::Buffer buf = render(app, 80, 45);
  const std::vector<std::string> expected = {
      "  Inbound",
      "    Received: 10",
      "    Accepted: 9",
      "    Decode Error: -",
      "    Unknown Peer: -",
      "    Addr Mismatch: -",
      "    Sig Failed: -",
      "    Stale: -",
      "    Parent Switched: -",
      "    Loop Detected: -",
      "    Ancestry Changed: 1",
      "",
      "  Outbound",
      "    Sent: 12",
      "    Rate Limited: -",
      "    Send Failed: -",
      "",
      "  Cumulative",
      "    Parent Switches: -",
      "    Parent Losses: -",
      "    Flap Dampened: 2",
  };
  EXPECT_TRUE(tt::row(buf, 10).starts_with("┌ Tree Announce Stats ─"));
  for (std::uint16_t i = 0; i < expected.size(); ++i) EXPECT_EQ(inner(buf, 11 + i), expected[i]) << i;
  EXPECT_TRUE(tt::row(buf, 32).starts_with("└─"));
  // The border takes column 0 and the indent columns 1 and 2, so column 3 holds the first letter
  // of "Inbound".
  const auto header = tt::cell(buf, 3, 11).value();
  EXPECT_EQ(header.fg, Color::Cyan);
  EXPECT_TRUE(header.has(Modifier::Bold));

  App empty = fixture(R"({"stats": 5})");
  const tui::Buffer none = render(empty, 80, 45);
  std::size_t dashes = 0;
  // Headings and blank rows do not end in ": -", so the sum counts counters alone. With "stats"
  // being a number all sixteen must fall back to "-" while the layout stays: "Outbound" is still
  // the thirteenth line, on row 23.
  for (std::uint16_t y = 11; y < 32; ++y) dashes += inner(none, y).ends_with(": -") ? 1 : 0;
  EXPECT_EQ(dashes, 16U);
  EXPECT_EQ(inner(none, 23), "  Outbound");
}

// A name is padded to 16 columns and a value to four, and a longer one pushes the rest of its row
// to the right instead of being cut. The title counts array elements, so the 42 is one of the five
// and gets a row of its own. The null depth of "dave" reads "-" without turning the row into "(no
// position)", as happens to "carol", who has none of the position fields.
TEST(TreeView, PeerLines) {
  App app = fixture();
  const tui::Buffer buf = render(app, 80, 45);
  EXPECT_TRUE(tt::row(buf, 33).starts_with("┌ Tree Peers (5) ─"));
  EXPECT_EQ(inner(buf, 34), "    alice           depth: 2   dist: 1   same root");
  EXPECT_EQ(inner(buf, 35), "    a_very_long_peer_name depth: 4   dist: 3   diff root");
  EXPECT_EQ(inner(buf, 36), "    carol           (no position)");
  EXPECT_EQ(inner(buf, 37), "    dave            depth: -   dist: -   same root");
  EXPECT_EQ(inner(buf, 38), "    -               (no position)");

  const std::string_view root = "0123456789abcdef0123";
  // peer_line() gets our own root as text and compares it with the peer's. A peer with a position
  // has six spans, its name in bold and the verdict at index 5, which the checks below pick out.
  EXPECT_EQ(spans_of(peer_line(answers::parse(tree_json)["peers"][0], root)),
            (std::vector<std::pair<std::string, Style>>{{"    alice           ", Style().bold()},
                                                        {"depth: ", dark},
                                                        {"2   ", Style()},
                                                        {"dist: ", dark},
                                                        {"1   ", Style()},
                                                        {"same root", Style().fg(Color::Green)}}));
  EXPECT_EQ(spans_of(peer_line(answers::parse(tree_json)["peers"][1], root))[5],
            (std::pair<std::string, Style>{"diff root", Style().fg(Color::Red)}));
  // Without a position the name loses its bold and goes grey, and two spans replace the six.
  EXPECT_EQ(
      spans_of(peer_line(answers::parse(R"({"display_name": "carol"})"), root)),
      (std::vector<std::pair<std::string, Style>>{{"    carol           ", dark}, {"(no position)", dark}}));
  // Neither side knows its root: both read "-", which counts as the same.
  EXPECT_EQ(spans_of(peer_line(answers::parse(R"({"depth": 1})"), "-"))[5].first, "same root");
  // A root that is no string reads "-". It differs from our known root, so here the same
  // placeholder that matched above counts as a difference.
  EXPECT_EQ(spans_of(peer_line(answers::parse(R"({"depth": 1, "root": 5})"), root))[5].first, "diff root");

  // Values as wide as their column, or wider, still leave a space before the next label.
  EXPECT_EQ(tt::text_of(peer_line(answers::parse(R"({"display_name": "exactly_16_chars",
                                                    "depth": 18446744073709551615, "distance_to_us": 1000})"),
                                  root)),
            "    exactly_16_chars depth: 18446744073709551615 dist: 1000 diff root");
}

// Anything but an array counts as no peers, even an object with a member. A null answer still
// counts as data: the blocks are drawn, not the waiting line.
TEST(TreeView, NoPeers) {
  for (const char* tree : {R"({})", R"({"peers": []})", R"({"peers": {"a": 1}})", R"(null)"}) {
    App app = fixture(tree);
    const tui::Buffer buf = render(app, 80, 40);
    EXPECT_TRUE(tt::row(buf, 33).starts_with("┌ Tree Peers (0) ─")) << tree;
    EXPECT_EQ(inner(buf, 34), "  No peers") << tree;
    EXPECT_EQ(tt::cell(buf, 3, 34)->fg, Color::DarkGray);
  }
}

TEST(TreeView, SmallAreasCutWithoutFailing) {
  App app = fixture();
  // 22 columns inside: the root is wider than a row below its label, so it goes on over the next row.
  const tui::Buffer narrow = render(app, 24, 8);
  // The label takes 10 of the 22 columns, which leaves 12 for the root. A continuation row is
  // indented by six and would hold 16, still too few for its 20 characters, so the root is split
  // after "0123456789ab" and not moved down whole.
  EXPECT_EQ(tt::text_at(narrow, 1, 23, 1), "    Root: 0123456789ab");
  EXPECT_EQ(tt::text_at(narrow, 1, 23, 2), "      cdef0123");
  EXPECT_EQ(tt::text_at(narrow, 1, 23, 3), "    Depth: 3");
  // 28 columns: the root fits a row of its own, below its label; the path breaks before its separators.
  const tui::Buffer medium = render(app, 30, 12);
  // Beside the label 18 columns are left, but a continuation row offers 28 - 6 = 22, enough for
  // the 20 characters of the root, so it moves down in one piece. The first path row has 22
  // columns, and " > bbbb" would make it 29, one too many.
  const std::vector<std::string> position = {"    Root:",
                                             "      0123456789abcdef0123",
                                             "    Depth: 3",
                                             "    Parent: alice",
                                             "    Declaration: seq 42, yes",
                                             "",
                                             "    Path: cccccccccccc",
                                             "      > bbbb > aaaaaaaaaaaa",
                                             "      > [self]"};
  for (std::uint16_t i = 0; i < position.size(); ++i) {
    EXPECT_EQ(tt::text_at(medium, 1, 29, 1 + i), position[i]) << i;
  }
  // Row 8 is the second row of the path. Its ">" in column 7 and the "b" in column 9 keep the
  // colours they have on an unbroken line, so wrapping must carry the styles along.
  EXPECT_EQ(tt::cell(medium, 7, 8)->fg, Color::DarkGray);
  EXPECT_EQ(tt::cell(medium, 9, 8)->fg, Color::White);
  // Scrolled to the end: the peers, one row each, are cut with "…" before the border.
  app.body_scroll[static_cast<std::size_t>(Tab::Tree)] = 1000;
  // An offset of 1000 lies far past the content and must stop at the last page. That page ends
  // with the peers block: title on row 5, five peers on rows 6 to 10, border on row 11.
  const tui::Buffer end = render(app, 24, 12);
  EXPECT_TRUE(tt::row(end, 5).starts_with("┌ Tree Peers (5) ─"));
  EXPECT_EQ(tt::text_at(end, 1, 23, 6), "    alice           d…");
  EXPECT_EQ(tt::text_at(end, 1, 23, 7), "    a_very_long_peer_…");
  EXPECT_TRUE(tt::row(end, 11).starts_with("└─"));
  // These sizes have no expectations; the check is that drawing returns, down to a buffer without
  // cells. The scroll offset set above still applies.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{80, 12}, {3, 3}, {1, 1}, {0, 0}}) {
    render(app, w, h);
  }
}

}  // namespace
}  // namespace mirntop::ui::tree
