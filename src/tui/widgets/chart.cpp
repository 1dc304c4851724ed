/*
 * Draws series as lines on a dot canvas, with optional labels at the left and below. The ranges
 * are settled first, x before y, because the y range depends on which points the x range lets in.
 * The labels then take their rows and columns from the area, and what remains becomes the plot and
 * fixes the canvas size. Points are scaled to dots on that canvas, which is copied to the buffer
 * last.
 */
#include "tui/widgets/chart.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tui/text.hpp"
#include "tui/widgets/canvas.hpp"

namespace tui {
namespace {

bool finite(const std::optional<double>& v) {
  return v && std::isfinite(*v);
}

// Widens `range` (or starts it) by v.
void include(std::optional<ChartRange>& range, double v) {
  if (!range) {
    range = ChartRange{v, v};
  } else {
    range->min = std::min(range->min, v);
    range->max = std::max(range->max, v);
  }
}

// The fixed range where its ends are finite, the computed one elsewhere.
ChartRange resolve(const std::optional<ChartRange>& fixed, const std::optional<ChartRange>& computed) {
  // Without any present point this starts from 0..0, and each finite fixed end then replaces its
  // side on its own.
  ChartRange r = computed.value_or(ChartRange{});
  if (fixed && std::isfinite(fixed->min)) r.min = fixed->min;
  if (fixed && std::isfinite(fixed->max)) r.max = fixed->max;
  return r;
}

// The dot of `v` on an axis of `dots` dots, 0 at the range's min; a flat range puts everything at `flat`.
std::int64_t dot_of(double v, const ChartRange& r, std::uint32_t dots, std::int64_t flat) {
  // Written as a negation so that a NaN end also counts as flat; the test also keeps the division
  // below away from zero.
  if (!(r.max > r.min) || dots <= 1) return flat;
  const double ratio = std::clamp((v - r.min) / (r.max - r.min), 0.0, 1.0);
  // The range spans dots - 1 steps, so both ends land on a dot: 2.5 on 0..10 with 9 dots gives
  // 0.25 * 8 = dot 2.
  return std::llround(ratio * static_cast<double>(dots - 1));
}

std::uint16_t width_of(const std::string& s) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(Span(s).width(), 0xFFFF));
}

}  // namespace

std::string Chart::default_format(double v) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%g", v);
  return std::string(text, n > 0 ? static_cast<std::size_t>(n) : 0);
}

ChartRange Chart::resolved_x_range() const {
  std::optional<ChartRange> computed;
  for (const ChartSeries& s : series_) {
    for (const ChartPoint& p : s.points) {
      if (std::isfinite(p.x)) include(computed, p.x);
    }
  }
  return resolve(x_range_, computed);
}

ChartRange Chart::resolved_y_range() const {
  const ChartRange xr = resolved_x_range();
  std::optional<ChartRange> computed;
  for (const ChartSeries& s : series_) {
    for (const ChartPoint& p : s.points) {
      // Points outside the x range are not drawn, so they must not stretch the y scale either.
      if (finite(p.y) && p.x >= xr.min && p.x <= xr.max) include(computed, *p.y);
    }
  }
  return resolve(y_range_, computed);
}

void Chart::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);

  const ChartRange xr = resolved_x_range();
  const ChartRange yr = resolved_y_range();

  Rect plot = area;
  if (x_labels_ && plot.height >= 2) --plot.height;
  if (y_format_) {
    std::string top = y_format_(yr.max);
    std::string bottom = plot.height >= 2 ? y_format_(yr.min) : std::string();
    const std::uint16_t label_width = std::max(width_of(top), width_of(bottom));
    // Needs the labels, one blank column and at least one plot column: labels 4 wide fit in 6
    // columns but are dropped in 5.
    if (label_width + 1 < plot.width) {
      const auto put = [&](const std::string& s, std::uint16_t y) {
        buf.set_stringn(static_cast<std::uint16_t>(plot.x + label_width - width_of(s)), y, s, label_width,
                        label_style_);
      };
      put(top, plot.y);
      if (plot.height >= 2) put(bottom, static_cast<std::uint16_t>(plot.bottom() - 1));
      plot.x = static_cast<std::uint16_t>(plot.x + label_width + 1);
      plot.width = static_cast<std::uint16_t>(plot.width - label_width - 1);
    }
  }
  // The height differs only if a row was reserved above. This runs after the y labels so that
  // plot.x and plot.width are final.
  if (x_labels_ && plot.height < area.height) {
    const auto y = static_cast<std::uint16_t>(plot.bottom());
    buf.set_stringn(plot.x, y, x_labels_->first, plot.width, label_style_);
    const std::uint16_t right = std::min(width_of(x_labels_->second), plot.width);
    buf.set_stringn(static_cast<std::uint16_t>(plot.right() - right), y, x_labels_->second, right,
                    label_style_);
  }

  Canvas canvas(plot.width, plot.height, buf.symbol_set());
  const std::uint32_t w = canvas.dot_width(), h = canvas.dot_height();
  for (const ChartSeries& s : series_) {
    // Starts empty for each series, so no line joins the end of one series to the start of the
    // next.
    std::optional<std::pair<std::int64_t, std::int64_t>> last;
    for (const ChartPoint& p : s.points) {
      if (!finite(p.y) || !std::isfinite(p.x) || p.x < xr.min || p.x > xr.max) {
        last.reset();
        continue;
      }
      const std::int64_t x = dot_of(p.x, xr, w, std::int64_t{w} - 1);
      // Canvas rows grow downwards while values grow upwards: with 8 dots the minimum lands on row
      // 7 and the maximum on row 0.
      const std::int64_t y = std::int64_t{h} - 1 - dot_of(*p.y, yr, h, 0);
      if (last) {
        canvas.line(last->first, last->second, x, y, s.style);
      } else {
        // The first point after a gap is set as a dot, so it shows even if another gap follows.
        canvas.set_dot(x, y, s.style);
      }
      last = std::pair{x, y};
    }
  }
  canvas.render(plot, buf);
}

}  // namespace tui
