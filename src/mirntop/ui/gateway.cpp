/*
 * Draws the gateway's status over a table of its NAT mappings. The status value and the mappings
 * are obtained separately from the app, so the table is drawn even while the status part still
 * waits for its answer. Availability is checked before either, and an unreachable gateway replaces
 * the whole tab with a notice. The pool figures are worked out in pool_usage, apart from the
 * drawing, and the table itself goes through the shared draw_data_table.
 */
#include "mirntop/ui/gateway.hpp"

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/ui/columns.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "tui/widgets/gauge.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::gateway {
namespace {

using model::Value;
using tui::Color;
using tui::Constraint;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

void draw_summary(tui::Buffer& buf, Value gw, tui::Rect area) {
  const Style white = Style().fg(Color::White);
  const Style number = Style().fg(Color::Cyan).bold();
  // Missing counters show as 0, not as "-". The lambda holds references to locals, so it must not
  // outlive this call.
  const auto num = [&](std::string_view key) {
    return Span(fmt::format("{}", h::u64_or_zero(gw, key)), number);
  };

  std::vector<tui::Line> lines;
  lines.emplace_back(std::vector<Span>{
      Span(std::string(" pool: "), dark),
      Span(std::string(h::str_field(gw, "pool_cidr")), white),
      Span(std::string("  iface: "), dark),
      Span(std::string(h::str_field(gw, "lan_interface")), white),
      Span(std::string("  dns: "), dark),
      Span(fmt::format("{} {} {}", h::str_field(gw, "dns_listen"), marks(buf).arrow,
                       h::str_field(gw, "dns_upstream")),
           white),
      Span(std::string("  ttl: "), dark),
      Span(fmt::format("{}s", h::u64_or_zero(gw, "dns_ttl")), white),
      Span(std::string("  grace: "), dark),
      Span(fmt::format("{}s", h::u64_or_zero(gw, "pool_grace_period")), white),
  });
  lines.emplace_back(std::vector<Span>{
      Span(std::string(" total: "), dark),
      num("pool_total"),
      Span(std::string("  allocated: "), dark),
      num("pool_allocated"),
      Span(std::string("  active: "), dark),
      num("pool_active"),
      Span(std::string("  draining: "), dark),
      num("pool_draining"),
      Span(std::string("  free: "), dark),
      num("pool_free"),
  });
  lines.emplace_back(std::vector<Span>{
      Span(std::string(" NAT mappings: "), dark),
      num("nat_mappings"),
      Span(std::string("  uptime: "), dark),
      Span(format_uptime(h::u64_or_zero(gw, "uptime_secs"))),
  });
  h::draw_text_block(buf, area, " Gateway ", std::move(lines));
}

void draw_gauge(tui::Buffer& buf, Value gw, tui::Rect area) {
  const std::uint64_t allocated = h::u64_or_zero(gw, "pool_allocated");
  const std::uint64_t total = h::u64_or_zero(gw, "pool_total");
  const PoolUsage usage = pool_usage(allocated, total);
  tui::Gauge()
      .block(h::titled_block(" Pool Utilization "))
      .gauge_style(Style().fg(usage.color))
      .ratio(usage.ratio)
      .label(Span(fmt::format("{}/{} allocated ({:.1f}%)", allocated, total, usage.percent)))
      .render(area, buf);
}

// The cells must keep the order of the header and the columns in draw_mappings, as they are
// matched by position only.
tui::Row mapping_row(Value m) {
  const std::string_view state = h::str_field(m, "state");
  // Both times stay optional so that a missing one shows as "-" and a real zero as "0s ago" or
  // "0s".
  const auto last_ref = h::as_u64(h::member(m, "last_ref_secs"));
  const auto age = h::as_u64(h::member(m, "age_secs"));
  tui::Row row({
      tui::TableCell(std::string(h::str_field(m, "virtual_ip"))),
      tui::TableCell(std::string(h::str_field(m, "dns_name"))),
      tui::TableCell(h::truncate_hex(h::str_field(m, "mesh_addr"), 24)),
      tui::TableCell(std::string(state)),
      tui::TableCell(h::u64_field(m, "sessions")),
      tui::TableCell(age ? format_duration_secs(*age) : std::string("-")),
      tui::TableCell(last_ref ? fmt::format("{}s ago", *last_ref) : std::string("-")),
  });
  // The state colours the whole row; one that is neither of these two keeps the default style.
  if (state == "Active") {
    row.style = Style().fg(Color::Green);
  } else if (state == "Draining") {
    row.style = Style().fg(Color::Yellow);
  }
  return row;
}

void draw_mappings(tui::Buffer& buf, App& app, tui::Rect area) {
  const std::span<const Value> mappings = app.shown(Tab::Gateway);
  const std::size_t count = mappings.size();

  // Only the rows that show are built, so a frame costs the same with ten mappings or ten thousand.
  const auto make_row = [mappings](std::size_t i) { return mapping_row(mappings[i]); };
  tui::TableState& state = app.table_state(Tab::Gateway);
  // Addresses and names give way to the state and the numbers on a narrow screen.
  static constexpr Column columns[] = {{Constraint::Min(18), true},     {Constraint::Min(30), true},
                                       {Constraint::Min(26), true},     {Constraint::Length(10), false},
                                       {Constraint::Length(10), false}, {Constraint::Length(10), false},
                                       {Constraint::Length(12), false}};
  // The title gets two counts: the rows shown and all stored mappings, which differ while a filter
  // is on. Scrolling and the scrollbar work with the first, which must also be the length of the
  // span that make_row indexes.
  draw_data_table(
      buf, area, state,
      {.columns = columns,
       .header = {"Virtual IP", "DNS Name", "Mesh Addr", "State", "Sessions", "Age", "Last Ref"},
       .title = table_title("NAT Mappings", app.view(Tab::Gateway), count, app.store().mappings().size()),
       .rows = count,
       .make_row = make_row,
       .marker = marks(buf).selected});
}

}  // namespace

// Keeps the two largest units and drops the rest without rounding: 7325 seconds is 2 hours with
// 125 left over, which gives "2h 2m" and loses 5 seconds. The limits are exclusive, so 60 already
// reads "1m 0s".
std::string format_duration_secs(std::uint64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  if (s < 86400) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

std::string format_uptime(std::uint64_t secs) {
  return h::format_uptime(secs);
}

PoolUsage pool_usage(std::uint64_t allocated, std::uint64_t total) {
  PoolUsage usage;
  // The zero test avoids dividing by an empty pool's total. Both counts are converted first, since
  // integer division would give 0 for every partly filled pool.
  const double ratio = total == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(total);
  // Capped because allocated may exceed total in the answer, and a gauge is filled to 1 at most.
  usage.ratio = std::min(ratio, 1.0);
  usage.percent = std::min(ratio * 100.0, 100.0);
  // Both limits are strict. Of 256 addresses, 179 (69.9%) is green, 180 (70.3%) yellow and 231
  // (90.2%) red.
  usage.color = usage.percent > 90.0 ? Color::Red : usage.percent > 70.0 ? Color::Yellow : Color::Green;
  return usage;
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  if (!app.gateway_available()) {
    h::draw_notice(buf, area, " Gateway ", "  Gateway not running");
    return;
  }
  // The status blocks below use 7 and 3 of these 12 rows, which leaves two blank rows above the
  // table.
  const auto parts = tui::Layout::vertical({Constraint::Length(12), Constraint::Min(1)}).split(area);
  if (const Value* gw = app.stored(Tab::Gateway)) {
    const auto status =
        tui::Layout::vertical({Constraint::Length(7), Constraint::Length(3), Constraint::Min(0)})
            .split(parts[0]);
    draw_summary(buf, *gw, status[0]);
    draw_gauge(buf, *gw, status[1]);
  } else {
    h::draw_waiting(buf, parts[0]);
  }
  draw_mappings(buf, app, parts[1]);
}

}  // namespace mirntop::ui::gateway
