#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tui/buffer.hpp"

namespace tui {

// One point of a chart series; a point without y (or with a value that is not finite) is a gap.
struct ChartPoint {
  double x = 0;
  std::optional<double> y;
};

// Points in the order they are joined (normally by growing x), drawn in `style`.
struct ChartSeries {
  std::span<const ChartPoint> points;
  Style style;
};

// The ends of an axis.
struct ChartRange {
  double min = 0;
  double max = 0;
  friend bool operator==(const ChartRange&, const ChartRange&) = default;
};

// A line chart on a dot canvas (braille, or ASCII "'", ".", ":" cells with the ASCII symbol set; the
// data and the scaling are the same, only the number of dots differs). Each series is a line through its
// successive present points; a gap breaks the line, and a point between two gaps shows as one dot.
// Points whose x lies outside the x range count as gaps. y values beyond the y range are drawn at its
// edge. On a flat range (max not above min) every y sits on the bottom row, and every x at the right.
//
// Around the plot, on request: the y range's ends as labels at the left (max on the top row, min on the
// bottom row of the plot, right-aligned, then one blank column; a plot one row high shows the max only),
// and a line of x labels under the plot, one at its left and one at its right ("-10m" ... "now"). Labels
// that leave no column for the plot, and an x label line in an area one row high, are left out.
//
// The widget keeps spans, not copies: the points must outlive render().
class Chart {
 public:
  using Format = std::function<std::string(double)>;

  Chart() = default;

  // Series are drawn in the order added; where two share a cell the later one's style shows.
  Chart& series(ChartSeries s) & {
    series_.push_back(s);
    return *this;
  }
  Chart&& series(ChartSeries s) && { return std::move(series(s)); }
  Chart& series(std::span<const ChartPoint> points, Style style) & {
    return series(ChartSeries{points, style});
  }
  Chart&& series(std::span<const ChartPoint> points, Style style) && {
    return std::move(series(ChartSeries{points, style}));
  }
  // Fixed ranges; without them (or with an end that is not finite) each comes from the present points.
  Chart& x_range(double min, double max) & {
    x_range_ = ChartRange{min, max};
    return *this;
  }
  Chart&& x_range(double min, double max) && { return std::move(x_range(min, max)); }
  Chart& y_range(double min, double max) & {
    y_range_ = ChartRange{min, max};
    return *this;
  }
  Chart&& y_range(double min, double max) && { return std::move(y_range(min, max)); }
  // Shows the y range's ends at the left, written by `format` (by default the shortest of "%g").
  Chart& y_labels(Format format = {}) & {
    y_format_ = format ? std::move(format) : default_format;
    return *this;
  }
  Chart&& y_labels(Format format = {}) && { return std::move(y_labels(std::move(format))); }
  // A line under the plot with `left` at its left edge and `right` ending at its right edge.
  Chart& x_labels(std::string left, std::string right) & {
    x_labels_ = std::pair{std::move(left), std::move(right)};
    return *this;
  }
  Chart&& x_labels(std::string left, std::string right) && {
    return std::move(x_labels(std::move(left), std::move(right)));
  }
  // Patched over the whole area first.
  Chart& style(Style s) & {
    style_ = s;
    return *this;
  }
  Chart&& style(Style s) && { return std::move(style(s)); }
  // The labels' style.
  Chart& label_style(Style s) & {
    label_style_ = s;
    return *this;
  }
  Chart&& label_style(Style s) && { return std::move(label_style(s)); }

  // The ranges the chart is drawn with: the fixed ones, or those of the present points (0..0 without any).
  ChartRange resolved_x_range() const;
  ChartRange resolved_y_range() const;

  void render(Rect area, Buffer& buf) const;

  static std::string default_format(double v);

 private:
  std::vector<ChartSeries> series_;
  std::optional<ChartRange> x_range_;
  std::optional<ChartRange> y_range_;
  Format y_format_;
  std::optional<std::pair<std::string, std::string>> x_labels_;
  Style style_;
  Style label_style_;
};

}  // namespace tui
