#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>

#include "tui/buffer.hpp"

namespace tui {

// A series of samples as bars, one column per sample, the newest at the right edge. A missing sample
// (nullopt, NaN or infinite) is a gap: a blank column, never bridged. With fewer samples than columns
// the bars stand at the right; with more, only the newest `width` show. The bars grow upwards over the
// whole height of the area, in eighths of a cell ("▁" .. "█") or, with the ASCII symbol set, in quarters
// ("_", "-", "=", "#"). Every present sample shows at least the lowest bar, so a small value never looks
// like a gap: a flat series (or a range whose max is not above its min) draws every sample at that level.
//
// The widget keeps spans, not copies: the samples and styles must outlive render().
class Sparkline {
 public:
  using StyleFor = std::function<Style(std::size_t index, double value)>;

  Sparkline() = default;
  explicit Sparkline(std::span<const std::optional<double>> samples) : samples_(samples) {}

  // Oldest first.
  Sparkline& data(std::span<const std::optional<double>> samples) & {
    samples_ = samples;
    return *this;
  }
  Sparkline&& data(std::span<const std::optional<double>> samples) && { return std::move(data(samples)); }
  // Fixed ends of the scale; an end not given (or not finite) is the lowest / highest sample shown.
  // Samples beyond the scale are drawn at its end.
  Sparkline& min(double v) & {
    min_ = v;
    return *this;
  }
  Sparkline&& min(double v) && { return std::move(min(v)); }
  Sparkline& max(double v) & {
    max_ = v;
    return *this;
  }
  Sparkline&& max(double v) && { return std::move(max(v)); }
  // Patched over the whole area first.
  Sparkline& style(Style s) & {
    style_ = s;
    return *this;
  }
  Sparkline&& style(Style s) && { return std::move(style(s)); }
  // Patched over the cells that hold a bar.
  Sparkline& bar_style(Style s) & {
    bar_style_ = s;
    return *this;
  }
  Sparkline&& bar_style(Style s) && { return std::move(bar_style(s)); }
  // One style per sample, parallel to the samples (index i for samples[i]), patched over the bar style;
  // samples past its end keep the bar style.
  Sparkline& sample_styles(std::span<const Style> styles) & {
    sample_styles_ = styles;
    return *this;
  }
  Sparkline&& sample_styles(std::span<const Style> styles) && { return std::move(sample_styles(styles)); }
  // A style from the sample's index and value, patched over the two above (for colouring bad values).
  Sparkline& sample_style(StyleFor f) & {
    style_for_ = std::move(f);
    return *this;
  }
  Sparkline&& sample_style(StyleFor f) && { return std::move(sample_style(std::move(f))); }

  void render(Rect area, Buffer& buf) const;

  // The bar height of `value` in levels, 1 .. height x levels per cell, on the scale [lo, hi].
  static std::uint32_t bar_height(double value, double lo, double hi, std::uint32_t total_levels);

 private:
  std::span<const std::optional<double>> samples_;
  std::optional<double> min_;
  std::optional<double> max_;
  Style style_;
  Style bar_style_;
  std::span<const Style> sample_styles_;
  StyleFor style_for_;
};

}  // namespace tui
