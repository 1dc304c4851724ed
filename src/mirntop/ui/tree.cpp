/*
 * Builds the styled text of the spanning-tree view from one stored JSON answer and hands it to the
 * shared body drawer. The entry is draw_tab, reached through the tab constant: it reads the
 * answer, turns it into titled sections and passes them to draw_body with the scroll state App
 * holds for this tab. position_lines and the counter tables feed the first two sections, peer_line
 * the third. What draw_body reports goes back to the caller through Facts.
 */
#include "mirntop/ui/tree.hpp"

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

namespace mirntop::ui::tree {
namespace {

using mirn::json::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// A missing is_root counts as not being the root. For the root itself the Parent line reads "self
// (root)" and the parent's name is not looked up.
std::vector<tui::Line> position_lines(Value tree) {
  const bool is_root = h::as_bool(h::member(tree, "is_root")).value_or(false);
  std::string root(h::str_field(tree, "root"));
  if (is_root) root += " (self)";
  // Three outcomes: "yes", "no", and "-" when the answer does not say, so a missing flag is not
  // shown as an unsigned declaration.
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
  return lines;
}

// Each entry pairs the label shown with the member it is read from. The array length is written
// out, so a new row needs it raised too.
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

// The three sections name the same "stats" object: their counters lie side by side in it, and the
// grouping is made here for the screen.
constexpr std::array<h::CounterSection, 3> stats_sections{{
    {"Inbound", "stats", inbound_rows},
    {"Outbound", "stats", outbound_rows},
    {"Cumulative", "stats", cumulative_rows},
}};

}  // namespace

// The coordinates come with the root last, so they are walked backwards: ["a", "b", "r"] reads "r
// > b > a > [self]".
tui::Line path_line(Value coords) {
  std::vector<Span> spans;
  spans.emplace_back(std::string("    Path: "), dark);
  if (coords.size() == 0) {
    spans.emplace_back(std::string("[root]"), Style().fg(Color::Yellow));
    return tui::Line(std::move(spans));
  }
  std::vector<Value> hops(coords.elements().begin(), coords.elements().end());
  // The exact span count: the caption, the first hop, two spans for each further hop, then the
  // last separator and "[self]". Three hops make 8.
  spans.reserve(2 * hops.size() + 2);
  bool first = true;
  for (auto it = hops.rbegin(); it != hops.rend(); ++it) {
    // A coordinate that is not a string keeps its place as "-", so the number of hops shown stays
    // right.
    const std::string text(h::as_str(*it).value_or("-"));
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

// A peer without a depth has no position to show: its row is dimmed and its distance and root are
// not looked at.
tui::Line peer_line(Value peer, std::string_view own_root) {
  const std::string name = "    " + h::column(h::str_field(peer, "display_name"), 16);
  std::vector<Span> spans;
  if (!h::member(peer, "depth")) {
    spans.emplace_back(name, dark);
    spans.emplace_back(std::string("(no position)"), dark);
    return tui::Line(std::move(spans));
  }
  // Roots are compared as text, so own_root has to be in the form of the peers' "root" member;
  // draw_tab passes the tree's own "root".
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

namespace {

// Without a stored answer it draws the waiting notice and returns, leaving facts as the caller set
// it.
void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const Value* stored = app.stored(Answer::Tree);
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const Value tree = *stored;
  const Value peers = h::as_array(h::member(tree, "peers"));
  std::vector<Section> sections;
  sections.push_back(Section{.title = " Tree Position ", .min_rows = 8, .lines = position_lines(tree)});
  sections.push_back(Section{.title = " Tree Announce Stats ", .min_rows = 21, .lines = h::counter_section_lines(tree, stats_sections)});
  Section list{.title = fmt::format(" Tree Peers ({}) ", peers.size())};
  if (peers.size() == 0) {
    list.lines.emplace_back(Span(std::string("  No peers"), dark));
  } else {
    // The peers are given as a count and a line function, not as finished lines. Copies of the
    // function share one vector, while own_root is only a view: its text must stay valid until
    // draw_body is done.
    auto items = std::make_shared<std::vector<Value>>(peers.elements().begin(), peers.elements().end());
    const std::string_view own_root = h::str_field(tree, "root");
    list.list_count = items->size();
    list.list_line = [items, own_root](std::size_t i) { return peer_line((*items)[i], own_root); };
  }
  sections.push_back(std::move(list));
  Facts::Scrolled body;
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Tree)], body);
  facts.body = body;
}

// Has to name the answer that draw_tab reads with app.stored.
constexpr Answer fetches[] = {Answer::Tree};

}  // namespace

// The extern declaration in the header gives this external linkage; a const at namespace scope
// would otherwise be local to its source file.
const TabDescription tab{
    .tab = Tab::Tree,
    .title = "Tree",
    .short_title = "Tree",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Tree,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::tree
