#include "mirntop/ui/mmp.hpp"

#include <algorithm>
#include <array>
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

namespace mirntop::ui::mmp {
namespace {

using model::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

std::string srtt_text(Value v, std::string_view layer) {
  std::string text = h::nested_f64(v, layer, "srtt_ms", 1);
  if (text != "-") text += "ms";
  return text;
}

// Eleven spans: the name, then five label and value pairs, the last value unpadded.
struct Metric {
  std::string_view label;
  std::string value;
  std::size_t pad;
};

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
  bool higher_is_worse;
};

constexpr std::array<Trend, 4> trends{{
    {"rtt", "rtt_trend", true},
    {"loss", "loss_trend", true},
    {"goodput", "goodput_trend", false},
    {"jitter", "jitter_trend", true},
}};

}  // namespace

tui::Color trend_color(std::string_view trend, bool higher_is_worse) {
  if (trend == "falling") return higher_is_worse ? Color::Green : Color::Red;
  if (trend == "rising") return higher_is_worse ? Color::Red : Color::Green;
  return Color::DarkGray;
}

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
  bool any = false;
  for (const Trend& t : trends) {
    const auto text = h::as_str(h::member(layer, t.key));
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

namespace {

void draw_tab(tui::Buffer& buf, tui::Rect area, const App& app, Facts& facts) {
  const Value* stored = app.stored(Answer::Mmp);
  if (stored == nullptr) {
    h::draw_waiting(buf, area);
    return;
  }
  const Value peers = h::as_array(h::member(*stored, "peers"));
  const Value sessions = h::as_array(h::member(*stored, "sessions"));
  Section links{.title = fmt::format(" Link MMP ({} peers) ", peers.size())};
  if (peers.size() == 0) links.lines.emplace_back(Span(std::string("  No peers"), dark));
  for (const Value peer : peers.elements()) {
    links.lines.push_back(link_line(peer));
    if (auto trend = trend_line(peer)) links.lines.push_back(std::move(*trend));
  }
  Section by_session{.title = fmt::format(" Session MMP ({} sessions) ", sessions.size())};
  if (sessions.size() == 0) by_session.lines.emplace_back(Span(std::string("  No sessions"), dark));
  for (const Value session : sessions.elements()) by_session.lines.push_back(session_line(session));
  std::vector<Section> sections;
  sections.push_back(std::move(links));
  sections.push_back(std::move(by_session));
  Facts::Scrolled body;
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Performance)], body);
  facts.body = body;
}

constexpr Answer fetches[] = {Answer::Mmp};

}  // namespace

const TabSpec tab{
    .tab = Tab::Performance,
    .title = "Performance",
    .short_title = "Perf",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Mmp,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::mmp
