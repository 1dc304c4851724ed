/*
 * Draws the gateway's status above its table of NAT mappings. draw_tab turns the stored Gateway
 * answer into sections, works out how many rows they may take, draws them with draw_body and gives
 * the remaining area to the shared table drawing. What the body drawing reports is passed back
 * through facts. The rows, keys and colours of the table come from the callbacks in `columns` and
 * `table`, which read each mapping's JSON. `tab` ties the drawing, the answers to fetch and the
 * table together.
 */
#include "mirntop/ui/gateway.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/data_table.hpp"
#include "mirntop/ui/detail.hpp"
#include "mirntop/ui/table_keys.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/marks.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "tui/widgets/gauge.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/table.hpp"

namespace mirntop::ui::gateway {
namespace {

using mirn::json::Value;
using tui::Color;
using tui::Constraint;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// Labels are dark gray, the colour that flow takes for the start of a field, so a line passed
// through it breaks before a label. The two blanks in front of a label separate it from the value
// before it.
std::vector<tui::Line> summary_lines(const Marks& marks_of, Value gw) {
  const Style white = Style().fg(Color::White);
  const Style number = Style().fg(Color::Cyan).bold();
  // A missing counter shows as 0 here, unlike the text fields, which show "-".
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
      Span(fmt::format("{} {} {}", h::str_field(gw, "dns_listen"), marks_of.arrow,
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
  return lines;
}

// The label prints the raw counts beside the capped percentage, so 12 allocated of 10 reads "12/10
// allocated (100.0%)".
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

// The callbacks that append need `out` to arrive empty, or earlier text would stay in front of the
// value; the number columns assign it instead.
constexpr std::array<ColumnDescription, 7> columns{{
    {.header = "Virtual IP",
     .kind = ColumnKind::Text,
     .width = 18,
     .priority = 9,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "virtual_ip")); }},
    {.header = "DNS Name",
     .kind = ColumnKind::Text,
     .width = 30,
     .priority = 5,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "dns_name")); }},
    {.header = "Mesh Addr",
     .kind = ColumnKind::Text,
     .width = 26,
     .priority = 4,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "mesh_addr")); }},
    {.header = "State",
     .kind = ColumnKind::State,
     .width = 10,
     .priority = 8,
     .text = [](const RowRef& r, std::string& out) { out.append(h::str_field(r.item, "state")); }},
    {.header = "Sessions",
     .kind = ColumnKind::Number,
     .width = 10,
     .priority = 6,
     .text = [](const RowRef& r, std::string& out) { out = h::u64_field(r.item, "sessions"); }},
    {.header = "Age",
     .kind = ColumnKind::Number,
     .width = 10,
     .priority = 3,
     .text = [](const RowRef& r, std::string& out) {
       // Tested as an optional, so an age of 0 shows as "0s" and only an absent one as "-".
       const auto age = h::as_u64(h::member(r.item, "age_secs"));
       out = age ? format_duration_secs(*age) : std::string("-");
     }},
    {.header = "Last Ref",
     .kind = ColumnKind::Number,
     .width = 12,
     .priority = 2,
     .text = [](const RowRef& r, std::string& out) {
       // Stays in seconds however large it gets: 125 shows as "125s ago", where the Age column
       // would say "2m 5s".
       const auto last_ref = h::as_u64(h::member(r.item, "last_ref_secs"));
       out = last_ref ? fmt::format("{}s ago", *last_ref) : std::string("-");
     }},
}};

// The state must match exactly, capital letter included; any other text keeps the default style.
Style mapping_style(const RowRef& r) {
  const std::string_view state = h::str_field(r.item, "state");
  if (state == "Active") return Style().fg(Color::Green);
  if (state == "Draining") return Style().fg(Color::Yellow);
  return Style();
}

void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts);

// Both answers are needed: the status part reads Gateway, and the table rows come from Mappings.
constexpr Answer fetches[] = {Answer::Gateway, Answer::Mappings};
constexpr Answer rows_from[] = {Answer::Mappings};

}  // namespace

// Shows the two largest units and drops the rest without rounding: 7325 seconds is 2 hours and 125
// seconds over, so "2h 2m", and the last 5 seconds are lost.
std::string format_duration_secs(std::uint64_t s) {
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m {}s", s / 60, s % 60);
  if (s < 86400) return fmt::format("{}h {}m", s / 3600, (s % 3600) / 60);
  return fmt::format("{}d {}h", s / 86400, (s % 86400) / 3600);
}

std::string format_uptime(std::uint64_t secs) {
  return h::format_uptime(secs);
}

// The zero test avoids a division by zero. Colours change strictly above their limits: 80 of 100
// is yellow and 95 of 100 is red, while exactly 90% is still yellow.
PoolUsage pool_usage(std::uint64_t allocated, std::uint64_t total) {
  PoolUsage usage;
  const double ratio = total == 0 ? 0.0 : static_cast<double>(allocated) / static_cast<double>(total);
  usage.ratio = std::min(ratio, 1.0);
  usage.percent = std::min(ratio * 100.0, 100.0);
  usage.color = usage.percent > 90.0 ? Color::Red : usage.percent > 70.0 ? Color::Yellow : Color::Green;
  return usage;
}

namespace {

void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  // Returns before facts is touched, so facts.body keeps what the caller had in it.
  if (!app.gateway_available()) {
    h::draw_notice(buf, area, " Gateway ", "  Gateway not running");
    return;
  }
  std::vector<Section> sections;
  if (const Value* gw = app.stored(Answer::Gateway)) {
    sections.push_back(Section{.title = " Gateway ", .lines = summary_lines(marks(buf), *gw)});
    // The drawing callback holds its own copy of the Value, not the pointer into the app's store.
    const Value status = *gw;
    // Three rows are the top border, one row of gauge and the bottom border.
    sections.push_back(Section{.title = " Pool Utilization ",
                               .custom_height = 3,
                               .custom = [status](tui::Buffer& b, tui::Rect r) { draw_gauge(b, status, r); }});
  } else {
    // Only the status part waits; the table below is drawn in either case.
    sections.push_back(Section{.lines = {h::waiting_line()}});
  }
  // The status takes the rows it needs, and at most half of the area while the table needs the rest.
  const std::size_t wanted = body_height(sections, area.width);
  // The cap is the larger of half the area and all but five rows. At height 24 that is 19, so a
  // status of 8 rows gets all 8; at height 8 it is 4. The test for more than 5 rows keeps the
  // unsigned subtraction from wrapping.
  const auto status_rows = static_cast<std::uint16_t>(std::min<std::size_t>(wanted, std::max<std::size_t>(area.height / 2, area.height > 5 ? area.height - 5U : 0U)));
  const auto parts = tui::Layout::vertical({Constraint::Length(status_rows), Constraint::Min(1)}).split(area);
  Facts::Scrolled body;
  draw_body(buf, parts[0], std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Gateway)], body);
  facts.body = body;
  detail::draw_table_tab(buf, parts[1], app, facts);
}

}  // namespace

const TableDescription table{
    .name = "NAT Mappings",
    .columns = columns,
    .sortable = false,
    .items = [](const Store& store) { return store.mappings(); },
    .key = [](const RowRef& r) -> std::optional<ItemKey> {
      // Read directly and not with str_field, whose "-" for a missing address would give all such
      // rows the same key. Without an address the row has no key.
      const auto ip = r.item.member("virtual_ip").str();
      if (!ip) return std::nullopt;
      return ItemKey{.text = std::string(*ip)};
    },
    .rows_from = rows_from,
    .row_style = mapping_style,
    .marker = [](const Marks& m) { return m.selected; },
};

const TabDescription tab{
    .tab = Tab::Gateway,
    .title = "Gateway",
    .short_title = "Gateway",
    .group = 3,
    .source = Source::Gateway,
    .fetches = fetches,
    .answer = Answer::Gateway,
    .table = &table,
    .draw = draw_tab,
    .keys = filtered_table_keys(),
};

}  // namespace mirntop::ui::gateway
