/*
 * Turns the value stored under Tab::Tree into three stacked text blocks. The draw function fetches
 * that value once, splits the area and passes both to the block functions, which read fields
 * through the helpers and keep no state between frames. The position block ends with the line
 * path_line builds, and the peers block gets its rows from peer_line through a callback. Absent
 * fields are handled where they are read, so an incomplete answer still gives a screen.
 */
#include "mirntop/ui/tree.hpp"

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

namespace mirntop::ui::tree {
namespace {

using model::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

void draw_position(tui::Buffer& buf, Value tree, tui::Rect area) {
  // A missing or non-boolean is_root counts as false, so the parent's name is then shown instead
  // of "self (root)".
  const bool is_root = h::as_bool(h::member(tree, "is_root")).value_or(false);
  // The cut to 16 comes before the suffix is added, so " (self)" is never cut off.
  std::string root = h::truncate_hex(h::str_field(tree, "root"), 16);
  if (is_root) root += " (self)";
  // Three outcomes stay distinct: true gives "yes", false gives "no", and a field that is absent
  // or not a boolean gives "-".
  const auto signed_decl = h::as_bool(h::member(tree, "declaration_signed"));
  const std::string_view signed_text = signed_decl ? (*signed_decl ? "yes" : "no") : "-";

  std::vector<tui::Line> lines;
  lines.push_back(h::kv_line("Root", std::move(root)));
  lines.push_back(h::kv_line("Depth", h::u64_field(tree, "depth")));
  lines.push_back(
      h::kv_line("Parent", std::string(is_root ? "self (root)" : h::str_field(tree, "parent_display_name"))));
  lines.push_back(h::kv_line(
      "Declaration", fmt::format("seq {}, {}", h::u64_field(tree, "declaration_sequence"), signed_text)));
  lines.emplace_back();
  if (const Value coords = h::as_array(h::member(tree, "my_coords"))) lines.push_back(path_line(coords));
  h::draw_text_block(buf, area, " Tree Position ", std::move(lines));
}

// The size is written out: an eleventh entry does not compile until it is raised, and a size above
// the number of entries would leave empty counters at the end.
constexpr std::array<h::Counter, 10> inbound_rows{{
    {"Received", "received"},
    {"Accepted", "accepted"},
    {"Decode Error", "decode_error"},
    {"Unknown Peer", "unknown_peer"},
    {"Addr Mismatch", "addr_mismatch"},
    {"Sig Failed", "sig_failed"},
    {"Stale", "stale"},
    {"Parent Switched", "parent_switched"},
    {"Loop Detected", "loop_detected"},
    {"Ancestry Changed", "ancestry_changed"},
}};

constexpr std::array<h::Counter, 3> outbound_rows{{
    {"Sent", "sent"},
    {"Rate Limited", "rate_limited"},
    {"Send Failed", "send_failed"},
}};

constexpr std::array<h::Counter, 3> cumulative_rows{{
    {"Parent Switches", "parent_switches"},
    {"Parent Losses", "parent_losses"},
    {"Flap Dampened", "flap_dampened"},
}};

// All three sections name the same "stats" object; the split into groups is only for display.
constexpr std::array<h::CounterSection, 3> stats_sections{{
    {"Inbound", "stats", inbound_rows},
    {"Outbound", "stats", outbound_rows},
    {"Cumulative", "stats", cumulative_rows},
}};

void draw_stats(tui::Buffer& buf, Value tree, tui::Rect area) {
  h::draw_text_block(buf, area, " Tree Announce Stats ", h::counter_section_lines(tree, stats_sections));
}

void draw_peers(tui::Buffer& buf, Value tree, tui::Rect area) {
  const Value peers = h::as_array(h::member(tree, "peers"));
  // Kept at full length, unlike the root text in the position block, because peer_line compares it
  // with each peer's root for equality.
  const std::string_view own_root = h::str_field(tree, "root");
  h::draw_text_block(buf, area, fmt::format(" Tree Peers ({}) ", peers.size()),
                     h::list_lines(peers, area.height, "  No peers",
                                   [own_root](Value peer) { return peer_line(peer, own_root); }));
}

}  // namespace

// Walks the array backwards, since the root is its last element: [a, b, c] gives "    Path: c > b
// > a > [self]", with c in yellow.
tui::Line path_line(Value coords) {
  std::vector<Span> spans;
  spans.emplace_back(std::string("    Path: "), dark);
  // Returns before the loop and the closing spans, so "[self]" does not follow "[root]".
  if (coords.size() == 0) {
    spans.emplace_back(std::string("[root]"), Style().fg(Color::Yellow));
    return tui::Line(std::move(spans));
  }
  std::vector<Value> hops(coords.elements().begin(), coords.elements().end());
  // One label, n hops, n separators and "[self]" make 2n + 2 spans, so 8 for three hops.
  spans.reserve(2 * hops.size() + 2);
  bool first = true;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // An element that is not a string shows as "-" and keeps its place, so the number of hops
    // stays right.
    const std::string text = h::truncate_hex(h::as_str(*it).value_or("-"), 8);
    if (first) {
      spans.emplace_back(text, Style().fg(Color::Yellow));
      first = false;
    } else {
      spans.emplace_back(std::string(" > "), dark);
      spans.emplace_back(text, Style().fg(Color::White));
    }
  }
  spans.emplace_back(std::string(" > "), dark);
  spans.emplace_back(std::string("[self]"), Style().fg(Color::Green).bold());
  return tui::Line(std::move(spans));
}

tui::Line peer_line(Value peer, std::string_view own_root) {
  const std::string name = "    " + h::column(h::str_field(peer, "display_name"), 16);
  std::vector<Span> spans;
  // The presence of depth alone decides whether a peer has a position; without it the distance and
  // root are not read.
  if (!h::member(peer, "depth")) {
    spans.emplace_back(name, dark);
    spans.emplace_back(std::string("(no position)"), dark);
    return tui::Line(std::move(spans));
  }
  const bool same_root = h::str_field(peer, "root") == own_root;
  spans.reserve(6);
  spans.emplace_back(name, Style().bold());
  spans.emplace_back(std::string("depth: "), dark);
  spans.emplace_back(h::column(h::u64_field(peer, "depth"), 4));
  spans.emplace_back(std::string("dist: "), dark);
  spans.emplace_back(h::column(h::u64_field(peer, "distance_to_us"), 4));
  if (same_root) {
    spans.emplace_back(std::string("same root"), Style().fg(Color::Green));
  } else {
    spans.emplace_back(std::string("diff root"), Style().fg(Color::Red));
  }
  return tui::Line(std::move(spans));
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  const Value* tree = app.stored(Tab::Tree);
  if (tree == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  // The first two heights are fixed, so a counter added to the tables above has to fit in the 23
  // rows of the middle block.
  const auto parts = tui::Layout::vertical(
                         {tui::Constraint::Length(10), tui::Constraint::Length(23), tui::Constraint::Min(3)})
                         .split(area);
  draw_position(buf, *tree, parts[0]);
  draw_stats(buf, *tree, parts[1]);
  draw_peers(buf, *tree, parts[2]);
}

}  // namespace mirntop::ui::tree
