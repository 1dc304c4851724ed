#include "mirntop/ui/peers.hpp"

#include <algorithm>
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
#include "tui/unicode.hpp"

namespace mirntop::ui::peers {
namespace {

using nlohmann::json;
using tui::Color;
using tui::Modifier;
namespace tt = tui::testing;
using tt::pane_lines;
using tt::text_at;
const auto render = view_testing::renderer(tab);

// Daemon order: foxtrot (LQI given as a string), alpha 2.5, bravo (no mmp), charlie 1.0, delta 3 (an
// integer), echo 1.0 (no name; ties with charlie).
const char* const peers_json = R"({"peers": [
  {"display_name": "foxtrot", "npub": "npub1foxtrot", "mmp": {"lqi": "0.5"}},
  {"display_name": "alpha", "npub": "npub1alpha", "node_addr": "0123abcd", "ipv6_addr": "fd00::1",
   "is_parent": true, "is_child": false, "transport_type": "udp", "transport_addr": "10.0.0.2:4000",
   "direction": "outbound", "connectivity": "direct", "link_id": 7, "has_tree_position": true,
   "tree_depth": 2, "has_bloom_filter": true, "filter_sequence": 5,
   "stats": {"packets_sent": 10, "packets_recv": 20, "bytes_sent": 1536, "bytes_recv": 512},
   "mmp": {"mode": "full", "srtt_ms": 12.5, "smoothed_loss": 0.01, "loss_rate": 0.5, "etx": 1.25,
           "lqi": 2.5, "goodput_bps": 25000, "delivery_ratio_forward": 0.99,
           "delivery_ratio_reverse": 0.5}},
  {"display_name": "bravo", "is_child": true, "transport_type": "udp", "direction": "inbound",
   "link_id": 99, "tree_depth": -1},
  {"display_name": "charlie", "is_parent": true, "is_child": true, "transport_type": "",
   "transport_addr": "192.0.2.1:9", "direction": "sideways", "mmp": {"lqi": 1.0}},
  {"display_name": "delta", "is_child": true, "direction": 5, "mmp": {"lqi": 3}},
  {"npub": "npub1echo", "mmp": {"lqi": 1.0}}
]})";

// Link 8 comes first with a different state: a lookup that took the first link instead of matching
// link_id would show "other" for alpha, whose id is 7.
const char* const links_json = R"({"links": [
  {"link_id": 8, "state": "other", "transport_id": 1},
  {"link_id": 7, "state": "connected", "transport_id": 1}
]})";

// Reached through the link: alpha has no transport_id of its own, so link_id 7 leads to the link,
// and that link's transport_id 1 leads here. A break in either step drops this section from the
// detail pane.
const char* const transports_json = R"({"transports": [
  {"transport_id": 1, "type": "udp", "name": "main", "mtu": 1280, "local_addr": "0.0.0.0:2121",
   "state": "running"}
]})";

App fixture() {
  App app(App::Interval(2));
  app.current_tab = Tab::Peers;
  json peers = json::parse(peers_json);
  // Seen two hours ago, so the age text does not depend on how fast the test runs.
  peers["peers"][1]["last_seen_ms"] = helpers::now_unix_ms() - 2 * 3'600'000;
  answers::put(app, Answer::Peers, peers);
  answers::put_text(app, Answer::Links, links_json);
  answers::put_text(app, Answer::Transports, transports_json);
  return app;
}

std::string name_of(mirn::json::Value peer) {
  return std::string(helpers::str_field(peer, "display_name")) + "/" +
         std::string(helpers::str_field(peer, "npub"));
}

TEST(PeersSort, ByLqiWithMissingLastAndTiesInDaemonOrder) {
  App app = fixture();
  const std::span<const mirn::json::Value> sorted = app.store().peers();
  std::vector<std::string> names;
  for (const mirn::json::Value peer : sorted) names.push_back(name_of(peer));
  EXPECT_EQ(names, (std::vector<std::string>{"charlie/-", "-/npub1echo", "alpha/npub1alpha", "delta/-",
                                             "foxtrot/npub1foxtrot", "bravo/-"}));
  // The list points into the stored answer; nothing is copied.
  mirn::json::Value second;
  for (const mirn::json::Value peer : app.stored(Answer::Peers)->member("peers").elements()) {
    if (!second && name_of(peer) == "alpha/npub1alpha") second = peer;
  }
  EXPECT_EQ(helpers::as_str(helpers::member(sorted[2], "npub"))->data(),
            helpers::as_str(helpers::member(second, "npub"))->data());

  app.erase(Answer::Peers);
  EXPECT_TRUE(app.store().peers().empty());
  for (const char* bad : {R"({"peers": {"a": 1}})", "null"}) {
    answers::put_text(app, Answer::Peers, bad);
    EXPECT_TRUE(app.store().peers().empty()) << bad;
  }
}

TEST(PeersTable, RowsInSortedOrderWithCellRules) {
  App app = fixture();
  const tui::Buffer buf = render(app, 200, 20);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Peers (6) ─"));
  // Inner width 198, no selection: every column as wide as its widest value or its header (Name 7 for
  // "charlie", Npub 12, Transport 17, Dir 8 for "sideways", SRTT 4, Loss 5, LQI 5 with the mark of the
  // table's own order, Goodput 9, the packet
  // counters 7, the rates 4 for their headers without a history, the trend 12), one cell apart; nothing is
  // cut and the room left over stays empty.
  const std::vector<std::pair<std::uint16_t, std::string>> header = {
      {1, "Name"},    {9, "Npub"},    {22, "Transport"}, {40, "Dir"}, {49, "SRTT"}, {54, "Loss"},
      {60, "LQI ▲"},  {66, "Goodput"}, {76, "Pkts Tx"},  {84, "Pkts Rx"}, {92, "Tx/s"}, {97, "Rx/s"},
      {102, "Trend"}};
  std::string expected_header;
  std::size_t columns = 0;
  for (const auto& [x, title] : header) {
    expected_header.append(x - 1U - columns, ' ');
    expected_header += title;
    columns = x - 1U + tui::unicode::measured_width(title);
  }
  EXPECT_EQ(text_at(buf, 1, 199, 1), expected_header);
  struct Expected {
    std::uint16_t y;
    const char* name;
    const char* npub;
    const char* transport;
    const char* dir;
    const char* lqi;
    Color fg;
  };
  const Expected rows[] = {
      {2, "charlie", "-", "192.0.2.1:9", "sideways", "1.00", Color::Magenta},  // parent and child
      {3, "-", "npub1echo", "-", "-", "1.00", Color::Reset},
      {4, "alpha", "npub1alpha", "udp/10.0.0.2:4000", "out", "2.50", Color::Magenta},
      {5, "delta", "-", "-", "-", "3.00", Color::Cyan},  // an integer LQI, and a direction that is no string
      {6, "foxtrot", "npub1foxtrot", "-", "-", "-", Color::Reset},
      {7, "bravo", "-", "udp", "in", "-", Color::Cyan},
  };
  for (const Expected& e : rows) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(text_at(buf, 1, 9, e.y), e.name);
    EXPECT_EQ(text_at(buf, 9, 22, e.y), e.npub);
    EXPECT_EQ(text_at(buf, 22, 40, e.y), e.transport);
    // A direction the daemon names otherwise ("sideways") is shown whole: the column widens to it.
    EXPECT_EQ(text_at(buf, 40, 49, e.y), e.dir);
    EXPECT_EQ(text_at(buf, 60, 65, e.y), e.lqi);
    EXPECT_EQ(tt::cell(buf, 1, e.y)->fg, e.fg);
    EXPECT_EQ(tt::cell(buf, 198, e.y)->fg, e.fg);  // the whole row, not only the text
  }
  EXPECT_EQ(text_at(buf, 49, 199, 4), "12.5 0.010 2.50  25.0 KB/s 10      20      -    -");
  EXPECT_EQ(text_at(buf, 49, 199, 7), "-    -     -     -         -       -       -    -");
  // The header row is yellow and bold across, the cells unstyled.
  EXPECT_EQ(tt::cell(buf, 1, 1)->fg, Color::Yellow);
  EXPECT_TRUE(tt::cell(buf, 1, 1)->has(Modifier::Bold));
  EXPECT_FALSE(tt::cell(buf, 1, 2)->has(Modifier::Bold));
  // All 6 rows show in the 17 below the header: no scrollbar, the right border stays.
  EXPECT_EQ(tt::cell(buf, 199, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(buf, 199, 10)->symbol, "│");
  EXPECT_EQ(tt::cell(buf, 199, 19)->symbol, "┘");
  // The state was created without a selection.
  ASSERT_TRUE(app.table_states.contains(Tab::Peers));
  EXPECT_FALSE(app.table_states.at(Tab::Peers).selected());
}

TEST(PeersTable, SelectedRowLookAndTheWindowFollowingIt) {
  App app = fixture();
  app.table_state(Tab::Peers).select(2);
  tui::Buffer buf = render(app, 200, 20);
  // The symbol column shifts header and rows by two.
  EXPECT_EQ(text_at(buf, 1, 10, 1), "  Name");
  EXPECT_EQ(text_at(buf, 1, 10, 4), "▶ alpha");
  for (std::uint16_t x : {1, 2, 3, 100, 198}) {
    const auto cell = tt::cell(buf, x, 4).value();
    EXPECT_EQ(cell.bg, Color::DarkGray) << x;
    EXPECT_TRUE(cell.has(Modifier::Bold)) << x;
    EXPECT_EQ(cell.fg, Color::Magenta) << x;  // the row colour stays under the highlight
  }
  EXPECT_EQ(tt::cell(buf, 3, 3)->bg, Color::Reset);
  EXPECT_EQ(text_at(buf, 1, 10, 3), "  -");

  // Three rows fit in a 6-line table: selecting the last one scrolls, and the offset is kept.
  app.table_state(Tab::Peers).select(5);
  buf = render(app, 120, 6);
  EXPECT_EQ(app.table_states.at(Tab::Peers).offset(), 3U);
  EXPECT_EQ(text_at(buf, 1, 10, 2), "  delta");
  EXPECT_EQ(text_at(buf, 1, 10, 4), "▶ bravo");
  // The thumb is at the bottom of the scrollbar, which leaves the corners to the border.
  EXPECT_EQ(tt::cell(buf, 119, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(buf, 119, 1)->symbol, "║");
  EXPECT_EQ(tt::cell(buf, 119, 4)->symbol, "█");
  EXPECT_EQ(tt::cell(buf, 119, 5)->symbol, "┘");
}

TEST(PeersTable, NoDataAndStaleSelection) {
  App app(App::Interval(2));
  app.detail_scroll = 0;
  tui::Buffer buf = render(app, 100, 10);
  EXPECT_TRUE(tt::row(buf, 0).starts_with("┌ Peers (0) ─"));
  // Too narrow for every column at the widths they are made for (there are no rows to measure): the
  // columns of the lowest priority are left out (the counters, Dir, Npub, Transport, Goodput) and the name
  // gives up room; no header is cut.
  EXPECT_EQ(text_at(buf, 1, 39, 1), "Name           SRTT     Loss    LQI ▲");
  // No scrollbar: the border stays.
  EXPECT_EQ(tt::cell(buf, 39, 0)->symbol, "┐");
  EXPECT_EQ(tt::cell(buf, 39, 3)->symbol, "│");
  EXPECT_TRUE(text_at(buf, 40, 100, 0).starts_with("┌ Peer Detail ─"));
  EXPECT_EQ(pane_lines(buf, 40, 100), std::vector<std::string>{"  No peer selected"});
  EXPECT_EQ(tt::cell(buf, 43, 1)->fg, Color::DarkGray);

  // A selection left past the end of a shrunken list shows as none, and the state keeps it.
  app = fixture();
  app.detail_scroll = 0;
  app.table_state(Tab::Peers).select(9);
  buf = render(app, 100, 12);
  EXPECT_EQ(app.table_states.at(Tab::Peers).selected(), 9U);
  // Drawn without a selection (no marker, no highlight); in 38 cells the names and the transports are
  // cut with "…", the numbers whole.
  EXPECT_EQ(text_at(buf, 1, 39, 2), "char… 192.… -    -     1.00  -");
  for (std::uint16_t y = 2; y < 8; ++y) EXPECT_EQ(tt::cell(buf, 1, y)->bg, Color::Reset) << y;
  EXPECT_EQ(pane_lines(buf, 40, 100), std::vector<std::string>{"  No peer selected"});
}

TEST(PeersDetail, JoinsThePeerWithItsLinkAndTransport) {
  App app = fixture();
  app.detail_scroll = 0;
  app.table_state(Tab::Peers).select(2);
  const tui::Buffer buf = render(app, 200, 60);
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Peer Detail ─"));
  // Sixty lines leave 58 inside the border, so all 45 lines are visible. Byte totals divide by
  // 1024 (1536 gives "1.5KB") while goodput divides by 1000 (25000 gives "25.0 KB/s"). Loss Rate
  // comes from smoothed_loss, here with four decimals where the table uses three.
  EXPECT_EQ(pane_lines(buf, 80, 200), (std::vector<std::string>{
                                          "  Identity",
                                          "    Name: alpha",
                                          "    Node Addr: 0123abcd",
                                          "    Npub: npub1alpha",
                                          "    IPv6 Addr: fd00::1",
                                          "    Tree Role: parent",
                                          "",
                                          "  Connection",
                                          "    Connectivity: direct",
                                          "    Link ID: 7",
                                          "    Direction: outbound",
                                          "    Transport Addr: 10.0.0.2:4000",
                                          "    Transport Type: udp",
                                          "    Link State: connected",
                                          "    Authenticated: -",
                                          "    Last Seen: 2.0h",
                                          "",
                                          "  Transport",
                                          "    Type: udp",
                                          "    Name: main",
                                          "    MTU: 1280",
                                          "    Local Addr: 0.0.0.0:2121",
                                          "    State: running",
                                          "",
                                          "  Tree / Bloom",
                                          "    Tree Position: yes",
                                          "    Tree Depth: 2",
                                          "    Bloom Filter: yes",
                                          "    Filter Seq: 5",
                                          "",
                                          "  Link Stats",
                                          "    Pkts Sent: 10",
                                          "    Pkts Recv: 20",
                                          "    Bytes Sent: 1.5KB",
                                          "    Bytes Recv: 512B",
                                          "",
                                          "  MMP Metrics",
                                          "    Mode: full",
                                          "    SRTT: 12.5ms",
                                          "    Loss Rate: 0.0100",
                                          "    ETX: 1.25",
                                          "    LQI: 2.50",
                                          "    Goodput: 25.0 KB/s",
                                          "    Delivery Fwd: 0.990",
                                          "    Delivery Rev: 0.500",
                                      }));
  // Headings cyan and bold, labels dark gray, values plain.
  EXPECT_EQ(tt::cell(buf, 83, 1)->fg, Color::Cyan);
  EXPECT_TRUE(tt::cell(buf, 83, 1)->has(Modifier::Bold));
  EXPECT_EQ(tt::cell(buf, 85, 2)->fg, Color::DarkGray);
  EXPECT_EQ(tt::cell(buf, 91, 2)->fg, Color::Reset);
  EXPECT_EQ(tt::cell(buf, 91, 2)->symbol, "a");
  EXPECT_FALSE(tt::cell(buf, 91, 2)->has(Modifier::Bold));
}

TEST(PeersDetail, WithoutLinkStatsOrMmp) {
  // bravo: its link id matches no link, no stats, no mmp, a negative tree depth.
  App app = fixture();
  app.detail_scroll = 0;
  app.table_state(Tab::Peers).select(5);
  const tui::Buffer buf = render(app, 200, 40);
  // Gaps show in different ways. Transport Addr, Link State, Tree Depth and the whole Transport
  // and MMP sections disappear, while fields such as Npub and Last Seen stay with a dash. In Link
  // Stats the packet counts turn into dashes but the byte totals into "0B".
  EXPECT_EQ(pane_lines(buf, 80, 200), (std::vector<std::string>{
                                          "  Identity",
                                          "    Name: bravo",
                                          "    Node Addr: -",
                                          "    Npub: -",
                                          "    IPv6 Addr: -",
                                          "    Tree Role: child",
                                          "",
                                          "  Connection",
                                          "    Connectivity: -",
                                          "    Link ID: 99",
                                          "    Direction: inbound",
                                          "    Transport Type: udp",
                                          "    Authenticated: -",
                                          "    Last Seen: -",
                                          "",
                                          "  Tree / Bloom",
                                          "    Tree Position: no",
                                          "    Bloom Filter: no",
                                          "    Filter Seq: -",
                                          "",
                                          "  Link Stats",
                                          "    Pkts Sent: -",
                                          "    Pkts Recv: -",
                                          "    Bytes Sent: 0B",
                                          "    Bytes Recv: 0B",
                                      }));
}

TEST(PeersDetail, FirstSortedPeerWhenNothingIsSelectedAndScrolling) {
  App app = fixture();
  app.detail_scroll = 0;
  tui::Buffer buf = render(app, 200, 40);
  std::vector<std::string> lines = pane_lines(buf, 80, 200);
  ASSERT_GE(lines.size(), 20U);
  EXPECT_EQ(lines[1], "    Name: charlie");
  EXPECT_EQ(lines[5], "    Tree Role: parent");  // parent wins over child
  EXPECT_EQ(lines[10], "    Direction: sideways");
  EXPECT_EQ(lines[11], "    Transport Addr: 192.0.2.1:9");
  EXPECT_EQ(lines[12], "    Transport Type:");  // an empty string is still a string
  // Its mmp has only an LQI: SRTT reads as a dash with the unit.
  const auto srtt = std::find(lines.begin(), lines.end(), "    SRTT: -ms");
  EXPECT_NE(srtt, lines.end());
  EXPECT_EQ(lines.back(), "    Delivery Rev: -");

  // Its 36 lines in a pane of 18 rows: it scrolls by up to 18.
  ASSERT_EQ(lines.size(), 36U);
  app.detail_scroll = 7;
  buf = render(app, 200, 20);
  EXPECT_EQ(pane_lines(buf, 80, 200).front(), "  Connection");
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(7));
  // Scrolled past the end: held where the last line is on the pane's bottom row, inside its block.
  app.detail_scroll = 500;
  buf = render(app, 200, 20);
  const std::vector<std::string> end = pane_lines(buf, 80, 200);
  EXPECT_EQ(app.detail_scroll, std::optional<std::uint16_t>(18));
  ASSERT_EQ(end.size(), 18U);
  EXPECT_EQ(end.front(), lines[18]);
  EXPECT_EQ(end.back(), "    Delivery Rev: -");
  EXPECT_EQ(tt::cell(buf, 85, 18)->symbol, "D");  // on the bottom row inside the border
  EXPECT_TRUE(text_at(buf, 80, 200, 0).starts_with("┌ Peer Detail ─"));
}

TEST(PeersDetail, MissingLinksAndTransportsOnlyDropTheirLines) {
  App app = fixture();
  app.erase(Answer::Transports);
  app.detail_scroll = 0;
  app.table_state(Tab::Peers).select(2);
  tui::Buffer buf = render(app, 200, 60);
  std::vector<std::string> lines = pane_lines(buf, 80, 200);
  EXPECT_EQ(lines[13], "    Link State: connected");
  EXPECT_EQ(lines[17], "  Tree / Bloom");

  answers::put_text(app, Answer::Links, R"({"links": "none"})");
  buf = render(app, 200, 60);
  lines = pane_lines(buf, 80, 200);
  EXPECT_EQ(lines[13], "    Authenticated: -");
}

TEST(PeersView, DaemonTextCannotReachTheTerminalAsControlCharacters) {
  App app(App::Interval(2));
  answers::put_text(app, Answer::Peers,
                    R"({"peers": [{"display_name": "ev\u001b[2Jil\r\n", "npub": "x\u0007y"}]})");
  app.detail_scroll = 0;
  const tui::Buffer buf = render(app, 200, 30);
  for (const tui::Cell& cell : buf.content()) {
    for (const char c : cell.symbol) EXPECT_GE(static_cast<unsigned char>(c), 0x20) << tt::text(buf);
  }
  EXPECT_NE(tt::find(buf, "[2Jil"), std::nullopt);
}

TEST(PeersView, SmallAreasDrawWithoutFailing) {
  for (const auto& [w, h] :
       {std::pair<std::uint16_t, std::uint16_t>{0, 0}, {1, 1}, {2, 3}, {10, 2}, {30, 5}}) {
    App app = fixture();
    app.table_state(Tab::Peers).select(3);
    app.detail_scroll = 4;
    const tui::Buffer buf = render(app, w, h);
    EXPECT_EQ(buf.area().width, w);
  }
  App app = fixture();
  app.table_state(Tab::Peers).select(1);
  const tui::Buffer buf = render(app, 30, 5);
  // Rows are hidden: the bar runs under the corner, which stays.
  EXPECT_EQ(tt::row(buf, 0), "┌ Peers (6) ─────────────────┐");
  EXPECT_EQ(tt::cell(buf, 29, 1)->symbol, "█");
  // 26 cells beside the marker: the columns of the lowest priority are left out, texts before numbers
  // (Npub, Transport and Goodput among them); the name and the numbers that stay are whole.
  EXPECT_EQ(text_at(buf, 1, 29, 1), "  Name    SRTT Loss LQI ▲");
  EXPECT_EQ(text_at(buf, 1, 29, 3), "▶ -       -    -    1.00");
}

}  // namespace
}  // namespace mirntop::ui::peers
