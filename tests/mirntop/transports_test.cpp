/*
 * Checks the transports tab by drawing it into an in-memory buffer and reading back text, colours
 * and modifiers. Most tests start from one set of answers, in which links point at transports by
 * `transport_id` and peers point at links by `link_id`; odd entries exercise the fallbacks.
 * Drawing also writes to the `App`: the row count, the selected row and the corrected scroll
 * offset are read from there after a render, so a test sets expansion, selection and scroll first
 * and renders next. Labels, the peer column and a transport's detail lines are also tested
 * directly, without drawing the table.
 */
#include "mirntop/ui/transports.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "mirntop/answers.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/view_testing.hpp"
#include "tui/testing.hpp"

namespace mirntop::ui::transports {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
using tt::pane_lines;
using tt::text_at;
// Takes the app, a width and a height and returns the drawn buffer. Some calls drop the buffer,
// because what the drawing recorded in the app is all they need.
const auto render = view_testing::renderer(tab);

// Each entry reaches another case. The first has both a name and an address, so the name must win;
// the third has both but empty, which counts as missing. The last has no `transport_id` and is
// treated as id 0, which lets a link with `transport_id` 0 hang under it. Changing an entry moves
// the expected rows, the column widths and the indices the detail tests take from this array.
const char* const transports_json = R"({"transports": [
  {"transport_id": 1, "type": "udp", "name": "main", "state": "running", "mtu": 1280,
   "local_addr": "0.0.0.0:2121",
   "stats": {"packets_sent": 100, "packets_recv": 200, "bytes_sent": 2048, "bytes_recv": 1024,
             "send_errors": 1, "recv_errors": 2, "mtu_exceeded": 3, "kernel_drops": 4}},
  {"transport_id": 2, "type": "udp", "local_addr": "0.0.0.0:2121"},
  {"transport_id": 3, "type": "udp", "name": "", "local_addr": ""},
  {"transport_id": 4, "type": "tor", "tor_monitoring": {"bootstrap": 100}},
  {"transport_id": 5, "type": "tor", "tor_mode": "control_port",
   "onion_address": "abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx",
   "stats": {"packets_sent": 1, "packets_recv": 2, "mtu_exceeded": 0, "socks5_errors": 5,
             "control_errors": 6, "connections_established": 7, "connections_accepted": 8,
             "connections_rejected": 9, "connect_timeouts": 10, "connect_refused": 11},
   "tor_monitoring": {"bootstrap": 85, "circuit_established": true, "version": "0.4.8.9",
                      "network_liveness": "up", "dormant": false, "traffic_read": 2048,
                      "traffic_written": 10}},
  {"transport_id": 6, "type": "ethernet", "name": "eth0", "state": "up",
   "stats": {"frames_sent": 11, "frames_recv": 12, "bytes_sent": 1536, "beacons_sent": 13,
             "beacons_recv": 14, "frames_too_short": 15, "frames_too_long": 16}},
  {"transport_id": 7, "type": "tcp", "name": "tcp0", "stats": {"packets_sent": "x", "frames_sent": 5,
   "frames_recv": 6, "connections_established": 1}},
  {"type": "quic"}
]})";

// Links 7 and 8 belong to transport 1 and link 9 to the transport without an id. Link 10 carries
// its `transport_id` as a string, which matches no transport, so three of the four links can be
// listed. Link 9's lower-case direction is kept as written instead of becoming "Out".
const char* const links_json = R"({"links": [
  {"link_id": 7, "transport_id": 1, "direction": "Outbound", "state": "connected",
   "remote_addr": "10.0.0.2:4000"},
  {"link_id": 8, "transport_id": 1, "direction": "Inbound", "state": "handshake",
   "remote_addr": "0123456789abcdef0123"},
  {"link_id": 9, "transport_id": 0, "direction": "outbound"},
  {"link_id": 10, "transport_id": "1", "direction": "Outbound"}
]})";

// Two peers share link 7, and the first must win. Link 9 has a peer without a name and link 8 has
// no peer, so that a dash (peer without a name) can be told from a blank cell (no peer).
const char* const peers_json = R"({"peers": [
  {"link_id": 7, "display_name": "alpha", "connectivity": "direct",
   "stats": {"packets_sent": 10, "packets_recv": 20, "bytes_sent": 3145728},
   "mmp": {"srtt_ms": 12.5, "loss_rate": 0.1, "smoothed_etx": 2, "lqi": 1.5}},
  {"link_id": 7, "display_name": "shadowed"},
  {"link_id": 9}
]})";

// `detail_scroll` is left unset here, which gives the table the full width. Tests that want the
// detail pane beside it set an offset, even if it is 0.
App fixture() {
  App app(App::Interval(2));
  app.current_tab = Tab::Transports;
  // Taken from the clock at run time because the pane shows ages: 2 * 3'600'000 ms is 7'200'000
  // ms, shown as "2.0h". Only the first link and the first peer get a time, so link 8 shows
  // "Created: -".
  const std::uint64_t two_hours_ago = helpers::now_unix_ms() - 2 * 3'600'000;
  json links = json::parse(links_json);
  json peers = json::parse(peers_json);
  links["links"][0]["created_at_ms"] = two_hours_ago;
  peers["peers"][0]["last_seen_ms"] = two_hours_ago;
  answers::put_text(app, Answer::Transports, transports_json);
  answers::put(app, Answer::Links, links);
  answers::put(app, Answer::Peers, peers);
  return app;
}

// Where the columns start inside the table. The first column is as wide as its longest label (the
// whole onion address, 76 cells); the state, the peer and the counters as wide as what they show; the
// rates, without a history, as their headers.
using Starts = std::vector<std::size_t>;
// Each start is the one before plus that column's width plus a gap of one cell: 76 + 1 = 77, 77 +
// 7 + 1 = 85, 85 + 4 + 1 = 90, then 94 and 98 after three digits each, and 98 + 4 + 1 = 103 after
// "Tx/s".
const Starts collapsed_starts{0, 77, 85, 90, 94, 98, 103};  // "running", "Peer", three digits each
// With link rows shown, "connected" widens the state to 9 cells (77 + 9 + 1 = 87) and "alpha" the
// peer to 5 (87 + 5 + 1 = 93); the later columns keep their widths and move along.
const Starts expanded_starts{0, 77, 87, 93, 97, 101, 106};  // "connected", "alpha"

// A table line: each cell at its column's start.
std::string line(const Starts& xs, const std::vector<std::string>& cells) {
  // Needs a start for each cell, and no cell may run past the start of the next one: the padding
  // is an unsigned difference and would wrap round to a huge count.
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    // Column 0 text may hold multi-byte marks: pad by cells, not bytes.
    std::size_t width = 0;
    // Counts the bytes that do not continue a UTF-8 character, taking each character as one cell.
    // "▶ udp main" is 12 bytes but 10 cells, so 67 blanks bring the next cell to 77; counting
    // bytes would put it two cells too far left.
    for (const unsigned char c : out) width += (c & 0xC0) != 0x80 ? 1 : 0;
    out.append(xs[i] - width, ' ');
    out += cells[i];
  }
  // Trailing blanks go because `text_at` returns its text without them. For a line of blanks only,
  // the search gives `npos`, adding 1 wraps to 0, and the result is empty.
  return out.substr(0, out.find_last_not_of(' ') + 1);
}

// No transport is expanded, so each takes one row and the title has no count of links. At a height
// of 14, the two borders, the header and eight rows fit with room to spare.
TEST(TransportsTable, CollapsedTransportsWithMarkersLabelsAndCounters) {
  App app = fixture();
  const tui::Buffer buf = render(app, 120, 14);
  EXPECT_EQ(app.transport_row_count(), 8U);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Transports (8) ─"));
  EXPECT_EQ(text_at(buf, 1, 119, 1),
            line(collapsed_starts, {"Transport / Link", "State", "Peer", "Tx", "Rx", "Tx/s", "Rx/s"}));
  EXPECT_EQ(tt::cell(buf, 1, 1)->fg, Color::Yellow);
  EXPECT_TRUE(tt::cell(buf, 1, 1)->has(Modifier::Bold));
  const auto l = [](const std::vector<std::string>& cells) { return line(collapsed_starts, cells); };
  // The arrow stands only before transports that have links, here ids 1 and 0; the others get two
  // blanks so that the labels line up. A counter falls back to the frame counter only when the
  // packet member is absent: for tcp0 the received count becomes 6, while the sent one stays a
  // dash although `frames_sent` is 5.
  const std::vector<std::string> rows{
      l({"▶ udp main", "running", "", "100", "200", "-", "-"}),
      l({"  udp 0.0.0.0:2121", "-", "", "-", "-", "-", "-"}),
      l({"  udp #3", "-", "", "-", "-", "-", "-"}),
      l({"  tor(socks5)", "-", "", "-", "-", "-", "-"}),
      l({"  tor(control_port) abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx", "-", "", "1", "2", "-",
         "-"}),
      l({"  ethernet eth0", "up", "", "11", "12", "-", "-"}),  // frame counters stand in for packets
      l({"  tcp tcp0", "-", "", "-", "6", "-", "-"}),          // packets_sent is there, but no integer
      l({"▶ quic #0", "-", "", "-", "-", "-", "-"}),
  };
  for (std::uint16_t i = 0; i < rows.size(); ++i) {
    const auto y = static_cast<std::uint16_t>(2 + i);
    EXPECT_EQ(text_at(buf, 1, 119, y), rows[i]);
    EXPECT_EQ(tt::cell(buf, 1, y)->fg, Color::White) << i;
    // Column 118 is the last one inside the border: the row's colour must reach across the whole
    // row, not just its text.
    EXPECT_EQ(tt::cell(buf, 118, y)->fg, Color::White) << i;
  }
  // Every row shows: no scrollbar over the border.
  EXPECT_EQ(tt::cell(buf, 119, 0)->symbol, "┐");

  // Where the rows do not all show, the bar takes the right border between its corners.
  const tui::Buffer short_table = render(app, 120, 8);
  // A height of 8 leaves five lines for the eight rows after the borders and the header.
  EXPECT_EQ(tt::cell(short_table, 119, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(short_table, 119, 1)->symbol, "█");

  // Narrower, the long onion label gives way and is cut with a mark; the state and counters stay whole.
  const tui::Buffer narrow = render(app, 60, 14);
  const std::string onion = text_at(narrow, 1, 59, 6);
  // The rates give way first: only the sent rate is left.
  EXPECT_TRUE(onion.starts_with("  tor(control_port) abcdefghijk")) << onion;
  // The cut mark, the gap between columns and the dash of the missing state: the label is
  // shortened right up to the next column.
  EXPECT_NE(onion.find("… -"), std::string::npos) << onion;
  EXPECT_TRUE(onion.ends_with(" 1   2   -")) << onion;
  // Six blanks follow "running": a gap, the four cells of the empty Peer column and another gap.
  // The column therefore stays even when the second rate has been dropped.
  EXPECT_TRUE(text_at(narrow, 1, 59, 2).ends_with("running      100 200 -"));
}

TEST(TransportsTable, ExpandedTransportsListTheirLinks) {
  App app = fixture();
  // The set holds transport ids, not row numbers, and its order does not matter: rows follow the
  // order of the answer.
  app.expanded_transports = {1, 0, 2, 42};  // 2 has no links, 42 does not exist
  const tui::Buffer buf = render(app, 120, 16);
  // Eight transports, two links under id 1 and one under id 0; the other two ids add no row.
  EXPECT_EQ(app.transport_row_count(), 11U);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Transports (8) Links (3) ─"));
  const auto l = [](const std::vector<std::string>& cells) { return line(expanded_starts, cells); };
  const std::vector<std::pair<std::uint16_t, std::string>> expected{
      {2, l({"▼ udp main", "running", "", "100", "200", "-", "-"})},
      {3, l({"  ├─ Out 10.0.0.2:4000", "connected", "alpha", "", "", "-", "-"})},
      {4, l({"  └─ In 0123456789abcdef0123", "handshake", "", "", "", "-", "-"})},  // no peer for link 8
      {5, l({"  udp 0.0.0.0:2121", "-", "", "-", "-", "-", "-"})},
      {11, l({"▼ quic #0", "-", "", "-", "-", "-", "-"})},
      {12, l({"  └─ outbound -", "-", "-", "", "", "-", "-"})},  // a peer without a name
  };
  for (const auto& [y, text] : expected) EXPECT_EQ(text_at(buf, 1, 119, y), text) << y;
  // Outbound links are cyan, everything else green, over the first cell only; link rows have no row style.
  EXPECT_EQ(tt::cell(buf, 3, 3)->fg, Color::Cyan);
  // The first column covers buffer columns 1 to 76, as the border takes column 0. Column 77 is the
  // gap, where the link's colour must already have ended.
  EXPECT_EQ(tt::cell(buf, 76, 3)->fg, Color::Cyan);
  EXPECT_EQ(tt::cell(buf, 77, 3)->fg, Color::Reset);
  EXPECT_EQ(tt::cell(buf, 3, 4)->fg, Color::Green);
  EXPECT_EQ(tt::cell(buf, 3, 12)->fg, Color::Green);
}

// Checks how a row index turns into a selection: a transport row yields its transport id, a link
// row yields `LinkRow`, and an index past the end yields the empty state.
TEST(TransportsTable, SelectionIsRecordedForTheKeys) {
  App app = fixture();
  app.expanded_transports = {1};
  // Only the drawing's effect on the app matters here: it records the selection and creates the
  // table state that the next checks use.
  render(app, 120, 16);
  // No table state yet: row 0 counts.
  EXPECT_EQ(app.transport_selection(), TransportSelection(TransportRow{1}));
  ASSERT_TRUE(app.table_states.contains(Tab::Transports));

  // With id 1 expanded there are ten rows: the transport at 0, its links at 1 and 2, the next
  // transport (id 2) at 3 and the last one (id 0) at 9. Index 10 is the first past the end.
  const std::pair<std::size_t, TransportSelection> cases[] = {
      {1, LinkRow{}}, {2, LinkRow{}}, {3, TransportRow{2}}, {9, TransportRow{0}}, {10, std::monostate{}}};
  for (const auto& [index, selection] : cases) {
    app.table_state(Tab::Transports).select(index);
    // The selection is recorded while drawing, so each new index needs a render before it can be
    // read.
    const tui::Buffer buf = render(app, 120, 16);
    EXPECT_EQ(app.transport_selection(), selection) << index;
    if (index == 1) {
      // The selection mark takes two cells in front of the label, so the branch starts two cells
      // further right than in a table with nothing selected.
      EXPECT_EQ(text_at(buf, 1, 30, 3), "▸   ├─ Out 10.0.0.2:4000");
      EXPECT_EQ(tt::cell(buf, 1, 3)->bg, Color::DarkGray);
      EXPECT_EQ(tt::cell(buf, 118, 3)->bg, Color::DarkGray);
      EXPECT_TRUE(tt::cell(buf, 100, 3)->has(Modifier::Bold));
    }
  }
}

TEST(TransportsTable, NoData) {
  App app(App::Interval(2));
  // Opens the detail pane. Of 100 columns the table gets 40 and the pane 60, so the table's corner
  // is at column 39 and the pane starts at 40.
  app.detail_scroll = 0;
  const tui::Buffer buf = render(app, 100, 8);
  EXPECT_EQ(app.transport_row_count(), 0U);
  EXPECT_EQ(app.transport_selection(), TransportSelection(std::monostate{}));
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Transports (0) ─"));
  EXPECT_EQ(tt::cell(buf, 39, 0)->symbol, "┐");
  EXPECT_TRUE(text_at(buf, 40, 100, 0).starts_with("┌ Detail ─"));
  EXPECT_EQ(pane_lines(buf, 40, 100), std::vector<std::string>{"  No item selected"});
  // Column 40 is the pane's border and the text is indented by two, so 43 is its first letter.
  EXPECT_EQ(tt::cell(buf, 43, 1)->fg, Color::DarkGray);
}

// The order of choice: a name wins, even over the Tor mode. Without one, a Tor transport shows its
// mode, "socks5" if none is given, and its onion address if that is a string, but never its
// `local_addr`. Other types show the local address, then the id, where a missing or negative id
// reads as 0. An answer that is no object still gets a label.
TEST(Transports, Labels) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"type": "udp", "name": "main", "local_addr": "1.2.3.4:5"})", "udp main"},
      {R"({"type": "udp", "local_addr": "0.0.0.0:2121"})", "udp 0.0.0.0:2121"},
      {R"({"type": "udp", "transport_id": 3})", "udp #3"},
      {R"({"type": "udp", "transport_id": -3, "name": 5})", "udp #0"},
      {R"({"transport_id": 9})", "- #9"},
      {R"({"type": "tor"})", "tor(socks5)"},
      {R"({"type": "tor", "name": "hidden"})", "tor hidden"},
      // The onion address whole: the table cuts what does not fit.
      {R"({"type": "tor", "tor_mode": "embedded", "onion_address": "short"})", "tor(embedded) short"},
      {R"({"type": "tor", "onion_address": "abcdefghijklmnopqrstuvwxyz"})",
       "tor(socks5) abcdefghijklmnopqrstuvwxyz"},
      {R"({"type": "tor", "onion_address": 12, "local_addr": "x"})", "tor(socks5)"},
      // Characters beyond ASCII kept as they are.
      {R"({"type": "tor", "onion_address": "abcdefghijklmno\u00e9xyz"})",
       "tor(socks5) abcdefghijklmno\u00e9xyz"},
      {"[1, 2]", "- #0"},
  };
  for (const auto& [transport, label] : cases)
    EXPECT_EQ(transport_label(answers::parse(transport)), label) << transport;
}

TEST(Transports, PeerColumnNamesThePeerOnTheLinkById) {
  App app = fixture();
  // Builds a link row by hand and asks the Peer column for its text, so the lookup is tested
  // without drawing or expanding anything. The store is taken from the app on each call, so a
  // later change to the answers is seen.
  const auto peer_of = [&](const char* link) {
    const answers::Parsed item = answers::parse(link);
    const ui::RowRef row{.item = item, .display = {.kind = DisplayRow::Kind::Link}, .store = &app.store()};
    return ui::cell_text(table.columns[2], row);
  };
  EXPECT_EQ(peer_of(R"({"link_id": 7})"), "alpha");  // the first match
  EXPECT_EQ(peer_of(R"({"link_id": 8})"), "");
  // Ids match only as integers: neither the string "7" nor the number 7.0 finds the peer on link
  // 7.
  EXPECT_EQ(peer_of(R"({"link_id": "7"})"), "");
  EXPECT_EQ(peer_of(R"({"link_id": 7.0})"), "");
  // Without any answer about peers the cell is blank, the same as for a link that no peer uses.
  app.erase(Answer::Peers);
  EXPECT_EQ(peer_of(R"({"link_id": 7})"), "");
}

// The detail pane of a transport, drawn in a pane 90 cells wide.
std::vector<std::string> transport_detail(const char* transport_text, std::uint16_t scroll = 0,
                                          std::uint16_t height = 40) {
  // Uses a new app without answers or history, so the lines depend on the given JSON alone. The
  // default height leaves 38 lines inside the border, enough for the longest pane here, the Tor
  // one with 36.
  tui::Buffer buf = tt::blank(90, height);
  const App app(App::Interval(2));
  const answers::Parsed transport = answers::parse(transport_text);
  ui::Detail d = tab.detail(app, ui::RowRef{.item = transport, .store = &app.store(), .app = &app});
  ui::Facts::Scrolled facts;
  ui::draw_pane(buf, buf.area(), d.title, d.lines, scroll, facts);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Transport Detail ─"));
  return pane_lines(buf, 0, 90);
}

TEST(TransportDetail, UdpSections) {
  App app = fixture();
  const std::string udp = json::parse(transports_json)["transports"][0].dump();
  EXPECT_EQ(transport_detail(udp.c_str()), (std::vector<std::string>{
                                               "  Transport Info",
                                               "    Transport ID: 1",
                                               "    Type: udp",
                                               "    State: running",
                                               "    MTU: 1280",
                                               "    Name: main",
                                               "    Local Addr: 0.0.0.0:2121",
                                               "",
                                               "  Traffic",
                                               "    Pkts Sent: 100",
                                               "    Pkts Recv: 200",
                                               "    Bytes Sent: 2.0KB",
                                               "    Bytes Recv: 1.0KB",
                                               "",
                                               "  Errors",
                                               "    Send Errors: 1",
                                               "    Recv Errors: 2",
                                               "    MTU Exceeded: 3",
                                               "    Kernel Drops: 4",
                                           }));
  // Scrolled in a pane of 10 lines: from the ninth line on, and never past the last line.
  const std::vector<std::string> scrolled = transport_detail(udp.c_str(), 8, 12);
  // Offset 8 skips the seven lines of the first section and the blank line after it.
  EXPECT_EQ(scrolled.front(), "  Traffic");
  EXPECT_EQ(scrolled.size(), 10U);
  // The pane has 19 lines and shows 10, so the offset of 100 is cut to 19 - 10 = 9, which puts the
  // tenth line on top.
  const std::vector<std::string> end = transport_detail(udp.c_str(), 100, 12);
  EXPECT_EQ(end.front(), "    Pkts Sent: 100");
  EXPECT_EQ(end.back(), "    Kernel Drops: 4");
  // A pane that holds every line does not scroll.
  EXPECT_EQ(transport_detail(udp.c_str(), 8).front(), "  Transport Info");
}

TEST(TransportDetail, TorWithDaemonSection) {
  App app = fixture();
  const std::string tor = json::parse(transports_json)["transports"][4].dump();
  // Missing counters differ by kind: counts of packets and errors show a dash, while amounts of
  // bytes show "0B". A count that is present and zero, such as `mtu_exceeded`, shows as 0.
  EXPECT_EQ(transport_detail(tor.c_str()),
            (std::vector<std::string>{
                "  Transport Info",
                "    Transport ID: 5",
                "    Type: tor",
                "    State: -",
                "    MTU: -",
                "    Tor Mode: control_port",
                "    Onion Address: abcdefghijklmnopqrstuvwxyz234567abcdefghijklmnopqrstuvwx",
                "",
                "  Traffic",
                "    Pkts Sent: 1",
                "    Pkts Recv: 2",
                "    Bytes Sent: 0B",
                "    Bytes Recv: 0B",
                "",
                "  Errors",
                "    Send Errors: -",
                "    Recv Errors: -",
                "    MTU Exceeded: 0",
                "    SOCKS5 Errors: 5",
                "    Control Errors: 6",
                "",
                "  Connections",
                "    Established: 7",
                "    Accepted: 8",
                "    Rejected: 9",
                "    Timeouts: 10",
                "    Refused: 11",
                "",
                "  Tor Daemon",
                "    Bootstrap: 85%",
                "    Circuit: established",
                "    Version: 0.4.8.9",
                "    Network: up",
                "    Dormant: no",
                "    Tor Read: 2.0KB",
                "    Tor Written: 10B",
            }));
  // Without stats neither the counters nor the Tor Daemon section show.
  EXPECT_EQ(transport_detail(R"({"transport_id": 4, "type": "tor", "tor_monitoring": {"bootstrap": 100}})"),
            (std::vector<std::string>{"  Transport Info", "    Transport ID: 4", "    Type: tor",
                                      "    State: -", "    MTU: -"}));
  // A Tor Daemon member that is no object still shows the section, with its fallbacks.
  const std::vector<std::string> odd =
      transport_detail(R"({"type": "udp", "stats": {}, "tor_monitoring": 1})");
  // The blank line, the heading and the seven lines of the section. It appears for a udp transport
  // too: the `tor_monitoring` member brings it in, not the type.
  const std::vector<std::string> tail(odd.end() - 9, odd.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"", "  Tor Daemon", "    Bootstrap: -%", "    Circuit: none",
                                            "    Version: -", "    Network: -", "    Dormant: -",
                                            "    Tor Read: 0B", "    Tor Written: 0B"}));
}

TEST(TransportDetail, EthernetTcpAndOtherTypes) {
  App app = fixture();
  const std::string ethernet = json::parse(transports_json)["transports"][5].dump();
  const std::vector<std::string> eth = transport_detail(ethernet.c_str());
  // Skips the heading and the id, type, state, MTU and name lines, so the comparison starts at the
  // blank line before the traffic.
  const std::vector<std::string> eth_tail(eth.begin() + 6, eth.end());
  EXPECT_EQ(eth_tail, (std::vector<std::string>{"", "  Traffic", "    Frames Sent: 11", "    Frames Recv: 12",
                                                "    Bytes Sent: 1.5KB", "    Bytes Recv: 0B", "", "  Errors",
                                                "    Send Errors: -", "    Recv Errors: -", "", "  Beacons",
                                                "    Beacons Sent: 13", "    Beacons Recv: 14", "",
                                                "  Frame Errors", "    Too Short: 15", "    Too Long: 16"}));

  const std::string tcp = json::parse(transports_json)["transports"][6].dump();
  const std::vector<std::string> tcp_lines = transport_detail(tcp.c_str());
  const std::vector<std::string> tcp_tail(tcp_lines.begin() + 6, tcp_lines.end());
  // Here `frames_recv` does not stand in for the missing packet count as it does in the table: the
  // pane shows a dash where the row shows 6.
  EXPECT_EQ(tcp_tail, (std::vector<std::string>{
                          "", "  Traffic", "    Pkts Sent: -", "    Pkts Recv: -", "    Bytes Sent: 0B",
                          "    Bytes Recv: 0B", "", "  Errors", "    Send Errors: -", "    Recv Errors: -",
                          "    MTU Exceeded: -", "", "  Connections", "    Established: 1", "    Accepted: -",
                          "    Rejected: -", "    Timeouts: -", "    Refused: -"}));

  // Types are matched exactly; others get the common lines only.
  const std::vector<std::string> other = transport_detail(R"({"type": "UDP", "stats": {"send_errors": 2}})");
  // For udp, the MTU and kernel drop lines would follow this one.
  EXPECT_EQ(other.back(), "    Recv Errors: -");
  EXPECT_EQ(other[other.size() - 2], "    Send Errors: 2");
}

// Follows one pane through link rows, a transport row and an index past the end. A link's pane
// joins three answers: the link itself, its transport by id and the first peer on that link.
TEST(TransportsView, DetailPaneFollowsTheSelectedRow) {
  App app = fixture();
  app.expanded_transports = {1};
  app.detail_scroll = 0;
  // Row 1 is the first link only because transport 1 is expanded; collapsed, it would be the
  // second transport.
  app.table_state(Tab::Transports).select(1);
  tui::Buffer buf = render(app, 200, 50);
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Link Detail ─"));
  EXPECT_EQ(pane_lines(buf, 80, 200), (std::vector<std::string>{
                                          "  Link Info",
                                          "    Link ID: 7",
                                          "    Direction: Outbound",
                                          "    State: connected",
                                          "    Remote Addr: 10.0.0.2:4000",
                                          "    Created: 2.0h",
                                          "",
                                          "  Transport",
                                          "    Transport ID: 1",
                                          "    Type: udp",
                                          "    Name: main",
                                          "    MTU: 1280",
                                          "    Local Addr: 0.0.0.0:2121",
                                          "    State: running",
                                          "",
                                          "  Peer",
                                          "    Name: alpha",
                                          "    Connectivity: direct",
                                          "    Last Seen: 2.0h",
                                          "",
                                          "  Peer Stats",
                                          "    Pkts Sent: 10",
                                          "    Pkts Recv: 20",
                                          "    Bytes Sent: 3.0MB",
                                          "    Bytes Recv: 0B",
                                          "",
                                          "  MMP Metrics",
                                          "    SRTT: 12.5ms",
                                          "    Loss Rate: 0.1000",
                                          "    ETX: 2.00",
                                          "    LQI: 1.50",
                                      }));
  EXPECT_EQ(tt::cell(buf, 83, 1)->fg, Color::Cyan);

  // The second link has no peer, so no Peer section; scrolled by one line in a pane one line too short.
  app.table_state(Tab::Transports).select(2);
  // This link's pane has 14 lines and a height of 15 shows 13 of them, so 1 is the largest offset
  // that still fills the pane.
  app.detail_scroll = 1;
  buf = render(app, 200, 15);
  EXPECT_EQ(
      pane_lines(buf, 80, 200),
      (std::vector<std::string>{"    Link ID: 8", "    Direction: Inbound", "    State: handshake",
                                "    Remote Addr: 0123456789abcdef0123", "    Created: -", "", "  Transport",
                                "    Transport ID: 1", "    Type: udp", "    Name: main", "    MTU: 1280",
                                "    Local Addr: 0.0.0.0:2121", "    State: running"}));
  EXPECT_EQ(app.detail_scroll, 1);
  // Scrolled further, it stops at the last line; in a pane that holds every line it does not scroll.
  app.detail_scroll = 5;
  buf = render(app, 200, 15);
  EXPECT_EQ(pane_lines(buf, 80, 200).front(), "    Link ID: 8");
  // Drawing writes the corrected offset back into the app: 5 becomes 1 here, and 0 below, where
  // the pane has room for all lines.
  EXPECT_EQ(app.detail_scroll, 1);
  app.detail_scroll = 5;
  buf = render(app, 200, 50);
  EXPECT_EQ(pane_lines(buf, 80, 200).front(), "  Link Info");
  EXPECT_EQ(app.detail_scroll, 0);

  app.table_state(Tab::Transports).select(0);
  app.detail_scroll = 0;
  buf = render(app, 200, 50);
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Transport Detail ─"));
  EXPECT_EQ(pane_lines(buf, 80, 200)[1], "    Transport ID: 1");

  // The table has ten rows, so nothing is selected; the pane stays open and says so.
  app.table_state(Tab::Transports).select(40);
  buf = render(app, 200, 50);
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Detail ─"));
  EXPECT_EQ(pane_lines(buf, 80, 200), std::vector<std::string>{"  No item selected"});
}

// Areas too small to show any useful part of the table, down to none at all, must still draw. The
// row count and the selection are recorded all the same, since they depend on the answers and the
// expanded ids and not on what fits.
TEST(TransportsView, SmallAreas) {
  for (const auto& [w, h] : {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {1, 1}, {4, 2}, {30, 4}}) {
    App app = fixture();
    app.expanded_transports = {1, 0};
    app.table_state(Tab::Transports).select(2);
    app.detail_scroll = 3;
    EXPECT_EQ(render(app, w, h).area().width, w);
    EXPECT_EQ(app.transport_row_count(), 11U);
    EXPECT_EQ(app.transport_selection(), TransportSelection(LinkRow{}));
  }
}

}  // namespace
}  // namespace mirntop::ui::transports
