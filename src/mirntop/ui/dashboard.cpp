/*
 * Draws the node's status as four stacked, bordered blocks, all read from the single status value
 * stored for the Node tab. The value is fetched first, and without one only the waiting text
 * appears, so the code that builds the blocks can rely on having it. Each block is a list of lines
 * put together from small span helpers that fix the colours: dark gray labels, unstyled values,
 * cyan bold counts. A missing member never stops the drawing; it shows as "-" or counts as zero,
 * depending on the reader chosen for it.
 */
#include "mirntop/ui/dashboard.hpp"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::dashboard {
namespace {

namespace h = helpers;
using model::Value;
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

// Has three outcomes: "-" when the member is missing or not a boolean, otherwise yes or no. The
// optional is tested before its content, because a stored false is a real answer and must show as
// "no", not as "-".
std::string leaf_text(Value status) {
  const auto leaf = h::as_bool(h::member(status, "is_leaf_only"));
  if (!leaf) return "-";
  return *leaf ? "yes" : "no";
}

// The tilde marks the number as an estimate, so 120 shows as "~120". The test is for presence, not
// for a non-zero number, so a reported 0 shows as "~0" and only a missing size as "-".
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

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const Value* stored = app.stored(Tab::Node);
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  Value s = *stored;
  // The heights include each block's two border rows, leaving 5, 5, 3 and 7 rows for text, of
  // which 4, 3, 2 and 6 are used. A block that gains more lines than that needs a larger height
  // here, or they are cut off. The last part takes the remaining rows and stays undrawn, so the
  // blocks need not stretch on a tall screen.
  const auto rows =
      tui::Layout::vertical({tui::Constraint::Length(7), tui::Constraint::Length(7),
                             tui::Constraint::Length(5), tui::Constraint::Length(9), tui::Constraint::Min(0)})
          .split(area);

  // Read as a number because uptime_text needs one; a missing uptime therefore shows as zero
  // seconds, while a missing pid shows as "-".
  const std::uint64_t uptime = h::u64_or_zero(s, "uptime_secs");
  h::draw_text_block(
      buf, rows[0], " Runtime ",
      {
          tui::Line({label(" ver: "), value(h::str_field(s, "version")), label("  pid: "),
                     value(h::u64_field(s, "pid")), label("  uptime: "), value(uptime_text(uptime))}),
          tui::Line({label(" exe: "), value(h::str_field(s, "exe_path"))}),
          tui::Line({label(" ctl: "), value(h::str_field(s, "control_socket"))}),
          tui::Line({label(" tun: "), value(h::str_field(s, "tun_name"))}),
      });

  h::draw_text_block(buf, rows[1], " Identity ",
                     {
                         tui::Line({label(" npub:      "), value(h::str_field(s, "npub"))}),
                         tui::Line({label(" node_addr: "), value(h::str_field(s, "node_addr"))}),
                         tui::Line({label(" ipv6:      "), value(h::str_field(s, "ipv6_addr"))}),
                     });

  h::draw_text_block(
      buf, rows[2], " State ",
      {
          tui::Line({label(" state: "), value(h::str_field(s, "state")), label("  tun: "),
                     value(h::str_field(s, "tun_state")), label("  mtu: "),
                     value(h::u64_field(s, "effective_ipv6_mtu")), label("  leaf: "), value(leaf_text(s))}),
          tui::Line({label(" peers: "), count(h::u64_field(s, "peer_count")), label("  sessions: "),
                     count(h::u64_field(s, "session_count")), label("  links: "),
                     count(h::u64_field(s, "link_count")), label("  transports: "),
                     count(h::u64_field(s, "transport_count")), label("  connections: "),
                     count(h::u64_field(s, "connection_count")), label("  mesh: "), count(mesh_text(s))}),
      });

  // All three counter lines read the same `forwarding` object of the status, and if it is absent
  // they show zeros rather than dashes.
  h::draw_text_block(buf, rows[3], " Traffic ",
                     {
                         h::section_header("TUN (IPv6)"),
                         fwd_line(s, "Tx", "delivered_packets", "delivered_bytes"),
                         fwd_line(s, "Rx", "originated_packets", "originated_bytes"),
                         tui::Line(),
                         h::section_header("Forwarded (transit)"),
                         fwd_line(s, "Packets", "forwarded_packets", "forwarded_bytes"),
                     });
}

}  // namespace mirntop::ui::dashboard
