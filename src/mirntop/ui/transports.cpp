#include "mirntop/ui/transports.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::transports {
namespace {

namespace h = helpers;
using nlohmann::json;
using tui::Color;
using tui::Constraint;
using tui::Style;

std::string text_or_dash(const json& v, std::string_view key) {
  return std::string(h::str_field(v, key));
}

std::uint64_t id_of(const json& transport) {
  return h::as_u64(h::member(transport, "transport_id")).value_or(0);
}

// At most `max` bytes of `text`, cut before a UTF-8 character rather than inside one.
std::string_view prefix(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text;
  while (max > 0 && (static_cast<unsigned char>(text[max]) & 0xC0) == 0x80) --max;
  return text.substr(0, max);
}

// A Tx or Rx counter: the packet counter when `stats` has that key at all, else the frame counter.
std::string counter(const json& transport, std::string_view packets, std::string_view frames) {
  const json* stats = h::member(transport, "stats");
  if (stats == nullptr) return "-";
  const json* value = h::member(*stats, packets);
  if (value == nullptr) value = h::member(*stats, frames);
  const auto n = h::as_u64(value);
  return n ? fmt::format("{}", *n) : std::string("-");
}

std::string direction_text(const json& link) {
  const auto dir = h::as_str(h::member(link, "direction"));
  if (!dir) return "-";
  if (*dir == "Inbound") return "In";
  if (*dir == "Outbound") return "Out";
  return std::string(*dir);
}

// What a frame derives from every stored link and peer, kept between frames while the fetch has
// stored nothing new (and, for the rows, while the same transports are expanded).
struct Derived {
  std::set<std::uint64_t> expanded;
  std::vector<DisplayRow> rows;
  // (link id, first peer with it), sorted by link id.
  std::vector<std::pair<std::uint64_t, const json*>> peer_of_link;
};

const Derived* kept(const App& app) {
  if (app.data_generation == 0) return nullptr;
  const auto it = app.derived.find(Tab::Transports);
  if (it == app.derived.end() || it->second.generation != app.data_generation || !it->second.value) {
    return nullptr;
  }
  return static_cast<const Derived*>(it->second.value.get());
}

const std::vector<DisplayRow>& rows_of(App& app, const ItemList& transports, const ItemList& links) {
  if (app.data_generation == 0) {
    // Nothing tells when the data change: derive them anew, and keep nothing.
    app.derived.erase(Tab::Transports);
    auto fresh = std::make_shared<Derived>();
    fresh->rows = build_rows(transports, links, app.expanded_transports);
    App::Derived& slot = app.derived[Tab::Transports];
    slot.value = fresh;
    slot.generation = 0;
    return fresh->rows;
  }
  App::Derived& slot = app.derived[Tab::Transports];
  auto* derived = static_cast<Derived*>(slot.value.get());
  if (derived == nullptr || slot.generation != app.data_generation) {
    auto fresh = std::make_shared<Derived>();
    fresh->expanded = app.expanded_transports;
    fresh->rows = build_rows(transports, links, app.expanded_transports);
    for (const json* peer : items(app.stored(Tab::Peers), "peers")) {
      if (const auto id = h::as_u64(h::member(*peer, "link_id"))) fresh->peer_of_link.emplace_back(*id, peer);
    }
    // Stable, so that the first peer of each link id stays first.
    std::stable_sort(fresh->peer_of_link.begin(), fresh->peer_of_link.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    slot.value = fresh;
    slot.generation = app.data_generation;
    return fresh->rows;
  }
  if (derived->expanded != app.expanded_transports) {
    derived->expanded = app.expanded_transports;
    derived->rows = build_rows(transports, links, app.expanded_transports);
  }
  return derived->rows;
}

// The first peer on the link, from the kept index; nothing when there is no index to use.
std::optional<const json*> kept_peer_for_link(const App& app, const json& link) {
  const Derived* derived = kept(app);
  if (derived == nullptr) return std::nullopt;
  const auto link_id = h::as_u64(h::member(link, "link_id"));
  if (!link_id) return nullptr;
  const auto& index = derived->peer_of_link;
  const auto slot = std::lower_bound(index.begin(), index.end(), *link_id,
                                     [](const auto& entry, std::uint64_t id) { return entry.first < id; });
  if (slot != index.end() && slot->first == *link_id) return slot->second;
  return nullptr;
}

const json* find_transport(const App& app, const json& link) {
  const auto id = h::as_u64(h::member(link, "transport_id"));
  const json* stored = app.stored(Tab::Transports);
  if (!id || stored == nullptr) return nullptr;
  const json* array = h::as_array(h::member(*stored, "transports"));
  if (array == nullptr) return nullptr;
  for (const json& transport : *array) {
    if (h::as_u64(h::member(transport, "transport_id")) == id) return &transport;
  }
  return nullptr;
}

tui::Row transport_row(const json& transport, const DisplayRow& row, bool expanded) {
  const char* marker = row.link_count == 0 ? "  " : (expanded ? "▼ " : "▶ ");
  return tui::Row(std::vector<tui::TableCell>{
                      fmt::format("{}{}", marker, transport_label(transport)),
                      text_or_dash(transport, "state"),
                      "",
                      counter(transport, "packets_sent", "frames_sent"),
                      counter(transport, "packets_recv", "frames_recv"),
                  })
      .styled(Style().fg(Color::White));
}

tui::Row link_row(const json& link, const DisplayRow& row, const json* peer) {
  const bool outbound = h::as_str(h::member(link, "direction")) == std::string_view("Outbound");
  std::string first = fmt::format("  {} {} {}", row.last ? "└─" : "├─", direction_text(link),
                                  h::truncate_hex(h::str_field(link, "remote_addr"), 16));
  std::string peer_text = peer == nullptr ? std::string() : text_or_dash(*peer, "display_name");
  return tui::Row(std::vector<tui::TableCell>{
      tui::TableCell(tui::Text(std::move(first)), Style().fg(outbound ? Color::Cyan : Color::Green)),
      text_or_dash(link, "state"),
      std::move(peer_text),
      "",
      "",
  });
}

void draw_link_detail(tui::Buffer& buf, tui::Rect area, const App& app, const json& link) {
  std::vector<tui::Line> lines;
  lines.push_back(h::section_header("Link Info"));
  lines.push_back(h::kv_line("Link ID", h::u64_field(link, "link_id")));
  lines.push_back(h::kv_line("Direction", text_or_dash(link, "direction")));
  lines.push_back(h::kv_line("State", text_or_dash(link, "state")));
  lines.push_back(h::kv_line("Remote Addr", text_or_dash(link, "remote_addr")));
  lines.push_back(
      h::kv_line("Created", h::format_elapsed_ms(h::as_u64(h::member(link, "created_at_ms")).value_or(0))));
  lines.emplace_back();

  if (const json* transport = find_transport(app, link)) {
    lines.push_back(h::section_header("Transport"));
    lines.push_back(h::kv_line("Transport ID", h::u64_field(link, "transport_id")));
    lines.push_back(h::kv_line("Type", text_or_dash(*transport, "type")));
    if (const auto name = h::as_str(h::member(*transport, "name"))) {
      lines.push_back(h::kv_line("Name", std::string(*name)));
    }
    lines.push_back(h::kv_line("MTU", h::u64_field(*transport, "mtu")));
    if (const auto local = h::as_str(h::member(*transport, "local_addr"))) {
      lines.push_back(h::kv_line("Local Addr", std::string(*local)));
    }
    lines.push_back(h::kv_line("State", text_or_dash(*transport, "state")));
    lines.emplace_back();
  }

  const auto kept_peer = kept_peer_for_link(app, link);
  if (const json* peer = kept_peer ? *kept_peer : lookup_peer_for_link(app, link)) {
    const auto stat = [peer](std::string_view key) {
      return h::as_u64(h::nested(*peer, "stats", key)).value_or(0);
    };
    lines.push_back(h::section_header("Peer"));
    lines.push_back(h::kv_line("Name", text_or_dash(*peer, "display_name")));
    lines.push_back(h::kv_line("Connectivity", text_or_dash(*peer, "connectivity")));
    lines.push_back(h::kv_line(
        "Last Seen", h::format_elapsed_ms(h::as_u64(h::member(*peer, "last_seen_ms")).value_or(0))));
    lines.emplace_back();
    lines.push_back(h::section_header("Peer Stats"));
    lines.push_back(h::kv_line("Pkts Sent", h::nested_u64(*peer, "stats", "packets_sent")));
    lines.push_back(h::kv_line("Pkts Recv", h::nested_u64(*peer, "stats", "packets_recv")));
    lines.push_back(h::kv_line("Bytes Sent", h::format_bytes(stat("bytes_sent"))));
    lines.push_back(h::kv_line("Bytes Recv", h::format_bytes(stat("bytes_recv"))));
    if (h::member(*peer, "mmp") != nullptr) {
      lines.emplace_back();
      lines.push_back(h::section_header("MMP Metrics"));
      lines.push_back(h::kv_line("SRTT", h::nested_f64(*peer, "mmp", "srtt_ms", 1) + "ms"));
      lines.push_back(
          h::kv_line("Loss Rate", h::nested_f64_prefer(*peer, "mmp", "smoothed_loss", "loss_rate", 4)));
      lines.push_back(h::kv_line("ETX", h::nested_f64_prefer(*peer, "mmp", "smoothed_etx", "etx", 2)));
      lines.push_back(h::kv_line("LQI", h::nested_f64(*peer, "mmp", "lqi", 2)));
    }
  }

  tui::Paragraph(tui::Text(std::move(lines)))
      .block(tui::Block::bordered().title(tui::Line(std::string(" Link Detail "))))
      .scroll({app.detail_scroll.value_or(0), 0})
      .render(area, buf);
}

}  // namespace

ItemList items(const json* stored, const char* key) {
  ItemList list;
  const json* array = stored == nullptr ? nullptr : h::as_array(h::member(*stored, key));
  if (array == nullptr) return list;
  list.reserve(array->size());
  for (const json& item : *array) list.push_back(&item);
  return list;
}

std::vector<DisplayRow> build_rows(const ItemList& transports, const ItemList& links,
                                   const std::set<std::uint64_t>& expanded) {
  // One pass over the links groups them by transport id, in array order; a link without an integer
  // transport id belongs to no transport.
  std::unordered_map<std::uint64_t, std::vector<std::size_t>> by_transport;
  for (std::size_t i = 0; i < links.size(); ++i) {
    if (const auto id = h::as_u64(h::member(*links[i], "transport_id"))) by_transport[*id].push_back(i);
  }
  static const std::vector<std::size_t> none;

  std::vector<DisplayRow> rows;
  rows.reserve(transports.size());
  for (std::size_t t = 0; t < transports.size(); ++t) {
    const std::uint64_t id = id_of(*transports[t]);
    const auto found = by_transport.find(id);
    const std::vector<std::size_t>& own = found == by_transport.end() ? none : found->second;
    rows.push_back(DisplayRow{
        .kind = DisplayRow::Kind::Transport, .index = t, .transport_id = id, .link_count = own.size()});
    if (!expanded.contains(id)) continue;
    for (std::size_t k = 0; k < own.size(); ++k) {
      rows.push_back(
          DisplayRow{.kind = DisplayRow::Kind::Link, .index = own[k], .last = k + 1 == own.size()});
    }
  }
  return rows;
}

std::string transport_label(const json& transport) {
  const std::string_view type = h::str_field(transport, "type");
  const auto name = h::as_str(h::member(transport, "name"));
  if (name && !name->empty()) return fmt::format("{} {}", type, *name);
  if (type == "tor") {
    std::string label =
        fmt::format("tor({})", h::as_str(h::member(transport, "tor_mode")).value_or("socks5"));
    if (const auto onion = h::as_str(h::member(transport, "onion_address"))) {
      label += fmt::format(" {}..", prefix(*onion, 16));
    }
    return label;
  }
  const auto local = h::as_str(h::member(transport, "local_addr"));
  if (local && !local->empty()) return fmt::format("{} {}", type, *local);
  return fmt::format("{} #{}", type, id_of(transport));
}

const json* lookup_peer_for_link(const App& app, const json& link) {
  const auto link_id = h::as_u64(h::member(link, "link_id"));
  const json* stored = app.stored(Tab::Peers);
  if (!link_id || stored == nullptr) return nullptr;
  const json* peers = h::as_array(h::member(*stored, "peers"));
  if (peers == nullptr) return nullptr;
  for (const json& peer : *peers) {
    if (h::as_u64(h::member(peer, "link_id")) == link_id) return &peer;
  }
  return nullptr;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const ItemList transports = items(app.stored(Tab::Transports), "transports");
  const ItemList links = items(app.stored(Tab::Links), "links");
  const std::vector<DisplayRow>& rows = rows_of(app, transports, links);

  app.transport_row_count = rows.size();
  const auto state = app.table_states.find(Tab::Transports);
  const std::size_t index = state == app.table_states.end() ? 0 : state->second.selected().value_or(0);
  const DisplayRow* selected = index < rows.size() ? &rows[index] : nullptr;
  if (selected == nullptr) {
    app.transport_selection = std::monostate{};
  } else if (selected->kind == DisplayRow::Kind::Transport) {
    app.transport_selection = TransportRow{selected->transport_id};
  } else {
    app.transport_selection = LinkRow{};
  }

  if (!app.detail_scroll) {
    draw_table(buf, area, app, transports, links, rows);
    return;
  }
  const auto columns =
      tui::Layout::horizontal({Constraint::Percentage(40), Constraint::Percentage(60)}).split(area);
  draw_table(buf, columns[0], app, transports, links, rows);
  if (selected == nullptr) {
    tui::Paragraph(
        tui::Text(tui::Line(tui::Span(std::string("  No item selected"), Style().fg(Color::DarkGray)))))
        .block(tui::Block::bordered().title(tui::Line(std::string(" Detail "))))
        .render(columns[1], buf);
  } else if (selected->kind == DisplayRow::Kind::Transport) {
    draw_transport_detail(buf, *app.detail_scroll, columns[1], *transports[selected->index]);
  } else {
    draw_link_detail(buf, columns[1], app, *links[selected->index]);
  }
}

void draw_table(tui::Buffer& buf, tui::Rect area, App& app, const ItemList& transports, const ItemList& links,
                const std::vector<DisplayRow>& rows) {
  tui::TableState& state = app.table_state(Tab::Transports);
  std::size_t link_rows = 0;
  for (const DisplayRow& row : rows) link_rows += row.kind == DisplayRow::Kind::Link ? 1 : 0;
  const std::string title = link_rows == 0
                                ? fmt::format(" Transports ({}) ", transports.size())
                                : fmt::format(" Transports ({}) Links ({}) ", transports.size(), link_rows);

  // The peers of the link rows on screen, found in one pass over the stored peers. Rows are made in
  // order, so on the first link row the rows that can still show (at most one per line of the area)
  // are known; the pass stops once each of their link ids has its first peer.
  std::vector<std::pair<std::uint64_t, const json*>> peers_on_screen;
  bool looked_up = false;
  const auto peer_for = [&](std::size_t first_row, const json& link) -> const json* {
    if (const auto peer = kept_peer_for_link(app, link)) return *peer;
    const auto link_id = h::as_u64(h::member(link, "link_id"));
    if (!link_id) return nullptr;
    if (!looked_up) {
      looked_up = true;
      const std::size_t end = std::min(rows.size(), first_row + area.height);
      for (std::size_t r = first_row; r < end; ++r) {
        if (rows[r].kind != DisplayRow::Kind::Link) continue;
        if (const auto id = h::as_u64(h::member(*links[rows[r].index], "link_id"))) {
          peers_on_screen.emplace_back(*id, nullptr);
        }
      }
      std::sort(peers_on_screen.begin(), peers_on_screen.end());
      peers_on_screen.erase(std::unique(peers_on_screen.begin(), peers_on_screen.end()),
                            peers_on_screen.end());
      std::size_t missing = peers_on_screen.size();
      for (const json* peer : items(app.stored(Tab::Peers), "peers")) {
        if (missing == 0) break;
        const auto id = h::as_u64(h::member(*peer, "link_id"));
        if (!id) continue;
        const auto slot = std::lower_bound(peers_on_screen.begin(), peers_on_screen.end(),
                                           std::pair<std::uint64_t, const json*>(*id, nullptr));
        if (slot != peers_on_screen.end() && slot->first == *id && slot->second == nullptr) {
          slot->second = peer;
          --missing;
        }
      }
    }
    const auto slot = std::lower_bound(peers_on_screen.begin(), peers_on_screen.end(),
                                       std::pair<std::uint64_t, const json*>(*link_id, nullptr));
    if (slot != peers_on_screen.end() && slot->first == *link_id) return slot->second;
    // A row past the ones counted above (not expected: the table shows fewer rows than the area has).
    return lookup_peer_for_link(app, link);
  };
  const auto make_row = [&](std::size_t i) {
    const DisplayRow& row = rows[i];
    if (row.kind == DisplayRow::Kind::Transport) {
      return transport_row(*transports[row.index], row, app.expanded_transports.contains(row.transport_id));
    }
    return link_row(*links[row.index], row, peer_for(i, *links[row.index]));
  };

  tui::Table::generated(rows.size(), make_row,
                        {Constraint::Min(28), Constraint::Length(12), Constraint::Length(14),
                         Constraint::Length(9), Constraint::Length(9)})
      .header(tui::Row(std::vector<tui::TableCell>{"Transport / Link", "State", "Peer", "Tx", "Rx"})
                  .styled(Style().fg(Color::Yellow).bold()))
      .block(tui::Block::bordered().title(tui::Line(title)))
      .row_highlight_style(Style().bg(Color::DarkGray).bold())
      .highlight_symbol(tui::Text("▸ "))
      .render(area, buf, state);

  h::draw_table_scrollbar(buf, area, rows.size(), state);
}

void draw_transport_detail(tui::Buffer& buf, std::uint16_t scroll, tui::Rect area, const json& transport) {
  const auto count = [&transport](std::string_view label, std::string_view key) {
    return h::kv_line(label, h::nested_u64(transport, "stats", key));
  };
  const auto bytes = [&transport](std::string_view label, std::string_view outer, std::string_view key) {
    return h::kv_line(label, h::format_bytes(h::as_u64(h::nested(transport, outer, key)).value_or(0)));
  };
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
  for (const auto& [label, key] : {std::pair<std::string_view, std::string_view>{"Name", "name"},
                                   {"Local Addr", "local_addr"},
                                   {"Tor Mode", "tor_mode"},
                                   {"Onion Address", "onion_address"}}) {
    if (const auto text = h::as_str(h::member(transport, key)))
      lines.push_back(h::kv_line(label, std::string(*text)));
  }

  if (h::member(transport, "stats") != nullptr) {
    const std::string_view type = h::str_field(transport, "type");
    lines.emplace_back();
    lines.push_back(h::section_header("Traffic"));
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

    if (h::member(transport, "tor_monitoring") != nullptr) {
      const auto flag = [&transport](std::string_view key) {
        return h::as_bool(h::nested(transport, "tor_monitoring", key));
      };
      const auto text = [&transport](std::string_view key) {
        return std::string(h::as_str(h::nested(transport, "tor_monitoring", key)).value_or("-"));
      };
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

  tui::Paragraph(tui::Text(std::move(lines)))
      .block(tui::Block::bordered().title(tui::Line(std::string(" Transport Detail "))))
      .scroll({scroll, 0})
      .render(area, buf);
}

}  // namespace mirntop::ui::transports
