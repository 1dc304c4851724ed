/*
 * Turns the daemon's answer about peers into a sortable table and a detail pane. Each column of
 * the table carries small functions that take a row, read its JSON item and write the cell text, a
 * raw sort key or a drawing; the table description hands these to the shared table code. The
 * detail pane starts from the same row but also looks up the peer's link and that link's transport
 * in the store, which is why the tab fetches three answers while its rows come from one. Absent
 * fields are expected throughout and mostly end as a dash.
 */
#include "mirntop/ui/peers.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/keymap.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/common_columns.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/table_keys.hpp"
#include "mirntop/ui/trends.hpp"

namespace mirntop::ui::peers {
namespace {

namespace h = helpers;
using common::mmp_key;
using h::text_or_dash;
using mirn::json::Value;
using tui::Color;
using tui::Style;

// Joins type and address with a slash only when both are there, so a lone "udp" stays "udp" and
// gets no dangling slash. The final test looks at the whole buffer, so the dash appears only if
// the caller passes out in empty.
void put_transport(const RowRef& r, std::string& out) {
  const std::string_view type = h::as_str(h::member(r.item, "transport_type")).value_or("");
  const std::string_view addr = h::as_str(h::member(r.item, "transport_addr")).value_or("");
  out.append(type);
  if (!type.empty() && !addr.empty()) out.push_back('/');
  out.append(addr);
  if (out.empty()) out = "-";
}

// Shortens the two known words to fit the 4-wide column: "outbound" becomes "out" and "inbound"
// becomes "in". Another word passes through unchanged, and a missing one becomes a dash.
void put_dir(const RowRef& r, std::string& out) {
  const auto dir = h::as_str(h::member(r.item, "direction"));
  out = !dir ? "-" : (*dir == "outbound" ? "out" : (*dir == "inbound" ? "in" : std::string(*dir)));
}

// SRTT over the last refreshes, or the sort column's series when it has one.
void draw_trend(tui::Buffer& buf, tui::Rect cell, const RowRef& r);

// Sorts by the raw counter instead of the cell text, which would put "10" before "9". A missing
// counter yields a key without a number, so it stays distinct from a real 0. The conversion to
// double is exact up to 2^53.
SortKey count_key(const RowRef& r, std::string_view key) {
  const auto n = mirn::json::nested(r.item, "stats", key).u64();
  return {n ? std::optional<double>(static_cast<double>(*n)) : std::nullopt, {}};
}

// Positions matter here: sorted_column yields an index into this array, and the table's
// own_order_column is one too. Adding or moving a column before LQI means changing that index. The
// text functions format for display while the sort functions return unformatted values, so both
// must read the same JSON key.
constexpr std::array<ColumnDescription, 13> columns{{
    common::text_column<common::display_name>("Name", 16, 9),
    common::text_column<common::npub>("Npub", 63, 3),
    {.header = "Transport",
     .kind = ColumnKind::Text,
     .width = 21,
     .priority = 4,
     .text = put_transport},
    {.header = "Dir", .kind = ColumnKind::State, .width = 4, .priority = 2, .text = put_dir},
    common::srtt_column(8),
    common::loss_column(7),
    {.header = "LQI",
     .kind = ColumnKind::Number,
     .width = 6,
     .priority = 6,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_f64(r.item, "mmp", "lqi", 2); },
     .sort = [](const RowRef& r) { return mmp_key(r, "lqi"); },
     .level = trends::mmp_level_of<thresholds::Metric::Lqi>,
     .series = history::Series::Lqi},
    {.header = "Goodput",
     .kind = ColumnKind::Number,
     .width = 10,
     .priority = 5,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_throughput(r.item, "mmp", "goodput_bps"); },
     .sort = [](const RowRef& r) { return mmp_key(r, "goodput_bps"); },
     .series = history::Series::Goodput},
    {.header = "Pkts Tx",
     .kind = ColumnKind::Number,
     .width = 9,
     .priority = 1,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_u64(r.item, "stats", "packets_sent"); },
     .sort = [](const RowRef& r) { return count_key(r, "packets_sent"); }},
    {.header = "Pkts Rx",
     .kind = ColumnKind::Number,
     .width = 9,
     .priority = 1,
     .text = [](const RowRef& r, std::string& out) { out = h::nested_u64(r.item, "stats", "packets_recv"); },
     .sort = [](const RowRef& r) { return count_key(r, "packets_recv"); }},
    // The first to give way on a narrow screen: the trend, then the rates.
    trends::rate_column<trends::peer_of, history::Series::BytesSentRate>("Tx/s", 0),
    trends::rate_column<trends::peer_of, history::Series::BytesRecvRate>("Rx/s", 0),
    {.header = "Trend", .kind = ColumnKind::State, .width = 12, .priority = 0, .gives_way = true, .draw = draw_trend},
}};

// Declared ahead of the columns because they hold its address, and defined after them because it
// reads them back. It leaves the cell untouched when the row has no app or no peer can be
// identified.
void draw_trend(tui::Buffer& buf, tui::Rect cell, const RowRef& r) {
  if (r.app == nullptr) return;
  const auto peer = trends::peer_of(r);
  if (!peer) return;
  // Round-trip time is the fallback. Sorting by LQI switches the trend to the Lqi series, while
  // sorting by Pkts Tx, a number column without a series, or by a text column keeps Srtt.
  history::Series series = history::Series::Srtt;
  if (const auto sorted = sorted_column(table, r.app->view(Tab::Peers))) {
    const ColumnDescription& column = columns[*sorted];
    if (column.kind == ColumnKind::Number && column.series) series = *column.series;
  }
  trends::draw_trend(buf, cell, *r.app, peer->ref(), series);
}

// A flag that is missing counts as false, so callers need no separate check for absence.
bool is_true(Value v, std::string_view key) {
  return h::as_bool(h::member(v, key)).value_or(false);
}

// The parent test comes first, so a peer flagged as both parent and child is shown as parent. The
// "Tree Role" line in the detail pane uses the same order; keep the two in step.
Style row_style(const RowRef& r) {
  if (is_true(r.item, "is_parent")) return Style().fg(Color::Magenta);
  if (is_true(r.item, "is_child")) return Style().fg(Color::Cyan);
  return Style();
}

// Builds the pane top to bottom, closing a section with an empty line before the next heading.
// Fields that may be absent are either shown as a dash or, where an if guards them, left out
// altogether.
Detail detail(const App& app, const RowRef& row) {
  const Value peer = row.item;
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
  // The transport is reached through the link, not from the peer directly. The call is made even
  // if no link was found, so the result must be tested before use, as is done for the transport
  // section below.
  const Value transport = detail::transport_of(app.store(), link);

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
  lines.push_back(h::kv_line("Authenticated", h::elapsed_field(peer, "authenticated_at_ms")));
  lines.push_back(h::kv_line("Last Seen", h::elapsed_field(peer, "last_seen_ms")));
  lines.emplace_back();

  if (transport) detail::add_transport_section(lines, transport, std::nullopt);

  lines.push_back(h::section_header("Tree / Bloom"));
  lines.push_back(h::kv_line("Tree Position", is_true(peer, "has_tree_position") ? "yes" : "no"));
  if (const auto depth = h::as_u64(h::member(peer, "tree_depth"))) {
    lines.push_back(h::kv_line("Tree Depth", fmt::format("{}", *depth)));
  }
  lines.push_back(h::kv_line("Bloom Filter", is_true(peer, "has_bloom_filter") ? "yes" : "no"));
  lines.push_back(h::kv_line("Filter Seq", h::u64_field(peer, "filter_sequence")));
  lines.emplace_back();

  lines.push_back(h::section_header("Link Stats"));
  detail::add_stats_lines(lines, peer);
  trends::add_rate_lines(lines, app, trends::peer_of(row));
  lines.emplace_back();

  // Peers that carry no "mmp" member get no metrics section at all, instead of a heading over
  // dashes.
  if (h::member(peer, "mmp")) {
    detail::add_mmp_section(lines, peer, detail::link_quality, detail::MmpScope::Full);
  }
  return {" Peer Detail ", std::move(lines), trends::link_charts(app, trends::peer_of(row))};
}

// Links and Transports are fetched for the detail pane's joins only; the table itself is built
// from Peers, as the separate rows_from list says.
constexpr Answer fetches[] = {Answer::Peers, Answer::Links, Answer::Transports};
constexpr Answer rows_from[] = {Answer::Peers};

}  // namespace

// Column 6, counting from 0, is LQI: it gives the order used while the user has chosen no other.
// Rows are identified by npub instead of position, so a row can be recognised after a refresh has
// moved it.
const TableDescription table{
    .name = "Peers",
    .columns = columns,
    .sortable = true,
    .own_order_column = 6,
    .items = [](const Store& store) { return store.peers(); },
    .key = common::npub_key,
    .rows_from = rows_from,
    .row_style = row_style,
    .marker = [](const Marks& m) { return m.selected; },
};

const TabDescription tab{
    .tab = Tab::Peers,
    .title = "Peers",
    .short_title = "Peers",
    .group = 1,
    .fetches = fetches,
    .answer = Answer::Peers,
    .table = &table,
    .detail = detail,
    .detail_title = " Peer Detail ",
    .detail_empty = "  No peer selected",
    .draw = detail::draw_table_tab,
    .keys = sorted_table_keys(),
};

}  // namespace mirntop::ui::peers
