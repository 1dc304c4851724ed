#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirntop/history.hpp"
#include "mirntop/thresholds.hpp"
#include "mirntop/ui/description.hpp"
#include "tui/buffer.hpp"
#include "tui/rect.hpp"
#include "tui/style.hpp"

namespace mirntop {
struct App;
}

// What the views show of the history: rates as cells and lines, a trend as a cell, charts in the panes.
namespace mirntop::ui::trends {

// The history item a row stands for.
struct Tracked {
  history::ItemKind kind = history::ItemKind::Node;
  std::string key;
  history::ItemRef ref() const { return {kind, key}; }
};
std::optional<Tracked> peer_of(const RowRef& row);
std::optional<Tracked> session_of(const RowRef& row);
// A transport row's transport, a link row's link.
std::optional<Tracked> transport_or_link_of(const RowRef& row);

// The newest value of the item's series; nothing without a history or a value.
std::optional<double> latest(const RowRef& row, std::optional<Tracked> (*item)(const RowRef&),
                             history::Series series);
// "1.2 KB/s", "-" without a rate (before the second sample, after a counter went down).
std::string rate_text(std::optional<double> bytes_per_second);

// How good an element's link measure is (`mmp` of a peer or session: srtt_ms, smoothed_loss else
// loss_rate, lqi, smoothed_etx else etx, the lower delivery ratio), and the column hook of it.
std::optional<thresholds::Level> mmp_level(const RowRef& row, thresholds::Metric metric);
template <thresholds::Metric M>
std::optional<thresholds::Level> mmp_level_of(const RowRef& row) {
  return mmp_level(row, M);
}

// The metric whose thresholds a series is judged by, if any.
std::optional<thresholds::Metric> metric_of(history::Series series);
std::optional<thresholds::Level> level_of(const App& app, std::optional<thresholds::Metric> metric,
                                          std::optional<double> value);

// The series' last `cell.width` slots as a sparkline in the cell, scaled to its own range, gaps blank,
// bars coloured by the thresholds of the series.
void draw_trend(tui::Buffer& buf, tui::Rect cell, const App& app, history::ItemRef item,
                history::Series series);

// A column of a rate: its newest value, sorted by the number.
template <std::optional<Tracked> (*Item)(const RowRef&), history::Series S>
constexpr ColumnDescription rate_column(std::string_view header, std::uint8_t priority) {
  return ColumnDescription{
      .header = header,
      .kind = ColumnKind::Number,
      .width = 10,
      .priority = priority,
      .gives_way = true,
      .text = [](const RowRef& r, std::string& out) { out = rate_text(latest(r, Item, S)); },
      .sort =
          [](const RowRef& r) {
            return SortKey{latest(r, Item, S), {}};
          },
      .series = S,
  };
}

// "Tx Rate" and "Rx Rate" lines of an item's byte rates, when it has a history (a replay keeps none):
// whether it had.
bool add_rate_lines(std::vector<tui::Line>& lines, const App& app, const std::optional<Tracked>& item);

// How a chart's values read.
enum class Unit : std::uint8_t { Milliseconds, Ratio, Throughput, Count };

struct Plot {
  std::string_view label;
  history::Series series;
  tui::Color color = tui::Color::Reset;
};

struct ChartDescription {
  std::string_view title;
  Unit unit = Unit::Count;
  std::vector<Plot> plots;
};

// Rows a chart takes: a line per plot (its current value, min and max over the window), the plot, and
// the span under it.
inline constexpr std::uint16_t chart_plot_rows = 4;
std::uint16_t chart_height(const ChartDescription& described);

// A chart of the item's series over the monitor's chart window, its values taken now.
Drawing chart(const App& app, history::ItemRef item, const ChartDescription& described);

// The span on the chart's axis: "-5m" (or what the history holds, "-2m", "-40s").
std::string window_label(const App& app);
std::string format_value(Unit unit, double v);

// The charts of a peer's or session's link (SRTT, loss, goodput, byte rates) and of a transport's.
std::vector<Drawing> link_charts(const App& app, const std::optional<Tracked>& item);
std::vector<Drawing> rate_charts(const App& app, const std::optional<Tracked>& item);

}  // namespace mirntop::ui::trends
