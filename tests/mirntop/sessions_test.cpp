/*
 * Draws the sessions table and its detail pane into in-memory buffers and checks text, colours and
 * modifiers cell by cell. Most tests start from fixture(), which loads five sessions of falling
 * completeness into an App, then set the selection and detail_scroll before calling render. A set
 * detail_scroll is what opens the detail pane; the selection decides what it shows. The expected
 * strings depend on exact buffer sizes, so a changed width or height means working out the columns
 * again.
 */
#include "mirntop/ui/sessions.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::sessions {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
using tt::pane_lines;
using tt::text_at;
const auto render = view_testing::renderer(tab);

// The first session has every field, the later ones leave more and more out, and the last has
// values of the wrong type. The first also carries both smoothed_etx 1.5 and etx 9, so the detail
// test can tell which of the two is shown.
const char* const sessions_json = R"({"sessions": [
  {"display_name": "zulu", "npub": "npub1zulu", "remote_addr": "0123456789abcdef0123456789abcdef",
   "state": "established", "is_initiator": true,
   "stats": {"packets_sent": 3, "packets_recv": 4, "bytes_sent": 2048, "bytes_recv": 1073741824},
   "mmp": {"mode": "lite", "srtt_ms": 40, "loss_rate": 0.25, "smoothed_etx": 1.5, "etx": 9,
           "sqi": 0.875, "goodput_bps": 1500, "delivery_ratio_forward": 1, "delivery_ratio_reverse": 0.25,
           "path_mtu": 1400}},
  {"display_name": "yankee", "remote_addr": "fd00::abcd", "state": "Established", "is_initiator": false},
  {"state": "initiating", "last_activity_ms": 0},
  {"state": "awaiting_msg3"},
  {"state": 7, "is_initiator": "yes"}
]})";

// Builds an App with the five sessions loaded, nothing selected and no detail pane. Timestamps are
// filled in here and not in the JSON text because ages are shown relative to the present.
App fixture() {
  App app(App::Interval(2));
  app.current_tab = Tab::Sessions;
  json answer = json::parse(sessions_json);
  json& sessions = answer["sessions"];
  // Session 0 is 90,000 ms old, which is 90 s or 1.5 minutes. Session 2 keeps its timestamp of 0
  // and session 3 lies a minute ahead; both must show "-" as their last activity.
  const std::uint64_t now = helpers::now_unix_ms();
  sessions[0]["last_activity_ms"] = now - 90'000;  // 1.5m
  sessions[3]["last_activity_ms"] = now + 60'000;  // in the future
  answers::put(app, Answer::Sessions, answer);
  return app;
}

// States are matched exactly: a capital letter or a trailing space is enough to fall through to
// red, as does an empty state. The text itself comes back unchanged.
TEST(Sessions, StateColours) {
  const std::pair<const char*, Color> cases[] = {
      {"established", Color::Green},
      {"initiating", Color::Yellow},
      {"awaiting_msg3", Color::Yellow},
      {"Established", Color::Red},
      {"established ", Color::Red},
      {"closed", Color::Red},
      {"-", Color::Red},
      {"", Color::Red},
  };
  for (const auto& [state, colour] : cases) {
    const tui::Span span = state_styled(state);
    EXPECT_EQ(span.content, state);
    EXPECT_EQ(span.style, tui::Style().fg(colour)) << state;
  }
}

TEST(Sessions, TableRowsInDaemonOrder) {
  App app = fixture();
  const tui::Buffer buf = render(app, 120, 12);
  // The number in the title counts sessions, including those with hardly any fields.
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Sessions (5) ─"));
  // Inner width 118: every column as wide as its widest value or its header, the remote address whole;
  // the rates, without a history, as wide as their headers.
  const std::uint16_t xs[] = {0, 7, 40, 54, 59, 64, 70, 75, 84, 98, 103};
  // Builds an expected row by padding with blanks up to each column's start and appending the
  // cell. No blanks follow the last cell, so the text read from the buffer must come without
  // trailing ones too. The cells are plain ASCII, which keeps byte counts equal to screen columns;
  // a cell longer than its column would be cut by the next resize.
  const auto line = [&xs](const std::vector<std::string>& cells) {
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      out.resize(xs[i], ' ');
      out += cells[i];
    }
    return out;
  };
  // Each offset is the previous one plus the column's width plus one blank: "yankee" takes 6, so
  // the address starts at 7; its 32 digits put State at 40; "awaiting_msg3" takes 13, so Role
  // starts at 54.
  EXPECT_EQ(text_at(buf, 1, 119, 1), line({"Name", "Remote Addr", "State", "Role", "SRTT", "Loss", "SQI",
                                           "Path MTU", "Last Activity", "Tx/s", "Rx/s"}));
  EXPECT_EQ(tt::cell(buf, 1, 1)->fg, Color::Yellow);
  EXPECT_TRUE(tt::cell(buf, 1, 1)->has(Modifier::Bold));
  const std::vector<std::vector<std::string>> rows{
      {"zulu", "0123456789abcdef0123456789abcdef", "established", "init", "40.0", "0.250", "0.88", "1400",
       "1.5m", "-", "-"},
      {"yankee", "fd00::abcd", "Established", "resp", "-", "-", "-", "-", "-", "-", "-"},
      {"-", "-", "initiating", "-", "-", "-", "-", "-", "-", "-", "-"},
      {"-", "-", "awaiting_msg3", "-", "-", "-", "-", "-", "-", "-", "-"},
      {"-", "-", "-", "-", "-", "-", "-", "-", "-", "-", "-"},
  };
  // One colour per row, by state. The last row's numeric state is shown as "-" and so is red.
  const Color colours[] = {Color::Green, Color::Red, Color::Yellow, Color::Yellow, Color::Red};
  for (std::uint16_t i = 0; i < rows.size(); ++i) {
    // Row 0 is the border and row 1 the header, so session i is on row 2 + i.
    const auto y = static_cast<std::uint16_t>(2 + i);
    EXPECT_EQ(text_at(buf, 1, 119, y), line(rows[i]));
    // Only the State cell is coloured.
    EXPECT_EQ(tt::cell(buf, 41, y)->fg, colours[i]) << i;
    // Buffer columns are the offsets above plus one for the left border: 1 is Name, 41 is State
    // and 55 is Role.
    EXPECT_EQ(tt::cell(buf, 1, y)->fg, Color::Reset) << i;
    EXPECT_EQ(tt::cell(buf, 55, y)->fg, Color::Reset) << i;
  }
  // All five rows show: no scrollbar.
  EXPECT_EQ(tt::cell(buf, 119, 0)->symbol, "┐");

  // In 88 cells the address gives way down to what it asks for, cut with "…"; the other columns keep
  // their places, the rates too.
  const tui::Buffer narrow = render(app, 90, 12);
  // The address shrinks from 32 cells to 13, twelve digits and the "…". With the other columns at
  // full width that adds up to exactly the 88 inner cells.
  EXPECT_EQ(text_at(narrow, 1, 89, 2),
            "zulu   0123456789ab… established   init 40.0 0.250 0.88 1400     1.5m          -    -");
  EXPECT_EQ(text_at(narrow, 1, 89, 3),
            "yankee fd00::abcd    Established   resp -    -     -    -        -             -    -");
  // Narrower still, the rates are left out before the address gives way below what it asks for.
  const tui::Buffer narrower = render(app, 80, 12);
  // Dropping both rates and their gaps frees 10 cells, so the remaining columns fill the 78 inner
  // cells exactly, with the address still at 13.
  EXPECT_EQ(text_at(narrower, 1, 79, 2), "zulu   0123456789ab… established   init 40.0 0.250 0.88 1400     1.5m");
}

// With 200 columns the detail pane starts at column 80, leaving the table 80.
TEST(Sessions, SelectionAndDetail) {
  App app = fixture();
  app.table_state(Tab::Sessions).select(0);
  app.detail_scroll = 0;
  const tui::Buffer buf = render(app, 200, 40);
  EXPECT_EQ(text_at(buf, 1, 10, 2), "▶ zulu");
  // A cell away from the name, to show that the highlight covers the row and not just the first
  // column.
  EXPECT_EQ(tt::cell(buf, 50, 2)->bg, Color::DarkGray);
  EXPECT_TRUE(tt::cell(buf, 50, 2)->has(Modifier::Bold));
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Session Detail ─"));
  // Units differ by field: bytes go by 1024, so 2048 is 2.0KB and 1073741824 is 1.00GB, while
  // goodput goes by 1000, so 1500 is 1.50 KB/s. ETX comes from smoothed_etx, not from etx. Loss
  // has four decimals here but three in the table.
  EXPECT_EQ(pane_lines(buf, 80, 200), (std::vector<std::string>{
                                          "  Identity",
                                          "    Name: zulu",
                                          "    Npub: npub1zulu",
                                          "    Remote Addr: 0123456789abcdef0123456789abcdef",
                                          "",
                                          "  Session",
                                          "    State: established",
                                          "    Role: Initiator",
                                          "    Last Activity: 1.5m",
                                          "",
                                          "  Traffic",
                                          "    Pkts Sent: 3",
                                          "    Pkts Recv: 4",
                                          "    Bytes Sent: 2.0KB",
                                          "    Bytes Recv: 1.00GB",
                                          "",
                                          "  MMP Metrics",
                                          "    Mode: lite",
                                          "    SRTT: 40.0ms",
                                          "    Loss Rate: 0.2500",
                                          "    ETX: 1.50",
                                          "    SQI: 0.88",
                                          "    Goodput: 1.50 KB/s",
                                          "    Delivery Fwd: 1.000",
                                          "    Delivery Rev: 0.250",
                                          "    Path MTU: 1400",
                                      }));
  // The detail's state is not coloured.
  const auto state = tt::find(buf, "State: established").value();
  // "State: " is 7 characters long, so this is the first letter of the value.
  EXPECT_EQ(tt::cell(buf, static_cast<std::uint16_t>(state.x + 7), state.y)->fg, Color::Reset);
}

TEST(Sessions, DetailWithoutMmpEndsAfterTraffic) {
  App app = fixture();
  app.table_state(Tab::Sessions).select(4);
  app.detail_scroll = 0;
  const tui::Buffer buf = render(app, 200, 40);
  // Missing packet counts show "-" but missing byte counts show 0B, and values of the wrong type
  // count as missing. Without an mmp object the whole metrics section is left out, with no blank
  // line in its place.
  EXPECT_EQ(pane_lines(buf, 80, 200), (std::vector<std::string>{
                                          "  Identity",
                                          "    Name: -",
                                          "    Npub: -",
                                          "    Remote Addr: -",
                                          "",
                                          "  Session",
                                          "    State: -",
                                          "    Role: -",
                                          "    Last Activity: -",
                                          "",
                                          "  Traffic",
                                          "    Pkts Sent: -",
                                          "    Pkts Recv: -",
                                          "    Bytes Sent: 0B",
                                          "    Bytes Recv: 0B",
                                      }));
  // Its 15 lines in a pane of 9 rows scroll by up to 6.
  app.table_state(Tab::Sessions).select(1);
  app.detail_scroll = 6;
  const tui::Buffer scrolled = render(app, 200, 11);
  const std::vector<std::string> lines = pane_lines(scrolled, 80, 200);
  ASSERT_EQ(lines.size(), 9U);
  EXPECT_EQ(lines[0], "    State: Established");
  EXPECT_EQ(lines[1], "    Role: Responder");
  EXPECT_EQ(lines.back(), "    Bytes Recv: 0B");
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(6));
}

TEST(Sessions, NoDataOrStaleSelection) {
  App app(App::Interval(2));
  app.detail_scroll = 0;
  // No answer has been stored yet; the tab still draws its frame and counts 0 sessions.
  tui::Buffer buf = render(app, 100, 8);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Sessions (0) ─"));
  EXPECT_EQ(tt::cell(buf, 39, 0)->symbol, "┐");  // no scrollbar
  EXPECT_EQ(pane_lines(buf, 40, 100), std::vector<std::string>{"  No session selected"});
  // Column 40 is the pane's border and two blanks follow, so 43 is the first letter of the
  // message.
  EXPECT_EQ(tt::cell(buf, 43, 1)->fg, Color::DarkGray);

  // A "sessions" member that is no array is treated as an empty list.
  answers::put_text(app, Answer::Sessions, R"({"sessions": 3})");
  buf = render(app, 100, 8);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Sessions (0) ─"));

  app = fixture();
  app.detail_scroll = 0;
  // Five sessions have indexes 0 to 4, so 5 points just past the end, as a selection can after the
  // list has shrunk.
  app.table_state(Tab::Sessions).select(5);
  buf = render(app, 100, 10);
  EXPECT_EQ(pane_lines(buf, 40, 100), std::vector<std::string>{"  No session selected"});
  // Drawn without a selection: no marker, no highlight.
  EXPECT_EQ(text_at(buf, 1, 8, 2), "zulu");
  EXPECT_EQ(tt::cell(buf, 1, 2)->bg, Color::Reset);

  // Sizes too small for borders, header or pane, down to an empty buffer, with the scroll offset
  // set as well. The point is that drawing completes and the buffer keeps the width asked for.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {1, 1}, {3, 2}, {25, 4}}) {
    App small = fixture();
    small.table_state(Tab::Sessions).select(4);
    small.detail_scroll = 9;
    EXPECT_EQ(render(small, w, h).area().width, w);
  }
}

}  // namespace
}  // namespace mirntop::ui::sessions
