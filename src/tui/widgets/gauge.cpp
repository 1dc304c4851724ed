/*
 * Paints whole cells first, then one partly filled cell, then the label on top. render clips the
 * area to the buffer, lets the optional block take its share and draws the bar in what is left.
 * The label's place is worked out before the fill, because the fill leaves blanks in swapped
 * colours there for the label to land on.
 */
#include "tui/widgets/gauge.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "tui/unicode.hpp"

namespace tui {

Gauge& Gauge::ratio(double r) & {
  // std::clamp would pass a NaN through, and render casts the scaled ratio to integers, which is
  // undefined for a NaN.
  if (std::isnan(r)) r = 0.0;
  ratio_ = std::clamp(r, 0.0, 1.0);
  return *this;
}

void Gauge::render(Rect area, Buffer& buf) const {
  area = area.intersection(buf.area());
  if (area.is_empty()) return;
  buf.set_style(area, style_);
  Rect g = area;
  if (block_) {
    block_->render(area, buf);
    g = block_->inner(area);
  }
  if (g.is_empty()) return;
  buf.set_style(g, gauge_style_);

  const Span label =
      label_ ? *label_ : Span(std::to_string(static_cast<long long>(std::round(ratio_ * 100.0))) + "%");
  const auto label_width = static_cast<std::uint16_t>(std::min<std::size_t>(g.width, label.width()));
  const auto label_col = static_cast<std::uint16_t>(g.x + (g.width - label_width) / 2);
  const auto label_row = static_cast<std::uint16_t>(g.y + g.height / 2);

  const Symbols& symbols = buf.symbols();
  const bool eighths = use_unicode_ && symbols.gauge_eighths;
  const double filled = static_cast<double>(g.width) * ratio_;
  // With eighths the fill rounds down and the rest goes to one partial cell: width 10 at 0.47
  // gives 4.7, so 4 full cells, then 0.7 * 8 = 5.6, rounded to index 6. Without them 4.7 rounds to
  // 5 full cells.
  const auto end = static_cast<std::uint16_t>(
      g.x + static_cast<std::uint16_t>(eighths ? std::floor(filled) : std::round(filled)));
  const Color fill_fg = gauge_style_.foreground.value_or(Color::Reset);
  const Color fill_bg = gauge_style_.background.value_or(Color::Reset);
  for (std::uint16_t y = g.y; y < g.bottom(); ++y) {
    for (std::uint16_t x = g.x; x < end; ++x) {
      Cell& c = buf.cell(x, y);
      // The label and the column right after it are drawn in swapped colours inside the fill.
      if (x < label_col || x > label_col + label_width || y != label_row) {
        c.set_symbol(symbols.gauge_fill);
        c.fg = fill_fg;
        c.bg = fill_bg;
      } else {
        c.set_symbol(" ");
        c.fg = fill_bg;
        c.bg = fill_fg;
      }
    }
    if (eighths && ratio_ < 1.0 && end < g.right()) {
      static const char* const kEighths[] = {" ", "▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
      const auto eighths = static_cast<int>(std::round((filled - std::floor(filled)) * 8.0));
      buf.cell(end, y).set_symbol(kEighths[std::clamp(eighths, 0, 8)]);
    }
  }
  // Has to come last, since the loop above writes blanks, and possibly the partial cell, in these
  // columns.
  buf.set_span(label_col, label_row, label, label_width);
}

}  // namespace tui
