/*
 * Draws the Node tab from the stored status answer and from the history of the node itself.
 * `draw_tab` turns the status value into bordered sections (runtime, identity, state, traffic,
 * then two charts when there is history) and hands the list to `draw_body`, which lays them out as
 * one scrolled body. The sections are built anew on each draw; besides the buffer, the only output
 * is the body recorded in `facts`. The drawing function is private to its namespace block and is
 * reached through the `tab` description at the end.
 */
#include "mirntop/ui/dashboard.hpp"

#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/helpers.hpp"
#include "mirntop/ui/trends.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::dashboard {
namespace {

namespace h = helpers;
using mirn::json::Value;
using tui::Color;
using tui::Span;
using tui::Style;

Span label(std::string_view text) {
  return Span(std::string(text), Style().fg(Color::DarkGray));
}
Span value(std::string_view text) {
  return Span(std::string(text));
}
Span count(std::string text) {
  return Span(std::move(text), Style().fg(Color::Cyan).bold());
}

// Three outcomes, not two: when no boolean can be read the text is "-", so an unknown setting is
// not shown as "no".
std::string leaf_text(Value status) {
  const auto leaf = h::as_bool(h::member(status, "is_leaf_only"));
  if (!leaf) return "-";
  return *leaf ? "yes" : "no";
}

// The test is for presence, not for the number: a size of 0 gives "~0", and "-" appears only when
// no size can be read.
std::string mesh_text(Value status) {
  const auto size = h::as_u64(h::member(status, "estimated_mesh_size"));
  return size ? fmt::format("~{}", *size) : std::string("-");
}

}  // namespace

std::string uptime_text(std::uint64_t seconds) {
  return h::format_uptime(seconds);
}

tui::Line fwd_line(Value status, std::string_view label_text, std::string_view packets_member,
                   std::string_view bytes_member) {
  return h::forwarding_line(status, label_text, packets_member, bytes_member);
}

namespace {

void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const Value* stored = app.stored(Answer::Status);
  // Without a stored status there is nothing to lay out, so the function leaves early and
  // `facts.body` stays as the caller had it.
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const Value s = *stored;
  const std::uint64_t uptime = h::u64_or_zero(s, "uptime_secs");
  std::vector<Section> sections;
  // Four lines in at least five rows: since lines are flowed to the width, one of them can wrap
  // onto a second row before the block grows and pushes the blocks below it down.
  sections.push_back(Section{
      .title = " Runtime ", .min_rows = 5,
      .lines = {
          tui::Line({label(" ver: "), value(h::str_field(s, "version")), label("  pid: "),
                     value(h::u64_field(s, "pid")), label("  uptime: "), value(uptime_text(uptime))}),
          tui::Line({label(" exe: "), value(h::str_field(s, "exe_path"))}),
          tui::Line({label(" ctl: "), value(h::str_field(s, "control_socket"))}),
          tui::Line({label(" tun: "), value(h::str_field(s, "tun_name"))}),
      }});
  // Three lines in five rows leave two rows for wrapping in a narrow area.
  sections.push_back(Section{.title = " Identity ", .min_rows = 5,
                             .lines = {
                                 tui::Line({label(" npub:      "), value(h::str_field(s, "npub"))}),
                                 tui::Line({label(" node_addr: "), value(h::str_field(s, "node_addr"))}),
                                 tui::Line({label(" ipv6:      "), value(h::str_field(s, "ipv6_addr"))}),
                             }});
  sections.push_back(Section{
      .title = " State ", .min_rows = 3,
      .lines = {
          tui::Line({label(" state: "), value(h::str_field(s, "state")), label("  tun: "),
                     value(h::str_field(s, "tun_state")), label("  mtu: "),
                     value(h::u64_field(s, "effective_ipv6_mtu")), label("  leaf: "), value(leaf_text(s))}),
          tui::Line({label(" peers: "), count(h::u64_field(s, "peer_count")), label("  sessions: "),
                     count(h::u64_field(s, "session_count")), label("  links: "),
                     count(h::u64_field(s, "link_count")), label("  transports: "),
                     count(h::u64_field(s, "transport_count")), label("  connections: "),
                     count(h::u64_field(s, "connection_count")), label("  mesh: "), count(mesh_text(s))}),
      }});
  // The rates and the charts come from the history (a replay has none).
  const history::ItemRef node = history::ItemRef::node();
  // Decided once for the whole draw, so the rate lines and the charts come and go together.
  const bool timed = app.history.contains(node);
  const auto rate = [&](history::Series series) {
    return trends::rate_text(app.history.latest(node, series));
  };
  using history::Series;
  // Without history six lines are pushed, counting the blank one, and `min_rows` pads them to
  // seven; with history the three rate lines make nine.
  Section traffic{.title = " Traffic ", .min_rows = 7};
  traffic.lines.push_back(h::section_header("TUN (IPv6)"));
  // Tx goes with the delivered counters and Rx with the originated ones. The rate lines and the
  // chart below use the same pairing, so a change here has to be made in all three places.
  traffic.lines.push_back(fwd_line(s, "Tx", "delivered_packets", "delivered_bytes"));
  traffic.lines.push_back(fwd_line(s, "Rx", "originated_packets", "originated_bytes"));
  if (timed) {
    traffic.lines.push_back(h::kv_line("Tx Rate", rate(Series::DeliveredBytesRate)));
    traffic.lines.push_back(h::kv_line("Rx Rate", rate(Series::OriginatedBytesRate)));
  }
  traffic.lines.emplace_back();
  traffic.lines.push_back(h::section_header("Forwarded (transit)"));
  traffic.lines.push_back(fwd_line(s, "Packets", "forwarded_packets", "forwarded_bytes"));
  if (timed) traffic.lines.push_back(h::kv_line("Fwd Rate", rate(Series::ForwardedBytesRate)));
  sections.push_back(std::move(traffic));
  // The charts of the node over the chart window, each in a block of its own.
  const auto chart_section = [&](std::string title, const trends::ChartDescription& described) {
    // The drawing function runs later, inside `draw_body`, when this lambda has returned. It
    // therefore captures `title` and `drawing` by value; references to them would dangle. The two
    // extra rows of `custom_height` are the top and bottom border, so that the inner area is left
    // with the full height of the chart.
    const Drawing drawing = trends::chart(app, node, described);
    sections.push_back(Section{.title = title,
                               .custom_height = static_cast<std::uint16_t>(drawing.height + 2),
                               .custom = [title, drawing](tui::Buffer& b, tui::Rect r) {
                                 const tui::Block block = h::titled_block(title);
                                 block.render(r, b);
                                 drawing.draw(b, block.inner(r));
                               }});
  };
  if (timed) {
    chart_section(" Traffic over time ", {"Traffic", trends::Unit::Throughput,
                                          {{"TUN Tx", Series::DeliveredBytesRate, Color::Cyan},
                                           {"TUN Rx", Series::OriginatedBytesRate, Color::Magenta},
                                           {"Forwarded", Series::ForwardedBytesRate, Color::Green}}});
    chart_section(" Peers and sessions ", {"Counts", trends::Unit::Count,
                                           {{"Peers", Series::PeerCount, Color::Cyan},
                                            {"Sessions", Series::SessionCount, Color::Magenta}}});
  }
  Facts::Scrolled body;
  // The sections are moved in and must not be used after this call. The scroll offset is only read
  // here; `draw_body` keeps it within the body and reports the outcome through `body`.
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Node)], body);
  facts.body = body;
}

// Empty because the tab names no fetches of its own; what it shows is the status answer given as
// `.answer`.
constexpr std::array<Answer, 0> fetches{};

}  // namespace

const TabDescription tab{
    .tab = Tab::Node,
    .title = "Node",
    .short_title = "Node",
    .group = 0,
    .fetches = fetches,
    .answer = Answer::Status,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::dashboard
