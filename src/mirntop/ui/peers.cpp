#include "mirntop/ui/peers.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirntop/ui/columns.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::peers {
namespace {

namespace h = helpers;
using h::text_or_dash;
using model::Value;
using tui::Color;
using tui::Constraint;
using tui::Style;

std::string transport_text(Value peer) {
  const std::string_view type = h::as_str(h::member(peer, "transport_type")).value_or("");
  const std::string_view addr = h::as_str(h::member(peer, "transport_addr")).value_or("");
  if (!type.empty() && !addr.empty()) return fmt::format("{}/{}", type, addr);
  if (!type.empty()) return std::string(type);
  if (!addr.empty()) return std::string(addr);
  return "-";
}

std::string dir_text(Value peer) {
  const auto dir = h::as_str(h::member(peer, "direction"));
  if (!dir) return "-";
  if (*dir == "outbound") return "out";
  if (*dir == "inbound") return "in";
  return std::string(*dir);
}

bool is_true(Value v, std::string_view key) {
  return h::as_bool(h::member(v, key)).value_or(false);
}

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
  if (is_true(peer, "is_parent")) {
    row.style = Style().fg(Color::Magenta);
  } else if (is_true(peer, "is_child")) {
    row.style = Style().fg(Color::Cyan);
  }
  return row;
}

std::uint64_t u64_or_zero(Value v, std::string_view key) {
  return h::as_u64(h::member(v, key)).value_or(0);
}
std::uint64_t nested_or_zero(Value v, std::string_view outer, std::string_view inner) {
  return h::as_u64(h::nested(v, outer, inner)).value_or(0);
}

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
  Value link;
  if (const auto link_id = h::as_u64(h::member(peer, "link_id"))) link = app.store().link(*link_id);
  Value transport;
  if (const auto transport_id = h::as_u64(h::member(link, "transport_id"))) {
    transport = app.store().transport(*transport_id);
  }

  lines.push_back(h::section_header("Connection"));
  lines.push_back(h::kv_line("Connectivity", text_or_dash(peer, "connectivity")));
  lines.push_back(h::kv_line("Link ID", h::u64_field(peer, "link_id")));
  lines.push_back(h::kv_line("Direction", text_or_dash(peer, "direction")));
  if (const auto addr = h::as_str(h::member(peer, "transport_addr"))) {
    lines.push_back(h::kv_line("Transport Addr", std::string(*addr)));
  }
  if (const auto type = h::as_str(h::member(peer, "transport_type"))) {
    lines.push_back(h::kv_line("Transport Type", std::string(*type)));
  }
  if (link) lines.push_back(h::kv_line("Link State", text_or_dash(link, "state")));
  lines.push_back(
      h::kv_line("Authenticated", h::format_elapsed_ms(u64_or_zero(peer, "authenticated_at_ms"))));
  lines.push_back(h::kv_line("Last Seen", h::format_elapsed_ms(u64_or_zero(peer, "last_seen_ms"))));
  lines.emplace_back();

  if (transport) {
    lines.push_back(h::section_header("Transport"));
    lines.push_back(h::kv_line("Type", text_or_dash(transport, "type")));
    if (const auto name = h::as_str(h::member(transport, "name"))) {
      lines.push_back(h::kv_line("Name", std::string(*name)));
    }
    lines.push_back(h::kv_line("MTU", h::u64_field(transport, "mtu")));
    if (const auto local = h::as_str(h::member(transport, "local_addr"))) {
      lines.push_back(h::kv_line("Local Addr", std::string(*local)));
    }
    lines.push_back(h::kv_line("State", text_or_dash(transport, "state")));
    lines.emplace_back();
  }

  lines.push_back(h::section_header("Tree / Bloom"));
  lines.push_back(h::kv_line("Tree Position", is_true(peer, "has_tree_position") ? "yes" : "no"));
  if (const auto depth = h::as_u64(h::member(peer, "tree_depth"))) {
    lines.push_back(h::kv_line("Tree Depth", fmt::format("{}", *depth)));
  }
  lines.push_back(h::kv_line("Bloom Filter", is_true(peer, "has_bloom_filter") ? "yes" : "no"));
  lines.push_back(h::kv_line("Filter Seq", h::u64_field(peer, "filter_sequence")));
  lines.emplace_back();

  lines.push_back(h::section_header("Link Stats"));
  lines.push_back(h::kv_line("Pkts Sent", h::nested_u64(peer, "stats", "packets_sent")));
  lines.push_back(h::kv_line("Pkts Recv", h::nested_u64(peer, "stats", "packets_recv")));
  lines.push_back(h::kv_line("Bytes Sent", h::format_bytes(nested_or_zero(peer, "stats", "bytes_sent"))));
  lines.push_back(h::kv_line("Bytes Recv", h::format_bytes(nested_or_zero(peer, "stats", "bytes_recv"))));
  lines.emplace_back();

  if (h::member(peer, "mmp")) {
    lines.push_back(h::section_header("MMP Metrics"));
    lines.push_back(h::kv_line("Mode", std::string(h::as_str(h::nested(peer, "mmp", "mode")).value_or("-"))));
    lines.push_back(h::kv_line("SRTT", h::nested_f64(peer, "mmp", "srtt_ms", 1) + "ms"));
    lines.push_back(
        h::kv_line("Loss Rate", h::nested_f64_prefer(peer, "mmp", "smoothed_loss", "loss_rate", 4)));
    lines.push_back(h::kv_line("ETX", h::nested_f64_prefer(peer, "mmp", "smoothed_etx", "etx", 2)));
    lines.push_back(h::kv_line("LQI", h::nested_f64(peer, "mmp", "lqi", 2)));
    lines.push_back(h::kv_line("Goodput", h::nested_throughput(peer, "mmp", "goodput_bps")));
    lines.push_back(h::kv_line("Delivery Fwd", h::nested_f64(peer, "mmp", "delivery_ratio_forward", 3)));
    lines.push_back(h::kv_line("Delivery Rev", h::nested_f64(peer, "mmp", "delivery_ratio_reverse", 3)));
  }
  return lines;
}

}  // namespace

std::size_t detail_line_count(const App& app) {
  const PeerList peers = app.shown(Tab::Peers);
  const std::size_t index = app.selected_row(Tab::Peers);
  return index < peers.size() ? detail_lines(app, peers[index]).size() : 1;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const PeerList peers = app.shown(Tab::Peers);
  if (!app.detail_scroll) {
    draw_table(buf, area, app, peers, app.store().peers().size());
    return;
  }
  const auto columns =
      tui::Layout::horizontal({Constraint::Percentage(40), Constraint::Percentage(60)}).split(area);
  draw_table(buf, columns[0], app, peers, app.store().peers().size());
  draw_detail(buf, columns[1], app, peers);
}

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
  std::vector<tui::TableCell> titles;
  for (std::string& title : sort_marked(
           {"Name", "Npub", "Transport", "Dir", "SRTT", "Loss", "LQI", "Goodput", "Pkts Tx", "Pkts Rx"},
           app.view(Tab::Peers), marked, buf.symbol_set() == tui::SymbolSet::Ascii)) {
    titles.emplace_back(std::move(title));
  }
  const tui::Row header = tui::Row(std::move(titles)).styled(Style().fg(Color::Yellow).bold());
  const tui::Block block = tui::Block::bordered().title(
      tui::Line(table_title("Peers", app.view(Tab::Peers), peers.size(), count)));
  tui::Table::generated(
      peers.size(), [&peers](std::size_t i) { return peer_row(peers[i]); },
      fit_columns(columns, columns_width(area, state, peers.size(), 2)))
      .header(header)
      .block(block)
      .row_highlight_style(Style().bg(Color::DarkGray).bold())
      .highlight_symbol(tui::Text(marks(buf).selected))
      .overflow(tui::Overflow::Ellipsis)
      .render(area, buf, state);

  h::draw_table_scrollbar(buf, area, peers.size(), state);
}

void draw_detail(tui::Buffer& buf, tui::Rect area, const App& app, const PeerList& peers) {
  const tui::Block block = tui::Block::bordered().title(tui::Line(std::string(" Peer Detail ")));
  const std::size_t index = app.selected_row(Tab::Peers);
  if (index >= peers.size()) {
    tui::Paragraph(
        tui::Text(tui::Line(tui::Span(std::string("  No peer selected"), Style().fg(Color::DarkGray)))))
        .block(block)
        .render(area, buf);
    return;
  }
  tui::Paragraph(tui::Text(detail_lines(app, peers[index])))
      .block(block)
      .scroll({app.detail_scroll.value_or(0), 0})
      .render(area, buf);
}

}  // namespace mirntop::ui::peers
