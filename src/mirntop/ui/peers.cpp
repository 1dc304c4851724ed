/*
 * Shows the peers as a table and, while the app holds a detail scroll offset, the selected peer in
 * a pane beside it. draw fetches the shown peers once and passes the same list to both, so the
 * selected index means the same row in each. The pane joins three stored values: the peer, its
 * link and that link's transport. detail_line_count runs the same line builder as the pane, so its
 * count agrees with what is drawn.
 */
#include "mirntop/ui/peers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirntop/ui/columns.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::peers {
namespace {

namespace h = helpers;
using h::text_or_dash;
using model::Value;
using tui::Color;
using tui::Constraint;
using tui::Style;

// Type "udp" with address X gives "udp/X". If one of them is missing or empty the other stands
// alone, and with neither the cell is "-".
std::string transport_text(Value peer) {
  const std::string_view type = h::as_str(h::member(peer, "transport_type")).value_or("");
  const std::string_view addr = h::as_str(h::member(peer, "transport_addr")).value_or("");
  if (!type.empty() && !addr.empty()) return fmt::format("{}/{}", type, addr);
  if (!type.empty()) return std::string(type);
  if (!addr.empty()) return std::string(addr);
  return "-";
}

// Shortened for a column four cells wide. A word not known here is passed on unchanged.
std::string dir_text(Value peer) {
  const auto dir = h::as_str(h::member(peer, "direction"));
  if (!dir) return "-";
  if (*dir == "outbound") return "out";
  if (*dir == "inbound") return "in";
  return std::string(*dir);
}

// A missing flag counts as false.
bool is_true(Value v, std::string_view key) {
  return h::as_bool(h::member(v, key)).value_or(false);
}

// The ten cells follow the order of the columns and header in draw_table. A cell added or moved
// here must be changed there too, along with the header indices in its marked list.
tui::Row peer_row(Value peer) {
  tui::Row row(std::vector<tui::TableCell>{
      text_or_dash(peer, "display_name"),
      text_or_dash(peer, "npub"),
      transport_text(peer),
      dir_text(peer),
      h::nested_f64(peer, "mmp", "srtt_ms", 1),
      h::nested_f64_prefer(peer, "mmp", "smoothed_loss", "loss_rate", 3),
      h::nested_f64(peer, "mmp", "lqi", 2),
      h::nested_throughput(peer, "mmp", "goodput_bps"),
      h::nested_u64(peer, "stats", "packets_sent"),
      h::nested_u64(peer, "stats", "packets_recv"),
  });
  // The parent flag is tested first, so a peer with both flags is magenta. detail_lines picks the
  // tree role in the same order.
  if (is_true(peer, "is_parent")) {
    row.style = Style().fg(Color::Magenta);
  } else if (is_true(peer, "is_child")) {
    row.style = Style().fg(Color::Cyan);
  }
  return row;
}

// Some lines and sections depend on what the peer holds, so the length varies; drawing and
// counting both have to go through this function.
std::vector<tui::Line> detail_lines(const App& app, Value peer) {
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Identity"));
  lines.push_back(h::kv_line("Name", text_or_dash(peer, "display_name")));
  lines.push_back(h::kv_line("Node Addr", text_or_dash(peer, "node_addr")));
  lines.push_back(h::kv_line("Npub", text_or_dash(peer, "npub")));
  lines.push_back(h::kv_line("IPv6 Addr", text_or_dash(peer, "ipv6_addr")));
  const char* role = is_true(peer, "is_parent") ? "parent" : (is_true(peer, "is_child") ? "child" : "peer");
  lines.push_back(h::kv_line("Tree Role", role));
  lines.emplace_back();

  // The peer's link and the link's transport, from the other two stored answers.
  const Value link = detail::link_of(app.store(), peer);
  // This runs even when no link was found; link and transport are each tested further down, before
  // their lines are added.
  const Value transport = detail::transport_of(app.store(), link);

  lines.push_back(h::section_header("Connection"));
  lines.push_back(h::kv_line("Connectivity", text_or_dash(peer, "connectivity")));
  lines.push_back(h::kv_line("Link ID", h::u64_field(peer, "link_id")));
  lines.push_back(h::kv_line("Direction", text_or_dash(peer, "direction")));
  // Address and type get a line just when the peer has them, unlike the fields above, whose lines
  // are there in any case.
  if (const auto addr = h::as_str(h::member(peer, "transport_addr"))) {
    lines.push_back(h::kv_line("Transport Addr", std::string(*addr)));
  }
  if (const auto type = h::as_str(h::member(peer, "transport_type"))) {
    lines.push_back(h::kv_line("Transport Type", std::string(*type)));
  }
  if (link) lines.push_back(h::kv_line("Link State", text_or_dash(link, "state")));
  lines.push_back(h::kv_line("Authenticated", h::elapsed_field(peer, "authenticated_at_ms")));
  lines.push_back(h::kv_line("Last Seen", h::elapsed_field(peer, "last_seen_ms")));
  lines.emplace_back();

  // The last argument is an optional transport ID. The link pane of the Transports tab passes one,
  // this pane does not.
  if (transport) detail::add_transport_section(lines, transport, std::nullopt);

  lines.push_back(h::section_header("Tree / Bloom"));
  lines.push_back(h::kv_line("Tree Position", is_true(peer, "has_tree_position") ? "yes" : "no"));
  // The test is for presence, not value, so a depth of 0 is still shown.
  if (const auto depth = h::as_u64(h::member(peer, "tree_depth"))) {
    lines.push_back(h::kv_line("Tree Depth", fmt::format("{}", *depth)));
  }
  lines.push_back(h::kv_line("Bloom Filter", is_true(peer, "has_bloom_filter") ? "yes" : "no"));
  lines.push_back(h::kv_line("Filter Seq", h::u64_field(peer, "filter_sequence")));
  lines.emplace_back();

  lines.push_back(h::section_header("Link Stats"));
  detail::add_stats_lines(lines, peer);
  lines.emplace_back();

  if (h::member(peer, "mmp")) {
    detail::add_mmp_section(lines, peer, detail::link_quality, detail::MmpScope::Full);
  }
  return lines;
}

}  // namespace

std::size_t detail_line_count(const App& app) {
  const PeerList peers = app.shown(Tab::Peers);
  const std::size_t index = app.selected_row(Tab::Peers);
  // The 1 stands for the single notice line that draw_detail shows when no row matches the
  // selection. Otherwise the whole pane is built just to be counted.
  return index < peers.size() ? detail_lines(app, peers[index]).size() : 1;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const PeerList peers = app.shown(Tab::Peers);
  const detail::Split split = detail::split(area, app.detail_scroll.has_value());
  // The list holds the rows to show, while the store's size is the total for the title.
  draw_table(buf, split.table, app, peers, app.store().peers().size());
  if (split.pane) draw_detail(buf, *split.pane, app, peers);
}

// Each entry of marked lists the header indices one sort column highlights: the last one is {8,
// 9}, since sorting by packets concerns both Tx and Rx. Renumber these when a column moves.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const PeerList& peers, std::size_t count) {
  tui::TableState& state = app.table_state(Tab::Peers);
  // Name, npub and transport address give way to the numbers on a narrow screen.
  static constexpr Column columns[] = {{Constraint::Min(12), true},    {Constraint::Length(67), true},
                                       {Constraint::Min(20), true},    {Constraint::Length(4), false},
                                       {Constraint::Length(8), false}, {Constraint::Length(7), false},
                                       {Constraint::Length(6), false}, {Constraint::Length(10), false},
                                       {Constraint::Length(9), false}, {Constraint::Length(9), false}};
  // The header columns each sort column marks: LQI, Name, SRTT, Loss, Goodput, both packet counts.
  static const std::vector<std::size_t> marked[] = {{6}, {0}, {4}, {5}, {7}, {8, 9}};
  // Rows are made on request by index. The callback holds the list by reference, so it must not be
  // kept after this call.
  draw_data_table(
      buf, area, state,
      {.columns = columns,
       .header = sort_marked(
           {"Name", "Npub", "Transport", "Dir", "SRTT", "Loss", "LQI", "Goodput", "Pkts Tx", "Pkts Rx"},
           app.view(Tab::Peers), marked, buf.symbol_set() == tui::SymbolSet::Ascii),
       .title = table_title("Peers", app.view(Tab::Peers), peers.size(), count),
       .rows = peers.size(),
       .make_row = [&peers](std::size_t i) { return peer_row(peers[i]); },
       .marker = marks(buf).selected});
}

void draw_detail(tui::Buffer& buf, tui::Rect area, const App& app, const PeerList& peers) {
  const std::size_t index = app.selected_row(Tab::Peers);
  // With an empty list even index 0 is out of range, so the notice covers that case as well.
  if (index >= peers.size()) {
    h::draw_notice(buf, area, " Peer Detail ", "  No peer selected");
    return;
  }
  detail::draw_pane(buf, area, " Peer Detail ", detail_lines(app, peers[index]),
                    app.detail_scroll.value_or(0));
}

}  // namespace mirntop::ui::peers
