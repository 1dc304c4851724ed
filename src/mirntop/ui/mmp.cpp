/*
 * Turns the stored Performance answer into two stacked blocks of text, peers above and sessions
 * below. draw fetches the answer, splits the area and hands each part to a function that builds
 * the lines and gives them to draw_text_block. Peer and session lines come from one builder,
 * metric_line, with the same column widths, so both blocks line up. A peer can add a second line
 * for its trends, while a session has one line. Nothing is kept between calls: each draw reads the
 * stored values afresh.
 */
#include "mirntop/ui/mmp.hpp"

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

namespace mirntop::ui::mmp {
namespace {

using model::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// The unit is added to a real number alone: "12.3" becomes "12.3ms", while the placeholder "-"
// stays as it is.
std::string srtt_text(Value v, std::string_view layer) {
  std::string text = h::nested_f64(v, layer, "srtt_ms", 1);
  if (text != "-") text += "ms";
  return text;
}

// Eleven spans: the name, then five label and value pairs, the last value unpadded.
struct Metric {
  std::string_view label;
  std::string value;
  // Width handed to h::column; 0 means the value goes in as it is, which suits the last one on a
  // line.
  std::size_t pad;
};

// The array is taken by value, so an unpadded value can be moved out of it.
tui::Line metric_line(Value v, std::array<Metric, 5> metrics) {
  std::vector<Span> spans;
  spans.reserve(11);
  spans.emplace_back("  " + h::column(h::str_field(v, "display_name"), 16), Style().fg(Color::Yellow).bold());
  for (Metric& m : metrics) {
    spans.emplace_back(std::string(m.label), dark);
    spans.emplace_back(m.pad == 0 ? std::move(m.value) : h::column(m.value, m.pad));
  }
  return tui::Line(std::move(spans));
}

struct Trend {
  std::string_view label;
  std::string_view key;
  // Decides which direction is painted red, since a rising loss is bad but a rising goodput is
  // good.
  bool higher_is_worse;
};

constexpr std::array<Trend, 4> trends{{
    {"rtt", "rtt_trend", true},
    {"loss", "loss_trend", true},
    {"goodput", "goodput_trend", false},
    {"jitter", "jitter_trend", true},
}};

// Lines below the block's bottom edge would be cut off: only those that can show are built.
void draw_links(tui::Buffer& buf, Value mmp, tui::Rect area) {
  // The title uses this full count, so it stays right when the loop below stops early.
  const Value peers = h::as_array(h::member(mmp, "peers"));
  const std::size_t count = peers.size();
  std::vector<tui::Line> lines;
  if (count == 0) {
    lines.emplace_back(Span(std::string("  No peers"), dark));
  } else {
    for (const Value peer : peers.elements()) {
      // Tested once per peer, and a peer adds one or two lines, so the list can end one line over:
      // at height 5 with two lines each, the sizes run 0, 2, 4, 6.
      if (lines.size() >= area.height) break;
      lines.push_back(link_line(peer));
      if (auto trend = trend_line(peer)) lines.push_back(std::move(*trend));
    }
  }
  h::draw_text_block(buf, area, fmt::format(" Link MMP ({} peers) ", count), std::move(lines));
}

void draw_sessions(tui::Buffer& buf, Value mmp, tui::Rect area) {
  const Value sessions = h::as_array(h::member(mmp, "sessions"));
  h::draw_text_block(buf, area, fmt::format(" Session MMP ({} sessions) ", sessions.size()),
                     h::list_lines(sessions, area.height, "  No sessions", session_line));
}

}  // namespace

// The match is exact, so "Rising" with a capital falls through to dark gray.
tui::Color trend_color(std::string_view trend, bool higher_is_worse) {
  if (trend == "falling") return higher_is_worse ? Color::Green : Color::Red;
  if (trend == "rising") return higher_is_worse ? Color::Red : Color::Green;
  return Color::DarkGray;
}

// The widths 10, 8, 6 and 8 are repeated in session_line; change them in both, or the two blocks
// no longer line up.
tui::Line link_line(Value peer) {
  return metric_line(
      peer, {{
                {"srtt: ", srtt_text(peer, "link_layer"), 10},
                {"loss: ", h::nested_f64_prefer(peer, "link_layer", "smoothed_loss", "loss_rate", 4), 8},
                {"etx: ", h::nested_f64_prefer(peer, "link_layer", "smoothed_etx", "etx", 2), 6},
                {"lqi: ", h::nested_f64(peer, "link_layer", "lqi", 2), 8},
                {"gp: ", h::nested_throughput(peer, "link_layer", "goodput_bps"), 0},
            }});
}

std::optional<tui::Line> trend_line(Value peer) {
  const Value layer = h::member(peer, "link_layer");
  if (!layer.is_object()) return std::nullopt;
  std::vector<Span> spans;
  spans.emplace_back(std::string("    "));
  // Does two jobs: it puts a gap before each trend after the first, and tells at the end whether
  // the line holds more than its indent.
  bool any = false;
  for (const Trend& t : trends) {
    const auto text = h::as_str(h::member(layer, t.key));
    // A missing trend is skipped without a dash, so the ones after it move left.
    if (!text) continue;
    if (any) spans.emplace_back(std::string("  "));
    spans.emplace_back(fmt::format("{}: ", t.label), dark);
    spans.emplace_back(std::string(*text), Style().fg(trend_color(*text, t.higher_is_worse)));
    any = true;
  }
  if (!any) return std::nullopt;
  return tui::Line(std::move(spans));
}

tui::Line session_line(Value session) {
  return metric_line(
      session,
      {{
          {"srtt: ", srtt_text(session, "session_layer"), 10},
          {"loss: ", h::nested_f64_prefer(session, "session_layer", "smoothed_loss", "loss_rate", 4), 8},
          {"etx: ", h::nested_f64_prefer(session, "session_layer", "smoothed_etx", "etx", 2), 6},
          {"sqi: ", h::nested_f64(session, "session_layer", "sqi", 2), 8},
          {"mtu: ", h::nested_u64(session, "session_layer", "path_mtu"), 0},
      }});
}

void draw(tui::Buffer& buf, tui::Rect area, App& app) {
  // With no stored answer the waiting notice takes the whole area, and neither block is drawn.
  const Value* mmp = app.stored(Tab::Performance);
  if (mmp == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const auto parts =
      tui::Layout::vertical({tui::Constraint::Percentage(60), tui::Constraint::Percentage(40)}).split(area);
  draw_links(buf, *mmp, parts[0]);
  draw_sessions(buf, *mmp, parts[1]);
}

}  // namespace mirntop::ui::mmp
