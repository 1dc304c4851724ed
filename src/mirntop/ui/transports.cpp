/*
 * Shows transports and their links as one flat list of rows that looks like a tree, with a detail
 * pane for the selected row. The app does the flattening: each DisplayRow has a kind and an index,
 * and the kind says whether that index points into the transports or the links. It must therefore
 * be checked before the index is used. draw fetches both lists and the rows together and hands
 * them on, so the indices fit. The pane and detail_line_count share the same line builders, one
 * for each kind.
 */
#include "mirntop/ui/transports.hpp"

#include <algorithm>
#include <memory>
#include <optional>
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

namespace mirntop::ui::transports {
namespace {

namespace h = helpers;
using h::text_or_dash;
using model::Value;
using tui::Color;
using tui::Constraint;
using tui::Style;

// Used for the last resort of transport_label, where a missing ID reads as 0.
std::uint64_t id_of(Value transport) {
  return h::u64_or_zero(transport, "transport_id");
}

// At most `max` bytes of `text`, cut before a UTF-8 character rather than inside one.
std::string_view prefix(std::string_view text, std::size_t max) {
  // Past this test the text is longer than max, so text[max] exists. If a two-byte character fills
  // bytes 15 and 16 and max is 16, byte 16 is a continuation byte; max drops to 15 and the
  // character is left out whole.
  if (text.size() <= max) return text;
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  return text.substr(0, max);
}

// A Tx or Rx counter: the packet counter when `stats` has that key at all, else the frame counter.
std::string counter(Value transport, std::string_view packets, std::string_view frames) {
  const Value stats = h::member(transport, "stats");
  if (!stats) return "-";
  Value value = h::member(stats, packets);
  // The frame counter steps in when the packet key is absent, not when it is 0. A packet counter
  // that is there but is no number gives "-" without a look at the frames.
  if (!value) value = h::member(stats, frames);
  const auto n = h::as_u64(value);
  return n ? fmt::format("{}", *n) : std::string("-");
}

// The words matched here are capitalised, unlike the lower-case ones in the Peers table. Other
// text is passed on unchanged.
std::string direction_text(Value link) {
  const auto dir = h::as_str(h::member(link, "direction"));
  if (!dir) return "-";
  if (*dir == "Inbound") return "In";
  if (*dir == "Outbound") return "Out";
  return std::string(*dir);
}

tui::Row transport_row(Value transport, const DisplayRow& row, bool expanded, const Marks& marks) {
  // A transport without links gets two spaces, as wide as the marks, so the labels stay in one
  // column whether or not a mark is drawn.
  const std::string_view marker = row.link_count == 0 ? "  " : (expanded ? marks.expanded : marks.collapsed);
  return tui::Row(std::vector<tui::TableCell>{
                      fmt::format("{}{}", marker, transport_label(transport)),
                      text_or_dash(transport, "state"),
                      "",
                      counter(transport, "packets_sent", "frames_sent"),
                      counter(transport, "packets_recv", "frames_recv"),
                  })
      .styled(Style().fg(Color::White));
}

// The branch mark is indented by two cells, which puts it right under the first letter of the
// transport's label. Tx and Rx stay blank, but all five cells must be there to match the columns.
tui::Row link_row(Value link, const DisplayRow& row, Value peer, const Marks& marks) {
  // A missing direction compares unequal, so such a link is green like an inbound one.
  const bool outbound = h::as_str(h::member(link, "direction")) == std::string_view("Outbound");
  std::string first =
      fmt::format("  {} {} {}", row.last ? marks.last_branch : marks.branch, direction_text(link),
                  h::truncate_hex(h::str_field(link, "remote_addr"), 16));
  // The cell is blank when the link has no peer, which differs from a peer that is there but has
  // no name.
  std::string peer_text = peer ? text_or_dash(peer, "display_name") : std::string();
  return tui::Row(std::vector<tui::TableCell>{
      tui::TableCell(tui::Text(std::move(first)), Style().fg(outbound ? Color::Cyan : Color::Green)),
      text_or_dash(link, "state"),
      std::move(peer_text),
      "",
      "",
  });
}

// Builds up to three parts: the link itself, its transport and its peer. The last two depend on
// what the store finds, so the number of lines varies with the data.
std::vector<tui::Line> link_detail_lines(const App& app, Value link) {
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Link Info"));
  lines.push_back(h::kv_line("Link ID", h::u64_field(link, "link_id")));
  lines.push_back(h::kv_line("Direction", text_or_dash(link, "direction")));
  lines.push_back(h::kv_line("State", text_or_dash(link, "state")));
  lines.push_back(h::kv_line("Remote Addr", text_or_dash(link, "remote_addr")));
  lines.push_back(h::kv_line("Created", h::elapsed_field(link, "created_at_ms")));
  lines.emplace_back();

  // The transport ID is taken from the link, not from the transport found, and is passed on as an
  // optional.
  if (const Value transport = detail::transport_of(app.store(), link)) {
    detail::add_transport_section(lines, transport, h::as_u64(h::member(link, "transport_id")));
  }

  // Statistics and metrics belong to the peer, so without one the pane ends before this point.
  if (const Value peer = lookup_peer_for_link(app, link)) {
    lines.push_back(h::section_header("Peer"));
    lines.push_back(h::kv_line("Name", text_or_dash(peer, "display_name")));
    lines.push_back(h::kv_line("Connectivity", text_or_dash(peer, "connectivity")));
    lines.push_back(h::kv_line("Last Seen", h::elapsed_field(peer, "last_seen_ms")));
    lines.emplace_back();
    lines.push_back(h::section_header("Peer Stats"));
    detail::add_stats_lines(lines, peer);
    if (h::member(peer, "mmp")) {
      lines.emplace_back();
      // This pane asks for the summary of the metrics, where the Peers tab asks for the full
      // section.
      detail::add_mmp_section(lines, peer, detail::link_quality, detail::MmpScope::Summary);
    }
  }

  return lines;
}

void draw_link_detail(tui::Buffer& buf, tui::Rect area, const App& app, Value link) {
  detail::draw_pane(buf, area, " Link Detail ", link_detail_lines(app, link), app.detail_scroll.value_or(0));
}

}  // namespace

// The first match wins: a non-empty name, then the special form for tor, then a non-empty local
// address, then the ID. A transport of type "udp" with ID 3 and neither name nor address becomes
// "udp #3".
std::string transport_label(Value transport) {
  const std::string_view type = h::str_field(transport, "type");
  const auto name = h::as_str(h::member(transport, "name"));
  if (name && !name->empty()) return fmt::format("{} {}", type, *name);
  // Both ways out of this branch return, so a tor transport's local address is not part of its
  // label. Without a mode the label starts with "tor(socks5)".
  if (type == "tor") {
    std::string label =
        fmt::format("tor({})", h::as_str(h::member(transport, "tor_mode")).value_or("socks5"));
    if (const auto onion = h::as_str(h::member(transport, "onion_address"))) {
      // The address is shortened to at most 16 bytes, and the two dots follow whatever its length.
      label += fmt::format(" {}..", prefix(*onion, 16));
    }
    return label;
  }
  const auto local = h::as_str(h::member(transport, "local_addr"));
  if (local && !local->empty()) return fmt::format("{} {}", type, *local);
  return fmt::format("{} #{}", type, id_of(transport));
}

// Gives an empty value when the link has no ID, so callers test the result first. An ID of 0
// counts as present and is looked up.
Value lookup_peer_for_link(const App& app, Value link) {
  const auto link_id = h::as_u64(h::member(link, "link_id"));
  return link_id ? app.store().peer_on_link(*link_id) : Value();
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const ItemList transports = app.store().transports();
  const ItemList links = app.store().links();
  // This vector has to live until the end of draw, because selected points into it.
  const std::vector<DisplayRow> rows = app.transport_rows();
  const std::size_t index = app.selected_row(Tab::Transports);
  // Null when the list is empty or the selection lies past its end; the pane then shows a notice.
  const DisplayRow* selected = index < rows.size() ? &rows[index] : nullptr;

  const detail::Split split = detail::split(area, app.detail_scroll.has_value());
  draw_table(buf, split.table, app, transports, links, rows);
  if (!split.pane) return;
  // The same index can mean different things: 2 is the third transport for one kind of row and the
  // third link for the other, so the kind picks the list.
  if (selected == nullptr) {
    h::draw_notice(buf, *split.pane, " Detail ", "  No item selected");
  } else if (selected->kind == DisplayRow::Kind::Transport) {
    draw_transport_detail(buf, *app.detail_scroll, *split.pane, transports[selected->index]);
  } else {
    draw_link_detail(buf, *split.pane, app, links[selected->index]);
  }
}

// The rows are passed in, not fetched again, so they refer to the very lists given beside them.
void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const ItemList& transports, const ItemList& links,
                const std::vector<DisplayRow>& rows) {
  tui::TableState& state = app.table_state(Tab::Transports);
  // The row's label and the peer's name give way to the state and the counters on a narrow screen.
  static constexpr Column columns[] = {{Constraint::Min(28), true},
                                       {Constraint::Length(12), false},
                                       {Constraint::Length(14), true},
                                       {Constraint::Length(9), false},
                                       {Constraint::Length(9), false}};
  // The title counts transports and links apart. Of 5 rows with 3 links, 5 - 3 = 2 are shown
  // transports.
  std::size_t link_rows = 0;
  for (const DisplayRow& row : rows) link_rows += row.kind == DisplayRow::Kind::Link ? 1 : 0;
  std::string title =
      table_title("Transports", app.view(Tab::Transports), rows.size() - link_rows, transports.size());
  // The link count goes in behind the first ") " of the title, so "(2) " becomes "(2) Links (3) ".
  // This relies on table_title putting ") " after its count; keep the two in step.
  if (link_rows > 0) title.insert(title.find(") ") + 2, fmt::format("Links ({}) ", link_rows));

  // Turns a row number into a row by way of its kind and index. It refers to the locals and
  // arguments around it, so it must not be kept after this call.
  const auto make_row = [&](std::size_t i) {
    const DisplayRow& row = rows[i];
    if (row.kind == DisplayRow::Kind::Transport) {
      // Expansion is looked up by transport ID, so it does not depend on where the transport
      // stands in the list.
      return transport_row(transports[row.index], row, app.expanded_transports.contains(row.transport_id),
                           marks(buf));
    }
    // The peer is looked up anew for each link row that is made.
    return link_row(links[row.index], row, lookup_peer_for_link(app, links[row.index]), marks(buf));
  };

  // Unlike the Peers and Sessions tables, this one has no sort marks in its header. It also takes
  // a selection mark of its own, because among the Unicode marks the usual one is the same as the
  // mark of a collapsed transport.
  draw_data_table(buf, area, state,
                  {.columns = columns,
                   .header = {"Transport / Link", "State", "Peer", "Tx", "Rx"},
                   .title = std::move(title),
                   .rows = rows.size(),
                   .make_row = make_row,
                   .marker = marks(buf).selected_tree});
}

namespace {

// Starts with fields common to all types, then adds counters that depend on the type. Drawing and
// counting both use this, so a line added here is also counted for scrolling.
std::vector<tui::Line> transport_detail_lines(Value transport) {
  const auto count = [&transport](std::string_view label, std::string_view key) {
    return h::kv_line(label, h::nested_u64(transport, "stats", key));
  };
  // The outer key is an argument because the Tor section reads its byte counts from
  // "tor_monitoring", not "stats". A missing count is formatted as 0 bytes.
  const auto bytes = [&transport](std::string_view label, std::string_view outer, std::string_view key) {
    return h::kv_line(label, h::format_bytes(h::nested_u64_or_zero(transport, outer, key)));
  };
  // Shared by tcp and tor. The list is passed in because it is declared further down.
  const auto connections = [&](std::vector<tui::Line>& lines) {
    lines.emplace_back();
    lines.push_back(h::section_header("Connections"));
    lines.push_back(count("Established", "connections_established"));
    lines.push_back(count("Accepted", "connections_accepted"));
    lines.push_back(count("Rejected", "connections_rejected"));
    lines.push_back(count("Timeouts", "connect_timeouts"));
    lines.push_back(count("Refused", "connect_refused"));
  };

  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Transport Info"));
  lines.push_back(h::kv_line("Transport ID", h::u64_field(transport, "transport_id")));
  lines.push_back(h::kv_line("Type", text_or_dash(transport, "type")));
  lines.push_back(h::kv_line("State", text_or_dash(transport, "state")));
  lines.push_back(h::kv_line("MTU", h::u64_field(transport, "mtu")));
  // Each of these gets a line if its text is there, even when empty. The first entry spells out
  // the pair type, and the others take theirs from it.
  for (const auto& [label, key] : {std::pair<std::string_view, std::string_view>{"Name", "name"},
                                   {"Local Addr", "local_addr"},
                                   {"Tor Mode", "tor_mode"},
                                   {"Onion Address", "onion_address"}}) {
    if (const auto text = h::as_str(h::member(transport, key)))
      lines.push_back(h::kv_line(label, std::string(*text)));
  }

  // Everything from here to the end depends on "stats", the Tor Daemon section included.
  if (h::member(transport, "stats")) {
    const std::string_view type = h::str_field(transport, "type");
    lines.emplace_back();
    lines.push_back(h::section_header("Traffic"));
    // The type decides between frames and packets here, whereas the table's counter goes by which
    // key is present.
    if (type == "ethernet") {
      lines.push_back(count("Frames Sent", "frames_sent"));
      lines.push_back(count("Frames Recv", "frames_recv"));
    } else {
      lines.push_back(count("Pkts Sent", "packets_sent"));
      lines.push_back(count("Pkts Recv", "packets_recv"));
    }
    lines.push_back(bytes("Bytes Sent", "stats", "bytes_sent"));
    lines.push_back(bytes("Bytes Recv", "stats", "bytes_recv"));
    lines.emplace_back();
    lines.push_back(h::section_header("Errors"));
    lines.push_back(count("Send Errors", "send_errors"));
    lines.push_back(count("Recv Errors", "recv_errors"));
    // Extra lines for each type follow the two common error counters; a type not named here ends
    // with those two. Connections, Beacons and Frame Errors each open with a blank line and a
    // heading.
    if (type == "udp") {
      lines.push_back(count("MTU Exceeded", "mtu_exceeded"));
      lines.push_back(count("Kernel Drops", "kernel_drops"));
    } else if (type == "tcp") {
      lines.push_back(count("MTU Exceeded", "mtu_exceeded"));
      connections(lines);
    } else if (type == "tor") {
      lines.push_back(count("MTU Exceeded", "mtu_exceeded"));
      lines.push_back(count("SOCKS5 Errors", "socks5_errors"));
      lines.push_back(count("Control Errors", "control_errors"));
      connections(lines);
    } else if (type == "ethernet") {
      lines.emplace_back();
      lines.push_back(h::section_header("Beacons"));
      lines.push_back(count("Beacons Sent", "beacons_sent"));
      lines.push_back(count("Beacons Recv", "beacons_recv"));
      lines.emplace_back();
      lines.push_back(h::section_header("Frame Errors"));
      lines.push_back(count("Too Short", "frames_too_short"));
      lines.push_back(count("Too Long", "frames_too_long"));
    }

    // This goes by the presence of the object, not by the type.
    if (h::member(transport, "tor_monitoring")) {
      const auto flag = [&transport](std::string_view key) {
        return h::as_bool(h::nested(transport, "tor_monitoring", key));
      };
      const auto text = [&transport](std::string_view key) {
        return h::nested_text(transport, "tor_monitoring", key);
      };
      const auto dormant = flag("dormant");
      lines.emplace_back();
      lines.push_back(h::section_header("Tor Daemon"));
      lines.push_back(h::kv_line("Bootstrap", h::nested_u64(transport, "tor_monitoring", "bootstrap") + "%"));
      // The flag may be missing, and comparing it with true makes a missing one read "none" just
      // like false. The Dormant line keeps the two apart and shows "-" when it is missing.
      lines.push_back(h::kv_line("Circuit", flag("circuit_established") == true ? "established" : "none"));
      lines.push_back(h::kv_line("Version", text("version")));
      lines.push_back(h::kv_line("Network", text("network_liveness")));
      lines.push_back(h::kv_line("Dormant", dormant ? (*dormant ? "yes" : "no") : "-"));
      lines.push_back(bytes("Tor Read", "tor_monitoring", "traffic_read"));
      lines.push_back(bytes("Tor Written", "tor_monitoring", "traffic_written"));
    }
  }

  return lines;
}

}  // namespace

// The scroll offset is an argument, so this can draw a transport without access to the app.
void draw_transport_detail(tui::Buffer& buf, std::uint16_t scroll, tui::Rect area, Value transport) {
  detail::draw_pane(buf, area, " Transport Detail ", transport_detail_lines(transport), scroll);
}

std::size_t detail_line_count(const App& app) {
  // Picks the row by the same selection as draw. No row means the pane holds its one notice line,
  // hence the 1.
  const auto row = app.transport_row(app.selected_row(Tab::Transports));
  if (!row) return 1;
  // As in draw, the kind chooses the list the index belongs to and the builder whose lines are
  // counted.
  if (row->kind == DisplayRow::Kind::Transport) {
    return transport_detail_lines(app.store().transports()[row->index]).size();
  }
  return link_detail_lines(app, app.store().links()[row->index]).size();
}

}  // namespace mirntop::ui::transports
