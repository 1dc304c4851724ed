/*
 * Shows transports with their links beneath them as a two-level tree in one table. A row is either
 * a transport or a link, its display record says which, and nearly every cell, style, key and
 * detail function branches on that before reading the JSON item. The app lays out, filters and
 * expands the tree; this code asks it for rows by range and describes how they look. Link rows are
 * joined with their peer through the store, and the detail pane adds rates and charts from the
 * recorded history. The tab's keys combine the shared filter binding with the tree's own.
 */
#include "mirntop/ui/transports.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/table_keys.hpp"
#include "mirntop/ui/trends.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::transports {
namespace {

namespace h = helpers;
using h::text_or_dash;
using mirn::json::Value;
using tui::Color;
using tui::Constraint;
using tui::Style;

// A missing id reads as 0, so 0 cannot be told from "no id" here. That is enough for a label; the
// row key takes its id from the display record instead.
std::uint64_t id_of(Value transport) {
  return h::u64_or_zero(transport, "transport_id");
}

// Says which kind of JSON object r.item holds. Check it before reading a field, since both kinds
// have a "state" and other keys exist on one kind only.
bool is_transport(const RowRef& r) {
  return r.display.kind == DisplayRow::Kind::Transport;
}

// A Tx or Rx counter: the packet counter when `stats` has that key at all, else the frame counter.
std::string counter(Value transport, std::string_view packets, std::string_view frames) {
  const Value stats = h::member(transport, "stats");
  if (!stats) return "-";
  // Presence decides the fallback, not readability: if the packet key is there but holds no usable
  // number the result is a dash, and the frame counter is not tried.
  Value value = h::member(stats, packets);
  if (!value) value = h::member(stats, frames);
  const auto n = h::as_u64(value);
  return n ? fmt::format("{}", *n) : std::string("-");
}

// Links spell the direction with a capital, "Inbound", where the Peers tab compares with
// "inbound", so the two shortening functions are not interchangeable.
std::string direction_text(Value link) {
  const auto dir = h::as_str(h::member(link, "direction"));
  if (!dir) return "-";
  if (*dir == "Inbound") return "In";
  if (*dir == "Outbound") return "Out";
  return std::string(*dir);
}

// A transport without links gets two blanks where the expand mark would be, since there is nothing
// to open. A link gets the closing branch mark when it is the last under its transport.
std::string_view tree_mark(const RowRef& r, const Marks& marks) {
  if (is_transport(r)) return r.display.link_count == 0 ? "  " : (r.expanded ? marks.expanded : marks.collapsed);
  return r.display.last ? marks.last_branch : marks.branch;
}

// A link row is two spaces, its branch mark and one more space, which sets it in under its
// transport. A transport row is the mark alone, so any gap before its label has to be part of that
// mark.
void tree_prefix(const RowRef& r, const Marks& marks, std::string& out) {
  if (!is_transport(r)) out += "  ";
  out += tree_mark(r, marks);
  if (!is_transport(r)) out += ' ';
}

// One set of columns serves both row kinds, so some cells stay blank on purpose: Peer is filled
// for links only, Tx and Rx for transports only. No column has a sort function, because the rows
// follow the tree and the table is marked as not sortable.
constexpr std::array<ColumnDescription, 7> columns{{
    {.header = "Transport / Link",
     .kind = ColumnKind::Text,
     .width = 28,
     .priority = 9,
     .text = [](const RowRef& r, std::string& out) {
       if (is_transport(r)) {
         out += transport_label(r.item);
       } else {
         out += fmt::format("{} {}", direction_text(r.item), h::str_field(r.item, "remote_addr"));
       }
     },
     .style = [](const RowRef& r) {
       if (is_transport(r)) return Style();
       // Compares an optional with a plain text, so a missing direction is simply unequal and the
       // link is drawn green like an inbound one.
       const bool outbound = h::as_str(h::member(r.item, "direction")) == std::string_view("Outbound");
       return Style().fg(outbound ? Color::Cyan : Color::Green);
     },
     .prefix = tree_prefix},
    {.header = "State",
     .kind = ColumnKind::State,
     .width = 12,
     .priority = 8,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "state")); }},
    {.header = "Peer",
     .kind = ColumnKind::Text,
     .width = 14,
     .priority = 5,
     .text = [](const RowRef& r, std::string& out) {
       // A link names its peer only through the link id, so the store is needed to find it.
       // Without a store, an id or a matching peer the cell stays blank.
       if (is_transport(r) || r.store == nullptr) return;
       const auto link_id = h::as_u64(h::member(r.item, "link_id"));
       if (const Value peer = link_id ? r.store->peer_on_link(*link_id) : Value()) {
         out.append(h::str_field(peer, "display_name"));
       }
     }},
    {.header = "Tx",
     .kind = ColumnKind::Number,
     .width = 9,
     .priority = 7,
     .text = [](const RowRef& r, std::string& out) {
       // Link rows leave the buffer alone, which gives a blank cell and not a dash: the counter
       // does not apply to them, as opposed to being unknown.
       if (is_transport(r)) out = counter(r.item, "packets_sent", "frames_sent");
     }},
    {.header = "Rx",
     .kind = ColumnKind::Number,
     .width = 9,
     .priority = 6,
     .text = [](const RowRef& r, std::string& out) {
       if (is_transport(r)) out = counter(r.item, "packets_recv", "frames_recv");
     }},
    trends::rate_column<trends::transport_or_link_of, history::Series::BytesSentRate>("Tx/s", 0),
    trends::rate_column<trends::transport_or_link_of, history::Series::BytesRecvRate>("Rx/s", 0),
}};

// Starts with the link's own fields, then adds its transport and its peer if the store has them.
// Either join can fail without affecting the other.
std::vector<tui::Line> link_detail_lines(const App& app, Value link) {
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Link Info"));
  lines.push_back(h::kv_line("Link ID", h::u64_field(link, "link_id")));
  lines.push_back(h::kv_line("Direction", text_or_dash(link, "direction")));
  lines.push_back(h::kv_line("State", text_or_dash(link, "state")));
  lines.push_back(h::kv_line("Remote Addr", text_or_dash(link, "remote_addr")));
  lines.push_back(h::kv_line("Created", h::elapsed_field(link, "created_at_ms")));
  lines.emplace_back();

  // The transport's id is taken from the link and handed over separately, whereas the Peers pane
  // passes none.
  if (const Value transport = detail::transport_of(app.store(), link)) {
    detail::add_transport_section(lines, transport, h::as_u64(h::member(link, "transport_id")));
  }

  // The id is looked up only if the link has one; otherwise an empty value stands in for the peer
  // and the whole branch is skipped.
  const auto link_id = h::as_u64(h::member(link, "link_id"));
  if (const Value peer = link_id ? app.store().peer_on_link(*link_id) : Value()) {
    lines.push_back(h::section_header("Peer"));
    lines.push_back(h::kv_line("Name", text_or_dash(peer, "display_name")));
    lines.push_back(h::kv_line("Connectivity", text_or_dash(peer, "connectivity")));
    lines.push_back(h::kv_line("Last Seen", h::elapsed_field(peer, "last_seen_ms")));
    lines.emplace_back();
    lines.push_back(h::section_header("Peer Stats"));
    detail::add_stats_lines(lines, peer);
    // The blank line is added inside the check, so a peer without metrics leaves no gap behind.
    // The summary scope is used here, while the Peers pane shows the full one.
    if (h::member(peer, "mmp")) {
      lines.emplace_back();
      detail::add_mmp_section(lines, peer, detail::link_quality, detail::MmpScope::Summary);
    }
  }
  // A section's separating blank line, when no section follows, would only let the pane scroll into nothing.
  if (!lines.empty() && lines.back().spans.empty()) lines.pop_back();
  return lines;
}


}  // namespace

// Tries the most telling label first: a configured name, then the tor form, then the local
// address, then the id. For example, type "udp" with name "lan" gives "udp lan", and with neither
// name nor address but id 3 it gives "udp #3".
std::string transport_label(Value transport) {
  const std::string_view type = h::str_field(transport, "type");
  const auto name = h::as_str(h::member(transport, "name"));
  if (name && !name->empty()) return fmt::format("{} {}", type, *name);
  // Tested before the local address, so an unnamed tor transport is labelled by its mode and onion
  // address even if it has a local address. A missing mode reads as "socks5", giving
  // "tor(socks5)".
  if (type == "tor") {
    std::string label =
        fmt::format("tor({})", h::as_str(h::member(transport, "tor_mode")).value_or("socks5"));
    if (const auto onion = h::as_str(h::member(transport, "onion_address"))) {
      label += fmt::format(" {}", *onion);
    }
    return label;
  }
  const auto local = h::as_str(h::member(transport, "local_addr"));
  if (local && !local->empty()) return fmt::format("{} {}", type, *local);
  return fmt::format("{} #{}", type, id_of(transport));
}


namespace {

// The three helpers below keep the long list of counters to one line each. They capture the
// transport by reference, which is fine as they are only called within this function.
std::vector<tui::Line> transport_detail_lines(Value transport) {
  const auto count = [&transport](std::string_view label, std::string_view key) {
    return h::kv_line(label, h::nested_u64(transport, "stats", key));
  };
  // A missing byte counter is formatted as 0 bytes. The outer key is a parameter because the Tor
  // section reads its byte counts from "tor_monitoring" instead of "stats".
  const auto bytes = [&transport](std::string_view label, std::string_view outer, std::string_view key) {
    return h::kv_line(label, h::format_bytes(h::nested_u64_or_zero(transport, outer, key)));
  };
  // Shared by the tcp and tor branches. It begins with its own blank line because it is called
  // straight after the error counters.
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
  // Fields that only some transports have get a line only when present, unlike the ones above. The
  // first pair spells out its type so that the loop's list can be deduced from it.
  for (const auto& [label, key] : {std::pair<std::string_view, std::string_view>{"Name", "name"},
                                   {"Local Addr", "local_addr"},
                                   {"Tor Mode", "tor_mode"},
                                   {"Onion Address", "onion_address"}}) {
    if (const auto text = h::as_str(h::member(transport, key)))
      lines.push_back(h::kv_line(label, std::string(*text)));
  }

  // Everything from here down, including the Tor section, is shown only for a transport that has
  // "stats".
  if (h::member(transport, "stats")) {
    const std::string_view type = h::str_field(transport, "type");
    lines.emplace_back();
    lines.push_back(h::section_header("Traffic"));
    // Ethernet transports count frames and the others packets, so reading the wrong keys would
    // show no numbers. The table's counter function makes this choice by the keys present, not by
    // type.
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
    // Adds the counters particular to a type. A type not named here still has its traffic and its
    // send and receive errors listed above.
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

    if (h::member(transport, "tor_monitoring")) {
      const auto flag = [&transport](std::string_view key) {
        return h::as_bool(h::nested(transport, "tor_monitoring", key));
      };
      const auto text = [&transport](std::string_view key) {
        return h::nested_text(transport, "tor_monitoring", key);
      };
      // Kept as an optional so that an unknown state shows a dash. The circuit line makes no such
      // distinction: a missing flag compares unequal to true and reads "none".
      const auto dormant = flag("dormant");
      lines.emplace_back();
      lines.push_back(h::section_header("Tor Daemon"));
      lines.push_back(h::kv_line("Bootstrap", h::nested_u64(transport, "tor_monitoring", "bootstrap") + "%"));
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

namespace {

// Builds the text for the row's kind first and then adds the parts common to both, rates and
// charts.
Detail detail(const App& app, const RowRef& row) {
  Detail d = is_transport(row) ? Detail{" Transport Detail ", transport_detail_lines(row.item), {}}
                               : Detail{" Link Detail ", link_detail_lines(app, row.item), {}};
  const auto item = trends::transport_or_link_of(row);
  // Collected aside so that the "Rates" heading reaches the pane only if add_rate_lines reports
  // success; otherwise the list is dropped, heading included.
  std::vector<tui::Line> rates;
  rates.push_back(h::section_header("Rates"));
  if (trends::add_rate_lines(rates, app, item)) {
    // Adds a separating blank line only if the text does not already end with one, so there is
    // never a double gap.
    if (!d.lines.empty() && !d.lines.back().spans.empty()) d.lines.emplace_back();
    d.lines.insert(d.lines.end(), rates.begin(), rates.end());
  }
  d.drawings = trends::rate_charts(app, item);
  return d;
}

// The app counts tree rows of both kinds together, so the links are what remains after taking off
// the transports. With 3 transports and 5 rows, 2 links are on show; collapsed links have no row
// and are not counted.
std::string title(const App& app) {
  const std::size_t all = app.transport_row_count();
  std::size_t transport_rows = app.store().transports().size();
  // Without a filter the store's total is the number of transport rows, which saves walking them.
  // A filter can hide some, so then the rows left are counted one by one.
  if (!app.view(Tab::Transports).filter.empty()) {
    transport_rows = 0;
    for (const DisplayRow& row : app.transport_rows()) transport_rows += row.kind == DisplayRow::Kind::Transport ? 1 : 0;
  }
  const std::size_t link_rows = all - transport_rows;
  std::string text =
      table_title("Transports", app.view(Tab::Transports), transport_rows, app.store().transports().size());
  // The link count goes in directly after the first ") ", where the transport count ends, so this
  // depends on the form of the text table_title returns. With no links showing, the title stays as
  // it is.
  if (link_rows > 0) text.insert(text.find(") ") + 2, fmt::format("Links ({}) ", link_rows));
  return text;
}

// The number after the chords must match how many are listed: 2 for Toggle, which has Right and
// Space, and 1 for the rest.
constexpr std::array<Binding, 4> tree_keys{{
    Binding{Action::Toggle, {Chord{tui::KeyCode::Right}, Chord{tui::KeyCode::Char(U' ')}}, 2,
            "Expand or collapse the selected transport"},
    Binding{Action::Collapse, {Chord{tui::KeyCode::Left}}, 1, "Collapse the selected transport"},
    Binding{Action::ExpandAll, {Chord{tui::KeyCode::Char(U'e')}}, 1, "Expand all transports"},
    Binding{Action::CollapseAll, {Chord{tui::KeyCode::Char(U'c')}}, 1, "Collapse all transports"},
}};

std::vector<Binding> all_keys() {
  std::vector<Binding> keys(filtered_table_keys().begin(), filtered_table_keys().end());
  keys.insert(keys.end(), tree_keys.begin(), tree_keys.end());
  return keys;
}
// Must stay above the tab description, which refers to this vector's elements: objects in one file
// are initialised in the order they are defined. The vector is const, so those elements stay where
// they are.
const std::vector<Binding> keys = all_keys();

// Links and Peers are needed for the rows themselves, not only for the detail pane, since link
// rows sit in the table and show their peer's name. That is why the same list serves as rows_from.
constexpr Answer fetches[] = {Answer::Transports, Answer::Links, Answer::Peers};

}  // namespace

// Supplies count, rows and find in place of the items function the flat tables use, because the
// visible rows depend on what is expanded and filtered, which the app keeps track of.
const TableDescription table{
    .name = "Transports",
    .columns = columns,
    .sortable = false,
    .count = [](const App& app) { return app.transport_row_count(); },
    .rows = [](const App& app, std::size_t first, std::size_t last) { return app.tree_rows(first, last); },
    .find = [](const App& app, const ItemKey& key) { return app.tree_row_of(key); },
    .key = [](const RowRef& r) -> std::optional<ItemKey> {
      // The kind is part of the key because the two sorts of id may overlap: transport 3 and link
      // 3 must remain different rows. A link without an id has no key, so it cannot be found again
      // by one.
      if (is_transport(r)) return ItemKey{.kind = DisplayRow::Kind::Transport, .id = r.display.transport_id};
      const auto link_id = r.item.member("link_id").u64();
      if (!link_id) return std::nullopt;
      return ItemKey{.kind = DisplayRow::Kind::Link, .id = *link_id};
    },
    .rows_from = fetches,
    .row_style = [](const RowRef& r) { return is_transport(r) ? Style().fg(Color::White) : Style(); },
    .marker = [](const Marks& m) { return m.selected_tree; },
    .title = title,
};

// The static detail title is the neutral " Detail " since a selected row may be of either kind;
// detail() gives the specific one.
const TabDescription tab{
    .tab = Tab::Transports,
    .title = "Transports",
    .short_title = "Trans",
    .group = 1,
    .fetches = fetches,
    .answer = Answer::Transports,
    .table = &table,
    .detail = detail,
    .detail_title = " Detail ",
    .detail_empty = "  No item selected",
    .draw = detail::draw_table_tab,
    .keys = keys,
};

}  // namespace mirntop::ui::transports
