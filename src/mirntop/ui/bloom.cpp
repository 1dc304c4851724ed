/*
 * Draws the stored Filters answer as three text blocks, one above the other. draw fetches the
 * answer from the app and, when there is none, calls draw_waiting and stops. Otherwise it splits
 * the area and hands each part to a function that reads its fields by key through the helpers. The
 * counter labels and their keys are constant tables, so a new counter is a new row there.
 */
#include "mirntop/ui/bloom.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::bloom {
namespace {

using model::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// A field that does not read as a boolean shows as "-", which keeps unknown apart from "no".
std::string yes_no(Value v, std::string_view key) {
  const auto b = h::as_bool(h::member(v, key));
  return b ? std::string(*b ? "yes" : "no") : std::string("-");
}

void draw_state(tui::Buffer& buf, Value bloom, tui::Rect area) {
  std::vector<tui::Line> lines;
  lines.push_back(h::kv_line("Node Addr", h::truncate_hex(h::str_field(bloom, "own_node_addr"), 16)));
  lines.push_back(h::kv_line("Leaf Only", yes_no(bloom, "is_leaf_only")));
  lines.push_back(h::kv_line("Sequence", h::u64_field(bloom, "sequence")));
  lines.push_back(h::kv_line("Leaf Deps", h::u64_field(bloom, "leaf_dependent_count")));
  h::draw_text_block(buf, area, " Bloom Filter State ", std::move(lines));
}

constexpr std::array<h::Counter, 7> inbound_rows{{
    {"Received", "received"},
    {"Accepted", "accepted"},
    {"Decode Error", "decode_error"},
    {"Invalid", "invalid"},
    {"Non-V1", "non_v1"},
    {"Unknown Peer", "unknown_peer"},
    {"Stale", "stale"},
}};

constexpr std::array<h::Counter, 3> outbound_rows{{
    {"Sent", "sent"},
    {"Debounce Suppressed", "debounce_suppressed"},
    {"Send Failed", "send_failed"},
}};

// Both sections use the same "stats" key and differ only in their rows.
constexpr std::array<h::CounterSection, 2> stats_sections{{
    {"Inbound", "stats", inbound_rows},
    {"Outbound", "stats", outbound_rows},
}};

void draw_stats(tui::Buffer& buf, Value bloom, tui::Rect area) {
  h::draw_text_block(buf, area, " Bloom Announce Stats ", h::counter_section_lines(bloom, stats_sections));
}

void draw_peers(tui::Buffer& buf, Value bloom, tui::Rect area) {
  const Value peers = h::as_array(h::member(bloom, "peer_filters"));
  // The title gives the size of the whole array, however many lines the area has room for.
  h::draw_text_block(buf, area, fmt::format(" Peer Filters ({}) ", peers.size()),
                     h::list_lines(peers, area.height, "  No peers", peer_filter_line));
}

}  // namespace

tui::Line peer_filter_line(Value peer) {
  std::vector<Span> spans;
  // Eight is the span count of the full line, the one that ends in "ok".
  spans.reserve(8);
  spans.emplace_back("    " + h::column(h::str_field(peer, "display_name"), 16), Style().bold());
  spans.emplace_back(std::string("seq: "), dark);
  spans.emplace_back(h::column(h::u64_field(peer, "filter_sequence"), 6));
  // A missing or non-boolean `has_filter` counts as false, and the line ends after "none" without
  // reading fill or estimate.
  if (!h::as_bool(h::member(peer, "has_filter")).value_or(false)) {
    spans.emplace_back(std::string("none"), Style().fg(Color::Red));
    return tui::Line(std::move(spans));
  }
  const auto fill = h::as_f64(h::member(peer, "fill_ratio"));
  const auto estimate = h::as_f64(h::member(peer, "estimated_count"));
  // The ratio is a fraction of one: 0.125 shows as 12.5%. A missing number shows as "-", not as
  // zero.
  const std::string fill_text = fill ? fmt::format("{:.1f}%", *fill * 100.0) : std::string("-");
  const std::string estimate_text = estimate ? fmt::format("{:.0f}", *estimate) : std::string("-");
  spans.emplace_back(std::string("fill: "), dark);
  spans.emplace_back(h::column(fill_text, 8));
  spans.emplace_back(std::string("est: "), dark);
  spans.emplace_back(h::column(estimate_text, 6));
  spans.emplace_back(std::string("ok"), Style().fg(Color::Green));
  return tui::Line(std::move(spans));
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const Value* bloom = app.stored(Tab::Filters);
  if (bloom == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  // The first two blocks ask for fixed heights and the peer list gets the rest: an area 30 rows
  // high splits into 7, 15 and 8.
  const auto parts = tui::Layout::vertical(
                         {tui::Constraint::Length(7), tui::Constraint::Length(15), tui::Constraint::Min(3)})
                         .split(area);
  draw_state(buf, *bloom, parts[0]);
  draw_stats(buf, *bloom, parts[1]);
  draw_peers(buf, *bloom, parts[2]);
}

}  // namespace mirntop::ui::bloom
