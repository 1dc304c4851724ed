/*
 * Builds the Filters tab out of the stored bloom answer. On each call draw_tab reads that one
 * answer and turns it into three sections, which draw_body wraps, scrolls and paints. Peer rows
 * are not built up front: the list section carries a callback to peer_filter_line, run only for
 * the rows in view. The scroll position comes from the app, and what was drawn is reported back
 * through facts.
 */
#include "mirntop/ui/bloom.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/body.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::bloom {
namespace {

using mirn::json::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// A dash means the value could not be read as a boolean, which keeps it apart from a real "no".
std::string yes_no(Value v, std::string_view key) {
  const auto b = h::as_bool(h::member(v, key));
  return b ? std::string(*b ? "yes" : "no") : std::string("-");
}

std::vector<tui::Line> state_lines(Value bloom) {
  std::vector<tui::Line> lines;
  lines.push_back(h::kv_line("Node Addr", std::string(h::str_field(bloom, "own_node_addr"))));
  lines.push_back(h::kv_line("Leaf Only", yes_no(bloom, "is_leaf_only")));
  lines.push_back(h::kv_line("Sequence", h::u64_field(bloom, "sequence")));
  lines.push_back(h::kv_line("Leaf Deps", h::u64_field(bloom, "leaf_dependent_count")));
  return lines;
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

// Both sections read the same "stats" object; only the rows picked from it differ.
constexpr std::array<h::CounterSection, 2> stats_sections{{
    {"Inbound", "stats", inbound_rows},
    {"Outbound", "stats", outbound_rows},
}};

}  // namespace

tui::Line peer_filter_line(Value peer) {
  std::vector<Span> spans;
  // A full line has eight spans: the name, three label and value pairs, and the closing "ok".
  spans.reserve(8);
  spans.emplace_back("    " + h::column(h::str_field(peer, "display_name"), 16), Style().bold());
  spans.emplace_back(std::string("seq: "), dark);
  spans.emplace_back(h::column(h::u64_field(peer, "filter_sequence"), 6));
  // An absent or non-boolean has_filter counts as false. The line then ends at "none", without
  // fill or estimate.
  if (!h::as_bool(h::member(peer, "has_filter")).value_or(false)) {
    spans.emplace_back(std::string("none"), Style().fg(Color::Red));
    return tui::Line(std::move(spans));
  }
  const auto fill = h::as_f64(h::member(peer, "fill_ratio"));
  const auto estimate = h::as_f64(h::member(peer, "estimated_count"));
  // The ratio is shown as a percentage, so 0.256 becomes "25.6%"; a missing number becomes a dash.
  const std::string fill_text = fill ? fmt::format("{:.1f}%", *fill * 100.0) : std::string("-");
  const std::string estimate_text = estimate ? fmt::format("{:.0f}", *estimate) : std::string("-");
  spans.emplace_back(std::string("fill: "), dark);
  spans.emplace_back(h::column(fill_text, 8));
  spans.emplace_back(std::string("est: "), dark);
  spans.emplace_back(h::column(estimate_text, 6));
  spans.emplace_back(std::string("ok"), Style().fg(Color::Green));
  return tui::Line(std::move(spans));
}

namespace {

void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const Value* stored = app.stored(Answer::Bloom);
  // Until an answer is stored only the waiting notice is drawn, and facts.body keeps what the
  // caller had in it.
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const Value bloom = *stored;
  const Value peers = h::as_array(h::member(bloom, "peer_filters"));
  std::vector<Section> sections;
  sections.push_back(Section{.title = " Bloom Filter State ", .min_rows = 5, .lines = state_lines(bloom)});
  sections.push_back(Section{.title = " Bloom Announce Stats ", .min_rows = 13, .lines = h::counter_section_lines(bloom, stats_sections)});
  Section list{.title = fmt::format(" Peer Filters ({}) ", peers.size())};
  if (peers.size() == 0) {
    list.lines.emplace_back(Span(std::string("  No peers"), dark));
  } else {
    // The callback shares ownership of this vector, so it stays valid after this block ends and
    // when the section is moved. The values still read the stored answer, which has to live until
    // draw_body returns.
    auto items = std::make_shared<std::vector<Value>>(peers.elements().begin(), peers.elements().end());
    list.list_count = items->size();
    list.list_line = [items](std::size_t i) { return peer_filter_line((*items)[i]); };
  }
  sections.push_back(std::move(list));
  Facts::Scrolled body;
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Filters)], body);
  facts.body = body;
}

constexpr Answer fetches[] = {Answer::Bloom};

}  // namespace

const TabDescription tab{
    .tab = Tab::Filters,
    .title = "Filters",
    .short_title = "Filters",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Bloom,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::bloom
