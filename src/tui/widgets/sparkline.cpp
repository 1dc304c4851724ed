/*
 * Draws the newest samples as vertical bars, one column each, pushed to the right edge. A first
 * pass over the shown samples finds the scale, fixed ends override it, and a second pass turns
 * each value into a height in levels and stacks it from the bottom row up. Both passes skip
 * missing samples in the same way, leaving their columns without a bar.
 */
#include "tui/widgets/sparkline.hpp"

#include <algorithm>
#include <cmath>

namespace tui {
namespace {

std::optional<double> finite(const std::optional<double>& v) {
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

}  // namespace

std::uint32_t Sparkline::bar_height(double value, double lo, double hi, std::uint32_t total_levels) {
  if (total_levels <= 1 || !(hi > lo)) return 1;
  const double ratio = std::clamp((value - lo) / (hi - lo), 0.0, 1.0);
  // The lowest level is kept for the minimum, so the range spans the other levels.
  return 1 + static_cast<std::uint32_t>(std::lround(ratio * static_cast<double>(total_levels - 1)));
}

void Sparkline::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);

  const std::size_t shown = std::min<std::size_t>(samples_.size(), area.width);
  // Loops run over indexes into the whole span, so styles and the style callback see a sample's
  // own index, not its column.
  const std::size_t first = samples_.size() - shown;
  double lo = 0.0;
  double hi = 0.0;
  bool any = false;
  for (std::size_t i = first; i < samples_.size(); ++i) {
    const auto v = finite(samples_[i]);
    if (!v) continue;
    // The first present sample replaces the initial 0, which would otherwise stretch the scale of,
    // say, 50..60 down to zero.
    lo = any ? std::min(lo, *v) : *v;
    hi = any ? std::max(hi, *v) : *v;
    any = true;
  }
  if (min_ && std::isfinite(*min_)) lo = *min_;
  if (max_ && std::isfinite(*max_)) hi = *max_;
  if (!any) return;

  const BarLevels& bars = buf.symbols().bars;
  const std::uint32_t per_cell = bars.count;
  const std::uint32_t total = per_cell * area.height;
  const auto x0 = static_cast<std::uint16_t>(area.x + (area.width - shown));
  for (std::size_t i = first; i < samples_.size(); ++i) {
    const auto v = finite(samples_[i]);
    if (!v) continue;
    Style s = bar_style_;
    if (i < sample_styles_.size()) s = s.patch(sample_styles_[i]);
    if (style_for_) s = s.patch(style_for_(i, *v));
    const auto x = static_cast<std::uint16_t>(x0 + (i - first));
    const std::uint32_t height = bar_height(*v, lo, hi, total);
    // Rows from the bottom: full cells, then the partial top.
    for (std::uint32_t r = 0; r < area.height && r * per_cell < height; ++r) {
      // A height of 9 with 8 levels per cell gives a full cell of level 8, then level 1 above it.
      // The loop condition keeps the level at 1 or more, so level - 1 is a valid index.
      const std::uint32_t level = std::min(per_cell, height - r * per_cell);
      Cell& c = buf.cell(x, static_cast<std::uint16_t>(area.bottom() - 1 - r));
      c.set_symbol(bars.levels[level - 1]);
      c.set_style(s);
    }
  }
}

}  // namespace tui
