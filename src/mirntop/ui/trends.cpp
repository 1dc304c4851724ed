/*
 * Turns rows and recorded samples into what the views show: rate texts, quality levels, sparklines
 * and charts. A row is first mapped to a Tracked, a kind and a text key, and its ref() is what the
 * history is asked with. Values with a matching metric are coloured by the app's thresholds, the
 * others keep the colour of their plot. Cells and sparklines are drawn or returned at once,
 * whereas chart copies its values into a record that the returned Drawing renders later.
 * link_charts and rate_charts are sets of such drawings for a detail pane.
 */
#include "mirntop/ui/trends.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "mirntop/app.hpp"
#include "mirntop/ui/helpers.hpp"
#include "tui/widgets/chart.hpp"
#include "tui/widgets/paragraph.hpp"
#include "tui/widgets/sparkline.hpp"

namespace mirntop::ui::trends {
namespace {

namespace h = helpers;
using history::ItemKind;
using history::Series;

// A peer and a session can carry the same npub; the kind keeps their histories apart. An element
// without the member is not tracked.
std::optional<Tracked> by_npub(const RowRef& row, ItemKind kind) {
  const auto npub = row.item.member("npub").str();
  if (!npub) return std::nullopt;
  return Tracked{kind, std::string(*npub)};
}

// The number becomes decimal text, since Tracked holds its key as a string: id 7 gives "7".
std::optional<Tracked> by_id(const RowRef& row, std::string_view member, ItemKind kind) {
  const auto id = row.item.member(member).u64();
  if (!id) return std::nullopt;
  return Tracked{kind, fmt::format("{}", *id)};
}

}  // namespace

std::optional<Tracked> peer_of(const RowRef& row) {
  return by_npub(row, ItemKind::Peer);
}

std::optional<Tracked> session_of(const RowRef& row) {
  return by_npub(row, ItemKind::Session);
}

// Rows of any kind other than Link are looked up by transport_id.
std::optional<Tracked> transport_or_link_of(const RowRef& row) {
  if (row.display.kind == DisplayRow::Kind::Link) return by_id(row, "link_id", ItemKind::Link);
  return by_id(row, "transport_id", ItemKind::Transport);
}

// The mapping is a plain function pointer, which lets rate_column take it as a template argument
// and pass it on here.
std::optional<double> latest(const RowRef& row, std::optional<Tracked> (*item)(const RowRef&),
                             Series series) {
  // A row may come without an app, and then there is no history to ask.
  if (row.app == nullptr) return std::nullopt;
  const auto tracked = item(row);
  if (!tracked) return std::nullopt;
  return row.app->history.latest(tracked->ref(), series);
}

// NaN and infinities also read "-", so they never reach the throughput formatter.
std::string rate_text(std::optional<double> bytes_per_second) {
  if (!bytes_per_second || !std::isfinite(*bytes_per_second)) return "-";
  return h::format_throughput(*bytes_per_second);
}

std::optional<thresholds::Level> mmp_level(const RowRef& row, thresholds::Metric metric) {
  if (row.app == nullptr) return std::nullopt;
  const auto mmp = [&](std::string_view key) { return mirn::json::nested(row.item, "mmp", key).f64(); };
  // The fallback is for a missing value, not for a zero one: a smoothed_loss of 0 is used and
  // loss_rate is not consulted.
  const auto preferred = [&](std::string_view key, std::string_view other) {
    const auto v = mmp(key);
    return v ? v : mmp(other);
  };
  std::optional<double> value;
  switch (metric) {
    case thresholds::Metric::Srtt:
      value = mmp("srtt_ms");
      break;
    case thresholds::Metric::Loss:
      value = preferred("smoothed_loss", "loss_rate");
      break;
    case thresholds::Metric::Lqi:
      value = mmp("lqi");
      break;
    case thresholds::Metric::Etx:
      value = preferred("smoothed_etx", "etx");
      break;
    // The worse direction decides: forward 0.98 and reverse 0.91 are judged as 0.91. With one
    // direction known, that one is used; with neither, the value stays empty.
    case thresholds::Metric::Delivery: {
      const auto forward = mmp("delivery_ratio_forward");
      const auto reverse = mmp("delivery_ratio_reverse");
      if (forward && reverse) {
        value = std::min(*forward, *reverse);
      } else {
        value = forward ? forward : reverse;
      }
      break;
    }
  }
  return thresholds::level(row.app->thresholds, metric, value);
}

// Both delivery directions share one metric. Rates and goodput fall to the default, so charts draw
// them in the plot's own colour.
std::optional<thresholds::Metric> metric_of(Series series) {
  switch (series) {
    case Series::Srtt:
      return thresholds::Metric::Srtt;
    case Series::Loss:
      return thresholds::Metric::Loss;
    case Series::Lqi:
      return thresholds::Metric::Lqi;
    case Series::Etx:
      return thresholds::Metric::Etx;
    case Series::DeliveryForward:
    case Series::DeliveryReverse:
      return thresholds::Metric::Delivery;
    default:
      return std::nullopt;
  }
}

std::optional<thresholds::Level> level_of(const App& app, std::optional<thresholds::Metric> metric,
                                          std::optional<double> value) {
  if (!metric) return std::nullopt;
  return thresholds::level(app.thresholds, *metric, value);
}

// One history slot is asked for per column of the cell, so a wider cell shows a longer stretch of
// time, not finer detail.
void draw_trend(tui::Buffer& buf, tui::Rect cell, const App& app, history::ItemRef item, Series series) {
  if (cell.width == 0 || cell.height == 0) return;
  std::vector<std::optional<float>> slots(cell.width);
  app.history.series(item, series, slots);
  std::vector<std::optional<double>> samples(slots.begin(), slots.end());
  const auto metric = metric_of(series);
  tui::Sparkline line(samples);
  if (metric) {
    // Each bar is judged by its own value, unlike in chart, where the current value colours the
    // whole line. Holding app by reference is fine because the line is rendered before this
    // function returns.
    line.sample_style([&app, metric](std::size_t, double v) {
      return thresholds::style_of(thresholds::level(app.thresholds.of(*metric), v));
    });
  }
  line.render(cell, buf);
}

// Once the item is known to the history both lines are added, with "-" for a rate that has no
// value yet. On false, lines is unchanged.
bool add_rate_lines(std::vector<tui::Line>& lines, const App& app, const std::optional<Tracked>& item) {
  if (!item || !app.history.contains(item->ref())) return false;
  const auto rate = [&](Series s) { return app.history.latest(item->ref(), s); };
  lines.push_back(h::kv_line("Tx Rate", rate_text(rate(Series::BytesSentRate))));
  lines.push_back(h::kv_line("Rx Rate", rate_text(rate(Series::BytesRecvRate))));
  return true;
}

// Used for both the headings and the axis labels of a chart, so the two agree. Ratios stay
// fractions: 0.0123 reads "0.012", not a percentage.
std::string format_value(Unit unit, double v) {
  switch (unit) {
    case Unit::Milliseconds:
      return fmt::format("{:.1f}ms", v);
    case Unit::Ratio:
      return fmt::format("{:.3f}", v);
    case Unit::Throughput:
      return h::format_throughput(v);
    case Unit::Count:
      return fmt::format("{:.0f}", v);
  }
  return {};
}

// Slots times the refresh interval, rounded to whole seconds. 300 s gives "-5m" and 60 s "-1m"; 90
// s is no whole number of minutes and stays "-90s"; from 120 s on the rest is dropped, so 150 s
// gives "-2m".
std::string window_label(const App& app) {
  const double seconds = static_cast<double>(app.chart_window_slots()) * app.refresh_interval.count();
  const long whole = std::lround(seconds);
  if (whole >= 60 && whole % 60 == 0) return fmt::format("-{}m", whole / 60);
  if (whole >= 120) return fmt::format("-{}m", whole / 60);
  return fmt::format("-{}s", whole);
}

// One plot takes 1 + 4 + 1 = 6 rows, two plots take 7. The drawing made by chart splits its area
// on the same terms.
std::uint16_t chart_height(const ChartDescription& described) {
  return static_cast<std::uint16_t>(described.plots.size() + chart_plot_rows + 1);
}

// The closure returned holds only the shared record, not app or item, so later changes to the
// history do not alter what it draws.
Drawing chart(const App& app, history::ItemRef item, const ChartDescription& described) {
  const std::size_t window = app.chart_window_slots();
  // The values are taken now: the drawing may be made after the frame's other parts.
  struct Taken {
    std::vector<tui::Line> headings;
    std::vector<std::vector<tui::ChartPoint>> points;
    std::vector<tui::Style> styles;
    double low = 0;
    double high = 0;
    Unit unit = Unit::Count;
    std::string left;
    double first_x = 0;
  };
  auto taken = std::make_shared<Taken>();
  taken->unit = described.unit;
  taken->left = window_label(app);
  taken->first_x = -static_cast<double>(window - 1);
  std::vector<std::optional<float>> slots(window);
  bool any = false;
  // The labels line up, a blank after the longest.
  std::size_t label_width = 8;
  // Labels of up to seven characters keep the width of 8, so the values under "SRTT" and "Goodput"
  // start in the same column although they belong to separate charts.
  for (const Plot& plot : described.plots) label_width = std::max(label_width, plot.label.size() + 1);
  for (const Plot& plot : described.plots) {
    app.history.series(item, plot.series, slots);
    std::vector<tui::ChartPoint> points(window);
    for (std::size_t i = 0; i < window; ++i) {
      // Counts back from the newest slot, which lies at 0: with 300 slots, x runs from -299 to 0.
      // first_x is the same left end, so the axis and the points must change together.
      points[i].x = static_cast<double>(i) - static_cast<double>(window - 1);
      // An empty slot leaves y unset, so a gap is not drawn as a zero.
      if (slots[i]) points[i].y = *slots[i];
    }
    // Statistics cover the same window as the points. The level of the current value sets the
    // colour of the line and of the heading's value, and replaces the plot's colour.
    const history::SeriesStats stats = app.history.stats(item, plot.series, window);
    const auto level = level_of(app, metric_of(plot.series), stats.current);
    tui::Style style = tui::Style().fg(plot.color);
    if (level) style = tui::Style().fg(thresholds::color_of(*level));
    const auto text = [&](std::optional<float> v) {
      return v ? format_value(described.unit, *v) : std::string("-");
    };
    const tui::Style gray = tui::Style().fg(tui::Color::DarkGray);
    std::string label(plot.label);
    label.resize(label_width, ' ');
    tui::Style current_style = level ? thresholds::style_of(*level) : tui::Style().fg(plot.color);
    // Reset is what a Plot has when it names no colour; the value then gets no foreground of its
    // own.
    if (!level && plot.color == tui::Color::Reset) current_style = tui::Style();
    taken->headings.push_back(
        tui::Line({tui::Span(label, tui::Style().fg(tui::Color::Cyan)),
                   tui::Span(text(stats.current), current_style.bold()), tui::Span("  min ", gray),
                   tui::Span(text(stats.min)), tui::Span("  max ", gray), tui::Span(text(stats.max))}));
    // All plots share one scale that reaches down to zero: samples from 20 to 35 give 0 to 35,
    // while a minimum of -5 lowers the bottom to -5. The flag makes the first plot with samples
    // replace the initial zeros instead of being merged with them; plots without samples do not
    // count.
    if (stats.min && stats.max) {
      const double lo = std::min(0.0, static_cast<double>(*stats.min));
      const double hi = *stats.max;
      taken->low = any ? std::min(taken->low, lo) : lo;
      taken->high = any ? std::max(taken->high, hi) : hi;
      any = true;
    }
    taken->points.push_back(std::move(points));
    taken->styles.push_back(style);
  }
  const std::uint16_t height = chart_height(described);
  return Drawing{height, [taken](tui::Buffer& buf, tui::Rect area) {
                   // Headings come first when space is short. In an area one row high, a chart of
                   // two plots shows one heading and no plot.
                   const auto rows =
                       static_cast<std::uint16_t>(std::min<std::size_t>(taken->headings.size(), area.height));
                   tui::Paragraph(tui::Text(taken->headings))
                       .overflow(tui::Overflow::Ellipsis)
                       .render(tui::Rect{area.x, area.y, area.width, rows}, buf);
                   // Also guarantees that the subtraction below leaves at least one row.
                   if (area.height <= rows) return;
                   const tui::Rect plot{area.x, static_cast<std::uint16_t>(area.y + rows), area.width,
                                        static_cast<std::uint16_t>(area.height - rows)};
                   tui::Chart chart;
                   for (std::size_t i = 0; i < taken->points.size(); ++i)
                     chart.series(taken->points[i], taken->styles[i]);
                   const Unit unit = taken->unit;
                   chart.x_range(taken->first_x, 0)
                       .y_range(taken->low, taken->high)
                       .y_labels([unit](double v) { return format_value(unit, v); })
                       .x_labels(taken->left, "now")
                       .label_style(tui::Style().fg(tui::Color::DarkGray))
                       .render(plot, buf);
                 }};
}

std::vector<Drawing> link_charts(const App& app, const std::optional<Tracked>& item) {
  if (!item || !app.history.contains(item->ref())) return {};
  const history::ItemRef ref = item->ref();
  std::vector<Drawing> out;
  // SRTT and loss name no colour because their thresholds supply one; goodput has no metric and
  // brings its own.
  out.push_back(chart(app, ref, {"SRTT", Unit::Milliseconds, {{"SRTT", Series::Srtt}}}));
  out.push_back(chart(app, ref, {"Loss", Unit::Ratio, {{"Loss", Series::Loss}}}));
  out.push_back(
      chart(app, ref, {"Goodput", Unit::Throughput, {{"Goodput", Series::Goodput, tui::Color::Green}}}));
  // The byte rates come last, as the same chart that rate_charts gives for a transport.
  for (Drawing& d : rate_charts(app, item)) out.push_back(std::move(d));
  return out;
}

// Both directions go into one chart, so they share a scale and can be compared by height. An item
// without a history gets an empty list, not empty charts.
std::vector<Drawing> rate_charts(const App& app, const std::optional<Tracked>& item) {
  if (!item || !app.history.contains(item->ref())) return {};
  std::vector<Drawing> out;
  out.push_back(chart(app, item->ref(),
                      {"Rate",
                       Unit::Throughput,
                       {{"Tx Rate", Series::BytesSentRate, tui::Color::Cyan},
                        {"Rx Rate", Series::BytesRecvRate, tui::Color::Magenta}}}));
  return out;
}

}  // namespace mirntop::ui::trends
