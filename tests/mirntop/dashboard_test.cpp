/*
 * Draws the dashboard tab into an in-memory buffer and compares text, borders and colors cell by
 * cell. A test stores a status answer in an App, calls render and reads rows or cells back; two
 * tests call uptime_text and fwd_line directly instead. Rendering also writes to the App: it
 * clamps the tab's scroll offset. The expected row numbers rest on the block heights Runtime 7,
 * Identity 7, State 5 and Traffic 9, so a changed height shifts the rows below it.
 */
#include "mirntop/ui/dashboard.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::dashboard {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
const auto render = view_testing::renderer(tab);

// The values are picked for their printed form: 90061 s is 86400 + 3600 + 60 + 1, so "1d 1h 1m
// 1s"; 1536 bytes is 1.5 times 1024; 3145728 is 3 times 1024 squared. The negative forwarded_bytes
// has to read as 0B.
const char* const status_json = R"({
  "version": "0.9.1", "pid": 4242, "uptime_secs": 90061, "exe_path": "/usr/bin/mirnd",
  "control_socket": "/run/mirn/control.sock", "tun_name": "mirn0",
  "npub": "npub1node", "node_addr": "a1b2c3d4", "ipv6_addr": "fd12::1",
  "state": "running", "tun_state": "up", "effective_ipv6_mtu": 1280, "is_leaf_only": false,
  "peer_count": 3, "session_count": 2, "link_count": 4, "transport_count": 1, "connection_count": 0,
  "estimated_mesh_size": 42,
  "forwarding": {"delivered_packets": 1200, "delivered_bytes": 1536, "originated_packets": 7,
                 "originated_bytes": 3145728, "forwarded_packets": 5, "forwarded_bytes": -1}
})";

// The rows of the buffer without trailing spaces.
std::vector<std::string> trimmed_rows(const tui::Buffer& buf) {
  std::vector<std::string> rows = tt::rows(buf);
  // On a row of blanks find_last_not_of gives npos, and npos + 1 wraps to 0, so the whole row is
  // erased and compares equal to "".
  for (std::string& row : rows) row.erase(row.find_last_not_of(' ') + 1);
  return rows;
}

// The line character takes several bytes in UTF-8, so the string constructor that repeats one char
// cannot build it.
std::string bar(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "─";
  return out;
}

// A 40-column block: its top with the title, one "│" line per text, its bottom.
std::vector<std::string> block(const std::string& title, const std::vector<std::string>& lines,
                               std::size_t height) {
  // Widths are counted in bytes, so titles and lines must be ASCII and at most 38 long; a longer
  // one would wrap the unsigned subtraction. " Runtime " has 9, which leaves 29 dashes between the
  // corners.
  std::vector<std::string> out{"┌" + title + bar(38 - title.size()) + "┐"};
  // Written as i + 2 < height so that a height below 2 does not wrap. Height 7 gives five inner
  // rows; missing lines become blank ones.
  for (std::size_t i = 0; i + 2 < height; ++i) {
    std::string text = i < lines.size() ? lines[i] : "";
    out.push_back("│" + text + std::string(38 - text.size(), ' ') + "│");
  }
  out.push_back("└" + bar(38) + "┘");
  return out;
}

TEST(Dashboard, WaitsForTheFirstStatusAnswer) {
  App app(App::Interval(2));
  const tui::Buffer buf = render(app, 60, 10);
  std::vector<std::string> expected(10, "");
  expected[0] = "  Waiting for data...";
  EXPECT_EQ(trimmed_rows(buf), expected);
  EXPECT_EQ(tt::cell(buf, 2, 0)->fg, Color::DarkGray);
}

TEST(Dashboard, FourBlocksWithTheirLines) {
  App app(App::Interval(2));
  answers::put_text(app, Answer::Status, status_json);
  const tui::Buffer buf = render(app, 120, 30);
  std::vector<std::string> rows = trimmed_rows(buf);
  ASSERT_EQ(rows.size(), 30U);
  EXPECT_EQ(rows[0], "┌ Runtime " + bar(109) + "┐");
  // The text takes 43 columns and 75 spaces fill it up to the 118 between the borders.
  EXPECT_EQ(rows[1], "│ ver: 0.9.1  pid: 4242  uptime: 1d 1h 1m 1s" + std::string(75, ' ') + "│");
  EXPECT_TRUE(rows[2].starts_with("│ exe: /usr/bin/mirnd "));
  EXPECT_TRUE(rows[3].starts_with("│ ctl: /run/mirn/control.sock "));
  EXPECT_TRUE(rows[4].starts_with("│ tun: mirn0 "));
  EXPECT_EQ(rows[6], "└" + bar(118) + "┘");
  EXPECT_TRUE(rows[7].starts_with("┌ Identity ─"));
  EXPECT_TRUE(rows[8].starts_with("│ npub:      npub1node "));
  EXPECT_TRUE(rows[9].starts_with("│ node_addr: a1b2c3d4 "));
  EXPECT_TRUE(rows[10].starts_with("│ ipv6:      fd12::1 "));
  EXPECT_TRUE(rows[14].starts_with("┌ State ─"));
  EXPECT_TRUE(rows[15].starts_with("│ state: running  tun: up  mtu: 1280  leaf: no "));
  EXPECT_TRUE(
      rows[16].starts_with("│ peers: 3  sessions: 2  links: 4  transports: 1  connections: 0  mesh: ~42 "));
  EXPECT_TRUE(rows[18].starts_with("└─"));
  EXPECT_TRUE(rows[19].starts_with("┌ Traffic ─"));
  // Tx is fed by the delivered counters and Rx by the originated ones. The byte count of -1 falls
  // back to 0B while its packet count still shows.
  const std::vector<std::string> traffic{"│  TUN (IPv6)",           "│    Tx: 1200 pkts (1.5KB)",
                                         "│    Rx: 7 pkts (3.0MB)", "│",
                                         "│  Forwarded (transit)",  "│    Packets: 5 pkts (0B)"};
  for (std::size_t i = 0; i < traffic.size(); ++i) {
    EXPECT_TRUE(rows[20 + i].starts_with(traffic[i])) << rows[20 + i];
  }
  // The last block reaches the bottom of the area: the rows left over are empty rows inside it.
  for (std::size_t y = 26; y < 29; ++y) EXPECT_EQ(rows[y], "│" + std::string(118, ' ') + "│") << y;
  EXPECT_EQ(rows[29], "└" + bar(118) + "┘");

  // Labels dark gray, values plain; the six counts cyan and bold; section headings cyan and bold.
  const auto at = [&](std::string_view text, std::uint16_t y) {
    const auto pos = tt::find(buf, text);
    EXPECT_TRUE(pos && pos->y == y) << text;
    return tt::cell(buf, pos ? pos->x : 0, y).value();
  };
  EXPECT_EQ(at("ver:", 1).fg, Color::DarkGray);
  EXPECT_EQ(at("0.9.1", 1).fg, Color::Reset);
  EXPECT_FALSE(at("0.9.1", 1).has(Modifier::Bold));
  EXPECT_EQ(at("1d 1h", 1).fg, Color::Reset);
  EXPECT_EQ(at("mtu:", 15).fg, Color::DarkGray);
  EXPECT_EQ(at("1280", 15).fg, Color::Reset);
  // Each search text starts with the count, since the style is read from its first cell, and
  // carries part of the next label because a lone digit also occurs elsewhere, such as the 2 in
  // pid 4242.
  for (const char* count : {"3  sessions", "2  links", "4  trans", "1  conn", "0  mesh", "~42"}) {
    const auto cell = at(count, 16);
    EXPECT_EQ(cell.fg, Color::Cyan) << count;
    EXPECT_TRUE(cell.has(Modifier::Bold)) << count;
  }
  EXPECT_EQ(at("sessions:", 16).fg, Color::DarkGray);
  EXPECT_FALSE(at("sessions:", 16).has(Modifier::Bold));
  EXPECT_EQ(at("TUN (IPv6)", 20).fg, Color::Cyan);
  EXPECT_TRUE(at("TUN (IPv6)", 20).has(Modifier::Bold));
  EXPECT_EQ(at("Tx:", 21).fg, Color::DarkGray);
  EXPECT_EQ(at("1200 pkts", 21).fg, Color::Reset);
}

TEST(Dashboard, NullStatusShowsDashesAndZeros) {
  // An answer without "data" is stored as null: the blocks are drawn with their fallbacks.
  App app(App::Interval(2));
  answers::put(app, Answer::Status, json());
  // Exactly the body's height, so that no scrollbar takes the right border. The counts line is too wide
  // for 38 columns: it flows on before its labels, the continued rows indented past its own indentation.
  const tui::Buffer buf = render(app, 40, 29);
  std::vector<std::string> expected;
  // The heights add up to 7 + 7 + 6 + 9 = 29 rows. State is one row taller than usual here: the
  // state line and three rows of counts need four rows inside the border.
  for (const auto& lines : {
           block(" Runtime ", {" ver: -  pid: -  uptime: 0s", " exe: -", " ctl: -", " tun: -"}, 7),
           block(" Identity ", {" npub:      -", " node_addr: -", " ipv6:      -"}, 7),
           block(" State ",
                 {" state: -  tun: -  mtu: -  leaf: -", " peers: -  sessions: -  links: -",
                  "   transports: -  connections: -", "   mesh: -"},
                 6),
           block(" Traffic ",
                 {"  TUN (IPv6)", "    Tx: 0 pkts (0B)", "    Rx: 0 pkts (0B)", "", "  Forwarded (transit)",
                  "    Packets: 0 pkts (0B)"},
                 9),
       }) {
    expected.insert(expected.end(), lines.begin(), lines.end());
  }
  // Compares untrimmed rows, so the padding and the right border count as well.
  EXPECT_EQ(tt::rows(buf), expected);
}

TEST(Dashboard, MistypedMembersFallBack) {
  App app(App::Interval(2));
  // Nothing is converted: a number for a text, a negative pid, a quoted number or boolean and the
  // float 2.0 each count as absent. Zero is a real value, so the mesh size shows "~0" and not a
  // dash.
  answers::put_text(app, Answer::Status, R"({"version": 3, "pid": -1, "uptime_secs": "60", "is_leaf_only": "true",
      "estimated_mesh_size": 0, "peer_count": 2.0, "forwarding": {"delivered_packets": "9",
      "delivered_bytes": 2048}})");
  const tui::Buffer buf = render(app, 100, 28);
  EXPECT_TRUE(tt::row(buf, 1).starts_with("│ ver: -  pid: -  uptime: 0s "));
  EXPECT_TRUE(tt::row(buf, 15).starts_with("│ state: -  tun: -  mtu: -  leaf: - "));
  EXPECT_TRUE(tt::row(buf, 16).starts_with(
      "│ peers: -  sessions: -  links: -  transports: -  connections: -  mesh: ~0 "));
  // The fallback works per member: the quoted packet count turns to 0 while the valid 2048 bytes
  // beside it still show.
  EXPECT_TRUE(tt::row(buf, 21).starts_with("│    Tx: 0 pkts (2.0KB) "));

  // The new answer replaces the old one as a whole, so the 2048 bytes are gone, and a "forwarding"
  // that is no object reads as zeros.
  answers::put_text(app, Answer::Status, R"({"is_leaf_only": true, "forwarding": 7})");
  const tui::Buffer leaf = render(app, 100, 28);
  EXPECT_TRUE(tt::row(leaf, 15).starts_with("│ state: -  tun: -  mtu: -  leaf: yes "));
  EXPECT_TRUE(tt::row(leaf, 21).starts_with("│    Tx: 0 pkts (0B) "));
}

TEST(Dashboard, UptimeText) {
  // The pairs sit on both sides of each unit's boundary. The largest unit that is not zero comes
  // first, and the smaller ones follow even at zero: 86459 s gives "1d 0h 0m 59s".
  const std::pair<std::uint64_t, const char*> cases[] = {{0, "0s"},
                                                         {59, "59s"},
                                                         {60, "1m 0s"},
                                                         {3599, "59m 59s"},
                                                         {3600, "1h 0m 0s"},
                                                         {86399, "23h 59m 59s"},
                                                         {86400, "1d 0h 0m 0s"},
                                                         {90061, "1d 1h 1m 1s"},
                                                         {86400 + 59, "1d 0h 0m 59s"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(uptime_text(seconds), text) << seconds;
}

TEST(Dashboard, FwdLineSpans) {
  const answers::Parsed status = answers::parse(R"({"forwarding": {"p": 1200, "b": 1536}})");
  // The last two arguments name the packet and byte members to look up inside "forwarding".
  const tui::Line line = fwd_line(status, "Tx", "p", "b");
  ASSERT_EQ(line.spans.size(), 2U);
  EXPECT_EQ(line.spans[0].content, "    Tx: ");
  EXPECT_EQ(line.spans[0].style, tui::Style().fg(Color::DarkGray));
  EXPECT_EQ(line.spans[1].content, "1200 pkts (1.5KB)");
  EXPECT_EQ(line.spans[1].style, tui::Style());
  EXPECT_EQ(fwd_line(answers::parse("[]"), "Rx", "p", "b").spans[1].content, "0 pkts (0B)");
}

TEST(Dashboard, SmallAreas) {
  App app(App::Interval(2));
  answers::put_text(app, Answer::Status, status_json);
  // Areas too small for a block, down to no cells at all, must still be drawn without failing.
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {1, 1}, {5, 3}, {20, 10}}) {
    const tui::Buffer buf = render(app, w, h);
    EXPECT_EQ(buf.area().height, h);
  }
  // Twenty rows for a body of 28: the blocks keep their heights, the scrollbar's thumb stands at the top and
  // the Traffic block begins on the last row.
  const tui::Buffer top = render(app, 50, 20);
  EXPECT_TRUE(tt::row(top, 0).starts_with("┌ Runtime ─"));
  EXPECT_TRUE(tt::row(top, 6).starts_with("└─"));
  EXPECT_TRUE(tt::row(top, 7).starts_with("┌ Identity ─"));
  EXPECT_TRUE(tt::row(top, 14).starts_with("┌ State ─"));
  EXPECT_TRUE(tt::row(top, 18).starts_with("└─"));
  EXPECT_TRUE(tt::row(top, 19).starts_with("┌ Traffic ─"));
  // The bar runs between the corners, which stay the blocks'.
  EXPECT_EQ(tt::cell(top, 49, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(top, 49, 1)->symbol, "█");
  EXPECT_EQ(tt::cell(top, 49, 17)->symbol, "║");
  EXPECT_EQ(tt::cell(top, 49, 18)->symbol, "┘");
  EXPECT_EQ(tt::cell(top, 49, 19)->symbol, "┐");
  // Scrolled past its end, the body stops at its last row: Identity cut at the top keeps its border there,
  // Traffic shows whole down to the bottom.
  app.body_scroll[static_cast<std::size_t>(Tab::Node)] = 1000;
  const tui::Buffer end = render(app, 50, 20);
  EXPECT_EQ(app.body_scroll[static_cast<std::size_t>(Tab::Node)], 8U);
  EXPECT_TRUE(tt::row(end, 0).starts_with("┌ Identity ─"));
  // With offset 8, screen row 1 is body row 9, the node_addr line. Body row 8, the npub line,
  // gives way to the redrawn top border.
  EXPECT_TRUE(tt::row(end, 1).starts_with("│ node_addr: a1b2c3d4 "));
  EXPECT_TRUE(tt::row(end, 11).starts_with("┌ Traffic ─"));
  EXPECT_TRUE(tt::row(end, 14).starts_with("│    Rx: 7 pkts (3.0MB) "));
  EXPECT_TRUE(tt::row(end, 19).starts_with("└─"));
  EXPECT_EQ(tt::cell(end, 49, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(end, 49, 1)->symbol, "║");
  EXPECT_EQ(tt::cell(end, 49, 18)->symbol, "█");
  EXPECT_EQ(tt::cell(end, 49, 19)->symbol, "┘");
}

}  // namespace
}  // namespace mirntop::ui::dashboard
