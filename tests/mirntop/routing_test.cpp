/*
 * Checks the Routing tab by drawing an App into a buffer of cells and reading text and colours
 * back by position. The Routing answer decides whether the blocks are drawn at all, while the
 * Cache answer fills only its own block. The three blocks are stacked into one body that scrolls,
 * so row numbers in the tests depend on the heights of the blocks above. The scroll offset lives
 * in the App: it is set before drawing, and drawing writes it back when it is too large.
 */
#include "mirntop/ui/routing.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::routing {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
using tt::text_at;
using tt::text_of;
const auto render = view_testing::renderer(tab);

// Some values are unusable on purpose: forwarded_packets is negative, forwarded_bytes is
// fractional, path_broken is a string, and delivered_bytes and drop_send_error_packets are left
// out. The tests below depend on how each of these is drawn.
const char* const routing_json = R"({
  "coord_cache_entries": 120, "identity_cache_entries": 80, "pending_lookups": 3, "recent_requests": 17,
  "forwarding": {"received_packets": 1200, "received_bytes": 1572864, "delivered_packets": 7,
                 "forwarded_packets": -4, "forwarded_bytes": 2.5, "drop_send_error_bytes": 1024},
  "discovery": {"req_received": -3, "req_forwarded": 11, "resp_decode_error": 9},
  "error_signals": {"coords_required": 2, "path_broken": "4"},
  "congestion": {"ce_forwarded": 5, "kernel_drop_events": 6}
})";

// The units are worked out when drawing: 300000 ms is 300 s, shown as 5.0m, 1500 ms becomes 1.5s,
// and the ratio 0.256 becomes 25.6%.
const char* const cache_json = R"({
  "entries": 120, "max_entries": 1000, "fill_ratio": 0.256, "default_ttl_ms": 300000, "expired": 4,
  "avg_age_ms": 1500
})";

App fixture() {
  App app(App::Interval(2));
  app.current_tab = Tab::Routing;
  answers::put_text(app, Answer::Routing, routing_json);
  answers::put_text(app, Answer::Cache, cache_json);
  return app;
}

TEST(RoutingView, WaitsForRoutingDataWithoutDrawingBlocks) {
  App app(App::Interval(2));
  // Cache data alone is not enough: without a Routing answer even the cache block stays away.
  answers::put_text(app, Answer::Cache, cache_json);
  const tui::Buffer buf = render(app, 60, 10);
  // text_at drops trailing blanks, so the short text matches a range of 60 columns and an empty
  // string means a blank row.
  EXPECT_EQ(text_at(buf, 0, 60, 0), "  Waiting for data...");
  EXPECT_EQ(tt::cell(buf, 2, 0)->fg, Color::DarkGray);
  for (std::uint16_t y = 1; y < 10; ++y) EXPECT_EQ(text_at(buf, 0, 60, y), "") << y;
}

TEST(RoutingView, StateAndCacheBlocks) {
  App app = fixture();
  const tui::Buffer buf = render(app, 100, 40);
  const std::vector<std::string> expected = {
      "┌ Routing State ",
      "│    Coord Cache: 120",
      "│    Identity Cache: 80",
      "│    Pending Lookups: 3",
      "│    Recent Requests: 17",
      "│",
      "└─",
      "┌ Coordinate Cache ",
      "│    Entries: 120 / 1000",
      "│    Fill Ratio: 25.6%",
      "│    Default TTL: 5.0m",
      "│    Expired: 4",
      "│    Avg Age: 1.5s",
      "│",
      "└─",
      "┌ Routing Statistics ",
  };
  // Only the start of each row is compared, which leaves out the padding and the right edge, where
  // the scrollbar is drawn when the body is taller than the area.
  for (std::uint16_t y = 0; y < expected.size(); ++y) {
    EXPECT_TRUE(tt::row(buf, y).starts_with(expected[y])) << y << ": " << tt::row(buf, y);
  }
  // Labels dark gray, values in the default style.
  const auto label = tt::find(buf, "Coord Cache").value();
  EXPECT_EQ(tt::cell(buf, label.x, label.y)->fg, Color::DarkGray);
  const auto value = tt::find(buf, "120").value();
  EXPECT_EQ(tt::cell(buf, value.x, value.y), (tt::CellView{"1", Color::Reset, Color::Reset, Modifier::None}));
}

TEST(RoutingView, CacheValuesThatAreMissingOrMistyped) {
  // Whole-number fields accept only non-negative integers, so -1, 1.5, "3" and even 2.0 become a
  // dash. The ratio also takes an integer, and 1 reads as 100.0%. Durations change unit with size:
  // 999 stays in ms and 3600000 becomes 1.0h. An array has no members, so every field is a dash.
  const struct {
    const char* cache;
    std::vector<std::string> lines;
  } cases[] = {
      {R"({"entries": 42})",
       {"Entries: 42 / -", "Fill Ratio: -", "Default TTL: -", "Expired: -", "Avg Age: -"}},
      {R"({"entries": -1, "max_entries": 2.0, "fill_ratio": 1, "default_ttl_ms": -5, "avg_age_ms": 1.5,
           "expired": "3"})",
       {"Entries: - / -", "Fill Ratio: 100.0%", "Default TTL: -", "Expired: -", "Avg Age: -"}},
      {R"({"fill_ratio": "0.5", "default_ttl_ms": 999, "avg_age_ms": 3600000})",
       {"Entries: - / -", "Fill Ratio: -", "Default TTL: 999ms", "Expired: -", "Avg Age: 1.0h"}},
      {R"([1, 2, 3])", {"Entries: - / -", "Fill Ratio: -", "Default TTL: -", "Expired: -", "Avg Age: -"}},
  };
  for (const auto& c : cases) {
    App app = fixture();
    answers::put_text(app, Answer::Cache, c.cache);
    const tui::Buffer buf = render(app, 80, 30);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Routing State fills rows 0 to 6 and the cache block's top border is row 7, so its first
      // line is row 8. Columns 1 to 78 leave out the side borders.
      EXPECT_EQ(text_at(buf, 1, 79, static_cast<std::uint16_t>(8 + i)), "    " + c.lines[i]) << c.cache;
    }
  }
}

TEST(RoutingView, CacheWaitsWhileRoutingIsShown) {
  App app = fixture();
  // Only the Cache answer goes, so the other two blocks keep their data. The body still has 7 + 8
  // + 34 = 49 rows, because the waiting block keeps its height.
  app.erase(Answer::Cache);
  // Tall enough for the whole body, so that the right border has no scrollbar.
  const tui::Buffer buf = render(app, 80, 49);
  EXPECT_EQ(text_at(buf, 1, 79, 1), "    Coord Cache: 120");
  EXPECT_EQ(
      text_at(buf, 0, 80, 7), "┌ Coordinate Cache " + [] {
        // The corner and the title take 19 cells, so 60 dashes and the closing corner make 80. The
        // dash is several bytes long in UTF-8, so it is appended as a string and not repeated as
        // one char.
        std::string s;
        for (int i = 0; i < 60; ++i) s += "─";
        return s;
      }() + "┐");
  EXPECT_EQ(text_at(buf, 1, 79, 8), "  Waiting for data...");
  EXPECT_EQ(tt::cell(buf, 3, 8)->fg, Color::DarkGray);
  EXPECT_EQ(text_at(buf, 1, 79, 9), "");
  EXPECT_TRUE(tt::find(buf, " Routing Statistics "));
}

TEST(RoutingView, ForwardingLinesNeverShowADash) {
  // fwd_line is called directly on parsed JSON, with no App or drawing. Unlike the cache fields, a
  // counter that is missing or unusable counts as 0 here, and packets and bytes are judged
  // separately: the send errors show 0 packets beside 1.0KB.
  const answers::Parsed routing = answers::parse(routing_json);
  const struct {
    const char* packets;
    const char* bytes;
    const char* text;
  } cases[] = {
      {"received_packets", "received_bytes", "1200 pkts (1.5MB)"},
      {"delivered_packets", "delivered_bytes", "7 pkts (0B)"},  // bytes missing
      {"forwarded_packets", "forwarded_bytes", "0 pkts (0B)"},  // negative and fractional
      {"drop_send_error_packets", "drop_send_error_bytes", "0 pkts (1.0KB)"},
      {"originated_packets", "originated_bytes", "0 pkts (0B)"},
  };
  for (const auto& c : cases) {
    const tui::Line line = fwd_line(routing, "Label", c.packets, c.bytes);
    ASSERT_EQ(line.spans.size(), 2U);
    EXPECT_EQ(line.spans[0].content, "    Label: ");
    EXPECT_EQ(line.spans[0].style, tui::Style().fg(Color::DarkGray));
    EXPECT_EQ(line.spans[1].content, c.text) << c.packets;
    EXPECT_EQ(line.spans[1].style, tui::Style());
  }
  // The forwarding object may be missing, a number or an array, or the whole answer may be a
  // string. Each of these reads as having no counters.
  for (const char* no_counters : {R"({})", R"({"forwarding": 5})", R"({"forwarding": [1]})", R"("x")"}) {
    EXPECT_EQ(
        text_of(fwd_line(answers::parse(no_counters), "Received", "received_packets", "received_bytes")),
        "    Received: 0 pkts (0B)")
        << no_counters;
  }
}

// The statistics block's two columns, scrolled to the top of the area: what does not fit is further down.
TEST(RoutingStats, ColumnsScrollWithTheBody) {
  // Only the Routing answer is given, so the cache block above is still waiting. It takes 8 rows
  // all the same, and the statistics begin at row 15 of the body.
  App app = view_testing::app_showing(Tab::Routing, routing_json);
  // Routing State (5 rows at least) and Coordinate Cache (waiting, 6 at least) come first, in borders.
  app.body_scroll[static_cast<std::size_t>(Tab::Routing)] = 7 + 8;
  tui::Buffer buf = render(app, 100, 22);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Routing Statistics ─"));
  const std::vector<std::string> left = {
      "  Forwarding",
      "    Received: 1200 pkts (1.5MB)",
      "    Delivered: 7 pkts (0B)",
      "    Forwarded: 0 pkts (0B)",
      "    Originated: 0 pkts (0B)",
      "    Decode Error: 0 pkts (0B)",
      "    TTL Exhausted: 0 pkts (0B)",
      "    No Route: 0 pkts (0B)",
      "    MTU Exceeded: 0 pkts (0B)",
      "    Send Error: 0 pkts (1.0KB)",
      "",
      "  Discovery Requests",
      "    Received: -",
      "    Forwarded: 11",
      "    Initiated: -",
      "    Deduplicated: -",
      "    Target Is Us: -",
      "    Duplicate: -",
      "    Bloom Miss: -",
      "    Backoff Suppressed: -",
  };
  const std::vector<std::string> right = {
      "  Error Signals",
      "    Coords Required: 2",
      "    Path Broken: -",
      "    MTU Exceeded: -",
      "",
      "  Congestion",
      "    CE Forwarded: 5",
      "    CE Received: -",
      "    Congestion Detected: -",
      "    Kernel Drops: 6",
  };
  // Inner width 98: the columns are [1, 50) and [50, 99).
  for (std::uint16_t i = 0; i < 20; ++i) {
    EXPECT_EQ(text_at(buf, 1, 50, i + 1), left[i]) << i;
    // The right column has only 10 lines, and the rows under it have to stay blank while the left
    // column goes on.
    EXPECT_EQ(text_at(buf, 50, 99, i + 1), i < right.size() ? right[i] : "") << i;
  }
  // The bottom border closes the block on the area's last row although 12 of its 32 lines are
  // still further down.
  EXPECT_TRUE(tt::row(buf, 21).starts_with("└─"));
  // The headers are indented by two, so their first letters are at 1 + 2 = 3 and 50 + 2 = 52.
  const auto header = tt::cell(buf, 3, 1).value();
  EXPECT_EQ(header.fg, Color::Cyan);
  EXPECT_TRUE(header.has(Modifier::Bold));
  EXPECT_EQ(tt::cell(buf, 52, 1)->fg, Color::Cyan);

  // Scrolled past its end, the body stops at the last of the 32 lines: the responses' decode error.
  app.body_scroll[static_cast<std::size_t>(Tab::Routing)] = 1000;
  const tui::Buffer end = render(app, 100, 22);
  // The body has 49 rows and 22 are in view, so the largest offset is 27. Drawing stores that in
  // place of the 1000.
  EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(Tab::Routing)], 15U + 34U - 22U);
  EXPECT_EQ(text_at(end, 1, 50, 20), "    Decode Error: 9");
  EXPECT_TRUE(tt::row(end, 21).starts_with("└─"));
}

TEST(RoutingView, DataThatIsNoObjectDrawsEveryBlock) {
  App app = fixture();
  answers::put_text(app, Answer::Routing, R"(["not", "an", "object"])");
  const tui::Buffer buf = render(app, 100, 50);
  EXPECT_EQ(text_at(buf, 1, 99, 1), "    Coord Cache: -");
  EXPECT_EQ(text_at(buf, 1, 99, 4), "    Recent Requests: -");
  // The statistics block starts at row 15 and its first header is on row 16, so the forwarding
  // counters begin at row 17 and the discovery ones at row 28. Both lines are labelled Received,
  // but the forwarding one falls back to zeros and the discovery one to a dash.
  EXPECT_EQ(text_at(buf, 1, 50, 17), "    Received: 0 pkts (0B)");
  EXPECT_EQ(text_at(buf, 1, 50, 28), "    Received: -");
  EXPECT_EQ(text_at(buf, 50, 99, 17), "    Coords Required: -");
  EXPECT_EQ(text_at(buf, 1, 99, 8), "    Entries: 120 / 1000");
}

TEST(RoutingView, SmallAreasCutWithoutFailing) {
  App app = fixture();
  // 18 columns inside: a value that does not fit after its label goes whole onto the row below it.
  const tui::Buffer narrow = render(app, 20, 16);
  EXPECT_EQ(text_at(narrow, 1, 19, 1), "    Coord Cache:");
  EXPECT_EQ(text_at(narrow, 1, 19, 2), "      120");
  // All four values wrap, so Routing State has 8 lines and 2 borders, and the next block moves
  // down from row 7 to row 10.
  EXPECT_TRUE(tt::row(narrow, 10).starts_with("┌ Coordinate Cache"));
  EXPECT_EQ(text_at(narrow, 1, 19, 11), "    Entries:");
  EXPECT_EQ(text_at(narrow, 1, 19, 12), "      120 / 1000");
  // Nothing is compared at these sizes: it is enough that drawing returns, even where there is no
  // room for borders or no cell at all.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{20, 5}, {3, 3}, {1, 1}, {0, 0}}) {
    render(app, w, h);
  }
}

}  // namespace
}  // namespace mirntop::ui::routing
