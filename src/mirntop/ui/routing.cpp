/*
 * Draws the Routing tab as a scrollable body of three blocks: routing state, coordinate cache and
 * statistics. The counters shown are listed in constant tables that pair a label with a JSON key,
 * and the drawing code walks those tables, so a new counter is normally just a new row. Two stored
 * answers feed the tab. Without the routing answer only a waiting notice is drawn; without the
 * cache answer just the cache block shows that it is waiting.
 */
#include "mirntop/ui/routing.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::routing {
namespace {

using mirn::json::Value;
using tui::Color;
using tui::Style;
namespace h = helpers;

// A missing value gives a dash, so it cannot be mistaken for a duration of 0.
std::string duration_ms_text(Value v, std::string_view key) {
  const auto ms = h::as_u64(h::member(v, key));
  return ms ? h::format_duration_ms(*ms) : std::string("-");
}

// The daemon's value is a ratio, not a percentage: 0.256 becomes "25.6%". It is not clamped, so a
// ratio above 1 shows as more than 100%.
std::string percent_text(Value v, std::string_view key) {
  const auto ratio = h::as_f64(h::member(v, key));
  return ratio ? fmt::format("{:.1f}%", *ratio * 100.0) : std::string("-");
}

std::vector<tui::Line> state_lines(Value routing) {
  std::vector<tui::Line> lines;
  lines.push_back(h::kv_line("Coord Cache", h::u64_field(routing, "coord_cache_entries")));
  lines.push_back(h::kv_line("Identity Cache", h::u64_field(routing, "identity_cache_entries")));
  lines.push_back(h::kv_line("Pending Lookups", h::u64_field(routing, "pending_lookups")));
  lines.push_back(h::kv_line("Recent Requests", h::u64_field(routing, "recent_requests")));
  return lines;
}

// Takes a pointer so that an answer that has not arrived (null, one waiting line) differs from one
// that arrived with fields missing, which still gets its five lines.
std::vector<tui::Line> cache_lines(const Value* cache) {
  std::vector<tui::Line> lines;
  if (cache == nullptr) {
    lines.push_back(h::waiting_line());
  } else {
    lines.push_back(h::kv_line("Entries", fmt::format("{} / {}", h::u64_field(*cache, "entries"),
                                                      h::u64_field(*cache, "max_entries"))));
    lines.push_back(h::kv_line("Fill Ratio", percent_text(*cache, "fill_ratio")));
    lines.push_back(h::kv_line("Default TTL", duration_ms_text(*cache, "default_ttl_ms")));
    lines.push_back(h::kv_line("Expired", h::u64_field(*cache, "expired")));
    lines.push_back(h::kv_line("Avg Age", duration_ms_text(*cache, "avg_age_ms")));
  }
  return lines;
}

// One row of the forwarding table: the label and the JSON keys of its packet and byte counters.
// The views own nothing, so they must point at text that outlives the table, as string literals
// do.
struct Fwd {
  std::string_view label;
  std::string_view packets;
  std::string_view bytes;
};

// Keep the array size in step with the rows. Too many rows fail to compile, but too few compile
// and leave blank entries at the end, which would be drawn as lines without a label. The same
// holds for the counter tables below.
constexpr std::array<Fwd, 9> forwarding_rows{{
    {"Received", "received_packets", "received_bytes"},
    {"Delivered", "delivered_packets", "delivered_bytes"},
    {"Forwarded", "forwarded_packets", "forwarded_bytes"},
    {"Originated", "originated_packets", "originated_bytes"},
    {"Decode Error", "decode_error_packets", "decode_error_bytes"},
    {"TTL Exhausted", "ttl_exhausted_packets", "ttl_exhausted_bytes"},
    {"No Route", "drop_no_route_packets", "drop_no_route_bytes"},
    {"MTU Exceeded", "drop_mtu_exceeded_packets", "drop_mtu_exceeded_bytes"},
    {"Send Error", "drop_send_error_packets", "drop_send_error_bytes"},
}};

constexpr std::array<h::Counter, 11> request_rows{{
    {"Received", "req_received"},
    {"Forwarded", "req_forwarded"},
    {"Initiated", "req_initiated"},
    {"Deduplicated", "req_deduplicated"},
    {"Target Is Us", "req_target_is_us"},
    {"Duplicate", "req_duplicate"},
    {"Bloom Miss", "req_bloom_miss"},
    {"Backoff Suppressed", "req_backoff_suppressed"},
    {"Fwd Rate Limited", "req_forward_rate_limited"},
    {"TTL Exhausted", "req_ttl_exhausted"},
    {"Decode Error", "req_decode_error"},
}};

constexpr std::array<h::Counter, 7> response_rows{{
    {"Received", "resp_received"},
    {"Accepted", "resp_accepted"},
    {"Forwarded", "resp_forwarded"},
    {"Timed Out", "resp_timed_out"},
    {"Identity Miss", "resp_identity_miss"},
    {"Proof Failed", "resp_proof_failed"},
    {"Decode Error", "resp_decode_error"},
}};

constexpr std::array<h::Counter, 3> error_signal_rows{{
    {"Coords Required", "coords_required"},
    {"Path Broken", "path_broken"},
    {"MTU Exceeded", "mtu_exceeded"},
}};

constexpr std::array<h::Counter, 4> congestion_rows{{
    {"CE Forwarded", "ce_forwarded"},
    {"CE Received", "ce_received"},
    {"Congestion Detected", "congestion_detected"},
    {"Kernel Drops", "kernel_drop_events"},
}};

// Requests and responses name the same "discovery" group; only the req_ and resp_ prefixes of
// their keys tell the counters apart. "Received" and "Decode Error" therefore appear under both
// headings with different values.
constexpr std::array<h::CounterSection, 2> discovery_sections{{
    {"Discovery Requests", "discovery", request_rows},
    {"Discovery Responses", "discovery", response_rows},
}};

constexpr std::array<h::CounterSection, 2> signal_sections{{
    {"Error Signals", "error_signals", error_signal_rows},
    {"Congestion", "congestion", congestion_rows},
}};

}  // namespace

// Sits between two unnamed namespaces because the header declares it, so it needs external
// linkage; draw_tab below calls it once for each forwarding row.
tui::Line fwd_line(Value routing, std::string_view label, std::string_view packets_key,
                   std::string_view bytes_key) {
  return h::forwarding_line(routing, label, packets_key, bytes_key);
}

namespace {

// The routing answer decides whether there is a body at all. When it is missing the function
// returns early and leaves facts.body as the caller passed it.
void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const Value* stored = app.stored(Answer::Routing);
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const Value routing = *stored;
  // The left column of the statistics block holds forwarding and discovery counters; the signal
  // and congestion counters go to its right column.
  std::vector<tui::Line> left;
  left.push_back(h::section_header("Forwarding"));
  for (const Fwd& f : forwarding_rows) left.push_back(fwd_line(routing, f.label, f.packets, f.bytes));
  left.emplace_back();
  for (tui::Line& line : h::counter_section_lines(routing, discovery_sections)) left.push_back(std::move(line));
  std::vector<Section> sections;
  // The minimum heights of the first two blocks are one more than the lines they hold when filled:
  // four lines with 5 rows, five lines with 6. Adding a line to state_lines or cache_lines means
  // looking at these numbers too.
  sections.push_back(Section{.title = " Routing State ", .min_rows = 5, .lines = state_lines(routing)});
  sections.push_back(Section{.title = " Coordinate Cache ", .min_rows = 6, .lines = cache_lines(app.stored(Answer::Cache))});
  sections.push_back(Section{.title = " Routing Statistics ",
                             .lines = std::move(left),
                             .right = h::counter_section_lines(routing, signal_sections)});
  // The app is const while drawing, so the scroll offset is only read here. What draw_body reports
  // about the scrolled body goes back to the caller through facts.
  Facts::Scrolled body;
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Routing)], body);
  facts.body = body;
}

// Answer::Cache is needed for the coordinate cache block alone; the tab's main answer is Routing.
constexpr Answer fetches[] = {Answer::Routing, Answer::Cache};

}  // namespace

// This tab has no table, detail pane or keys of its own, so it supplies a draw function in place
// of the shared table drawing that Peers, Sessions and Transports use.
const TabDescription tab{
    .tab = Tab::Routing,
    .title = "Routing",
    .short_title = "Routing",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Routing,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::routing
