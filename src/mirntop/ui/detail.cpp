/*
 * Draws a tab's table with the detail pane of the selected row beside it, and builds text lines
 * that several panes can share. The drawing splits the area, draws the table, then fills the pane
 * with the row's detail or a placeholder. The section functions append to the caller's list, so
 * the order of calls is the order on screen. The two lookups follow stored ids, from a peer to its
 * link and from a link to its transport.
 */
#include "mirntop/ui/detail.hpp"

#include <utility>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/tabs.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::detail {

namespace h = helpers;
using mirn::json::Value;

Split split(tui::Rect area, bool pane_open) {
  if (!pane_open) return {area, std::nullopt};
  const auto columns =
      tui::Layout::horizontal({tui::Constraint::Percentage(40), tui::Constraint::Percentage(60)}).split(area);
  return {columns[0], columns[1]};
}

void draw_table_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const TabDescription& described = tab_description(app.current_tab);
  // A tab without a detail function gets no pane even when a scroll offset is set, so a pane below
  // implies that `described.detail` can be called.
  const Split parts = split(area, app.detail_scroll.has_value() && described.detail != nullptr);
  draw_table(buf, parts.table, app, app.current_tab, facts);
  if (!parts.pane) return;
  Facts::Scrolled pane;
  if (const auto row = app.selected_item()) {
    Detail d = described.detail(app, *row);
    draw_pane(buf, *parts.pane, std::move(d.title), d.lines, app.detail_scroll.value_or(0), pane, d.drawings);
  } else {
    // With no row selected the placeholder is drawn at offset 0, whatever `detail_scroll` holds.
    draw_pane(buf, *parts.pane, std::string(described.detail_title),
              {tui::Line(tui::Span(std::string(described.detail_empty), tui::Style().fg(tui::Color::DarkGray)))}, 0,
              pane);
  }
  facts.detail = pane;
}

Value link_of(const Store& store, Value peer) {
  // The test is for presence, not for a nonzero value, so an id of 0 is looked up like any other.
  const auto id = h::as_u64(h::member(peer, "link_id"));
  return id ? store.link(*id) : Value();
}

Value transport_of(const Store& store, Value link) {
  const auto id = h::as_u64(h::member(link, "transport_id"));
  return id ? store.transport(*id) : Value();
}

// Type, MTU and State always get a line, while the id, name and local address get one only when
// present: five to eight lines with the header and the closing blank.
void add_transport_section(std::vector<tui::Line>& lines, Value transport, std::optional<std::uint64_t> id) {
  lines.push_back(h::section_header("Transport"));
  if (id) lines.push_back(h::kv_line("Transport ID", fmt::format("{}", *id)));
  lines.push_back(h::kv_line("Type", h::text_or_dash(transport, "type")));
  if (const auto name = h::as_str(h::member(transport, "name"))) {
    lines.push_back(h::kv_line("Name", std::string(*name)));
  }
  lines.push_back(h::kv_line("MTU", h::u64_field(transport, "mtu")));
  if (const auto local = h::as_str(h::member(transport, "local_addr"))) {
    lines.push_back(h::kv_line("Local Addr", std::string(*local)));
  }
  lines.push_back(h::kv_line("State", h::text_or_dash(transport, "state")));
  lines.emplace_back();
}

void add_stats_lines(std::vector<tui::Line>& lines, Value v) {
  lines.push_back(h::kv_line("Pkts Sent", h::nested_u64(v, "stats", "packets_sent")));
  lines.push_back(h::kv_line("Pkts Recv", h::nested_u64(v, "stats", "packets_recv")));
  // Byte counters are read as numbers because `format_bytes` scales them, while the packet
  // counters above arrive as finished text.
  lines.push_back(h::kv_line("Bytes Sent", h::format_bytes(h::nested_u64_or_zero(v, "stats", "bytes_sent"))));
  lines.push_back(h::kv_line("Bytes Recv", h::format_bytes(h::nested_u64_or_zero(v, "stats", "bytes_recv"))));
}

// Summary appends five lines with the header and Full nine. No blank line follows, unlike the
// transport section, so a caller that adds more must separate it.
void add_mmp_section(std::vector<tui::Line>& lines, Value v, Quality quality, MmpScope scope) {
  const bool full = scope == MmpScope::Full;
  lines.push_back(h::section_header("MMP Metrics"));
  if (full) {
    lines.push_back(h::kv_line("Mode", h::nested_text(v, "mmp", "mode")));
  }
  lines.push_back(h::kv_line("SRTT", h::nested_f64(v, "mmp", "srtt_ms", 1) + "ms"));
  lines.push_back(h::kv_line("Loss Rate", h::nested_f64_prefer(v, "mmp", "smoothed_loss", "loss_rate", 4)));
  lines.push_back(h::kv_line("ETX", h::nested_f64_prefer(v, "mmp", "smoothed_etx", "etx", 2)));
  lines.push_back(h::kv_line(quality.label, h::nested_f64(v, "mmp", quality.key, 2)));
  if (!full) return;
  lines.push_back(h::kv_line("Goodput", h::nested_throughput(v, "mmp", "goodput_bps")));
  lines.push_back(h::kv_line("Delivery Fwd", h::nested_f64(v, "mmp", "delivery_ratio_forward", 3)));
  lines.push_back(h::kv_line("Delivery Rev", h::nested_f64(v, "mmp", "delivery_ratio_reverse", 3)));
}

}  // namespace mirntop::ui::detail
