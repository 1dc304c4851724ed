/*
 * Draws the link metrics of peers and the metrics of sessions as two scrollable lists. draw_tab
 * takes both arrays from the stored Mmp answer and gives each list a row count and a callback that
 * makes one row on request. The callback maps a row number back to its item, builds that item's
 * line and picks the right piece of the flowed result. This works only while metric_line gives its
 * lines one fixed layout and has_trend agrees with trend_line, since the row counts are worked out
 * from those.
 */
#include "mirntop/ui/mmp.hpp"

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
#include "mirntop/ui/flow.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/unicode.hpp"
#include "tui/layout.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/paragraph.hpp"

namespace mirntop::ui::mmp {
namespace {

using mirn::json::Value;
using tui::Color;
using tui::Span;
using tui::Style;
namespace h = helpers;

constexpr Style dark = Style().fg(Color::DarkGray);

// The unit is added only to a real number, so a missing value stays "-" and does not become "-ms".
std::string srtt_text(Value v, std::string_view layer) {
  std::string text = h::nested_f64(v, layer, "srtt_ms", 1);
  if (text != "-") text += "ms";
  return text;
}

// Eleven spans: the name, then five label and value pairs. Every span is as wide on every line (a
// longer name is cut with "…", a longer value widens its field only for a value no daemon sends), so all
// lines of a list break into rows at the same places: a long list is drawn without making every line.
struct Metric {
  std::string_view label;
  std::string value;
  std::size_t pad;
};

// The name's columns, and one blank after it.
constexpr std::size_t name_width = 15;

// Gives 16 columns. A name of 20 ASCII letters keeps 14, then gets "…" and one blank; a name of 5
// gets 11 blanks.
std::string name_field(std::string_view name) {
  std::string out;
  std::size_t width = 0;
  if (tui::unicode::measured_width(name) <= name_width) {
    out = name;
    width = tui::unicode::measured_width(name);
  } else {
    tui::unicode::GraphemeIterator it(name);
    tui::unicode::Grapheme g;
    // Strictly less, to leave a column for the "…". Counting whole graphemes keeps a wide
    // character from being cut in two.
    while (it.next(g) && width + static_cast<std::size_t>(g.measure) < name_width) {
      out.append(g.text);
      width += static_cast<std::size_t>(g.measure);
    }
    out += "…";
    ++width;
  }
  // width is at most name_width here, so the count is at least 1 and cannot wrap.
  out.append(name_width + 1 - width, ' ');
  return out;
}

tui::Line metric_line(Value v, std::array<Metric, 5> metrics) {
  std::vector<Span> spans;
  spans.reserve(11);
  spans.emplace_back("  " + name_field(h::str_field(v, "display_name")), Style().fg(Color::Yellow).bold());
  for (Metric& m : metrics) {
    spans.emplace_back(std::string(m.label), dark);
    spans.emplace_back(h::column(m.value, m.pad));
  }
  return tui::Line(std::move(spans));
}

// higher_is_worse sets the colour's direction: goodput is the one metric here for which rising is
// good.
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

// Whether trend_line has a line for the peer, without making it.
bool has_trend(Value peer) {
  const Value layer = h::member(peer, "link_layer");
  if (!layer.is_object()) return false;
  return std::any_of(trends.begin(), trends.end(), [&](const Trend& t) { return h::member(layer, t.key).str().has_value(); });
}

}  // namespace

// Rising loss is red and rising goodput green. Words other than "falling" and "rising" are dark
// gray.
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
                {"gp: ", h::nested_throughput(peer, "link_layer", "goodput_bps"), 11},
            }});
}

// Keys that are absent or not strings are skipped, and the separator goes only between shown
// trends, so a peer with just a rising loss gives "    loss: rising".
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
          {"mtu: ", h::nested_u64(session, "session_layer", "path_mtu"), 5},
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
  const std::size_t width = section_width(area);
  // Rows of one metric line at this width: the same for every line (see metric_line).
  const auto rows_of = [width](const tui::Line& sample) { return std::max<std::size_t>(flow(sample, width).size(), 1); };

  Section links{.title = fmt::format(" Link MMP ({} peers) ", peers.size())};
  // The empty case also keeps items->front() below from being called on an empty vector.
  if (peers.size() == 0) {
    links.lines.emplace_back(Span(std::string("  No peers"), dark));
  } else {
    // Each peer takes the rows of its metric line, and one more for its trends when it has any.
    auto items = std::make_shared<std::vector<Value>>(peers.elements().begin(), peers.elements().end());
    // The first peer stands for all. A link line is 87 columns wide; at width 60 the name, srtt,
    // loss and etx take 59, and lqi and gp go to a second row, so this is 2.
    const std::size_t metric_rows = rows_of(link_line(items->front()));
    auto first_row = std::make_shared<std::vector<std::size_t>>();
    first_row->reserve(items->size() + 1);
    std::size_t row = 0;
    for (const Value peer : *items) {
      first_row->push_back(row);
      // The trend line is not passed through flow, so it counts as one row at any width.
      row += metric_rows + (has_trend(peer) ? 1 : 0);
    }
    first_row->push_back(row);
    links.list_count = row;
    // The shared pointers keep the items and row table alive for as long as the callback exists,
    // and copying the callback does not copy the vectors.
    links.list_line = [items, first_row, metric_rows, width](std::size_t r) {
      // Finds the last peer starting at or before row r, which must be below list_count. With 2
      // metric rows and trends on the first and third of three peers, first_row is 0, 3, 5, 8: row
      // 2 is the first peer's trend line and row 3 the second peer's first row.
      const auto next = std::upper_bound(first_row->begin(), first_row->end(), r);
      const auto k = static_cast<std::size_t>(next - first_row->begin()) - 1;
      const std::size_t sub = r - (*first_row)[k];
      if (sub < metric_rows) {
        auto rows = flow(link_line((*items)[k]), width);
        // A line that flows into fewer rows than the sample is filled up with blank ones.
        return sub < rows.size() ? std::move(rows[sub]) : tui::Line();
      }
      return trend_line((*items)[k]).value_or(tui::Line());
    };
  }
  Section by_session{.title = fmt::format(" Session MMP ({} sessions) ", sessions.size())};
  if (sessions.size() == 0) {
    by_session.lines.emplace_back(Span(std::string("  No sessions"), dark));
  } else {
    auto items = std::make_shared<std::vector<Value>>(sessions.elements().begin(), sessions.elements().end());
    const std::size_t per = rows_of(session_line(items->front()));
    by_session.list_count = items->size() * per;
    by_session.list_line = [items, per, width](std::size_t r) {
      // Session rows are all the same height, so division is enough: with 2 rows each, row 5 is
      // the second row of the third session.
      auto rows = flow(session_line((*items)[r / per]), width);
      return r % per < rows.size() ? std::move(rows[r % per]) : tui::Line();
    };
  }
  std::vector<Section> sections;
  sections.push_back(std::move(links));
  sections.push_back(std::move(by_session));
  Facts::Scrolled body;
  // The scroll offset is picked by the same Tab value that the description below carries.
  draw_body(buf, area, std::move(sections), app.body_scroll[static_cast<std::size_t>(Tab::Performance)], body);
  facts.body = body;
}

constexpr Answer fetches[] = {Answer::Mmp};

}  // namespace

const TabDescription tab{
    .tab = Tab::Performance,
    .title = "Performance",
    .short_title = "Perf",
    .group = 2,
    .fetches = fetches,
    .answer = Answer::Mmp,
    .draw = draw_tab,
};

}  // namespace mirntop::ui::mmp
