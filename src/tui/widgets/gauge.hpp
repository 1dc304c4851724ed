#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "tui/buffer.hpp"
#include "tui/text.hpp"
#include "tui/widgets/block.hpp"

namespace tui {

// A horizontal bar filled to a ratio, with a centred label drawn in swapped colours over the filled part.
class Gauge {
 public:
  Gauge() = default;

  // Clamped to [0, 1]; a NaN counts as 0.
  Gauge& ratio(double r) &;
  Gauge&& ratio(double r) && { return std::move(ratio(r)); }
  // p percent (clamped to 100).
  Gauge& percent(std::uint16_t p) & { return ratio(static_cast<double>(p) / 100.0); }
  Gauge&& percent(std::uint16_t p) && { return std::move(percent(p)); }
  // Without a label the gauge shows the rounded percentage, for example "12%".
  Gauge& label(Span l) & {
    label_ = std::move(l);
    return *this;
  }
  Gauge&& label(Span l) && { return std::move(label(std::move(l))); }
  Gauge& style(Style s) & {
    style_ = s;
    return *this;
  }
  Gauge&& style(Style s) && { return std::move(style(s)); }
  // Colours of the bar: its fg fills, its bg is the unfilled background.
  Gauge& gauge_style(Style s) & {
    gauge_style_ = s;
    return *this;
  }
  Gauge&& gauge_style(Style s) && { return std::move(gauge_style(s)); }
  Gauge& block(Block b) & {
    block_ = std::move(b);
    return *this;
  }
  Gauge&& block(Block b) && { return std::move(block(std::move(b))); }
  // Eighth-cell blocks for the partly filled cell (the ASCII symbol set has none).
  Gauge& use_unicode(bool u) & {
    use_unicode_ = u;
    return *this;
  }
  Gauge&& use_unicode(bool u) && { return std::move(use_unicode(u)); }

  double current_ratio() const { return ratio_; }
  void render(Rect area, Buffer& buf) const;

 private:
  double ratio_ = 0.0;
  std::optional<Span> label_;
  Style style_;
  Style gauge_style_;
  std::optional<Block> block_;
  bool use_unicode_ = false;
};

}  // namespace tui
