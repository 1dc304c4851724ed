/*
 * Grades a measured value against a metric's pair of limits, defaults unless the settings replace
 * them, and maps the grade to a colour for the views.
 */
#include "mirntop/thresholds.hpp"

namespace mirntop::thresholds {

const Limits& Thresholds::of(Metric metric) const {
  switch (metric) {
    case Metric::Loss:
      return loss;
    case Metric::Srtt:
      return srtt_ms;
    case Metric::Lqi:
      return lqi;
    case Metric::Etx:
      return etx;
    case Metric::Delivery:
      return delivery;
  }
  return loss;
}

Thresholds with_overrides(const settings::Thresholds& file) {
  Thresholds t;
  // Each limit is replaced on its own, so a file giving only loss_warn keeps the default loss_bad;
  // lower_is_worse is never touched.
  const auto apply = [](Limits& limits, const std::optional<double>& warn, const std::optional<double>& bad) {
    if (warn) limits.warn = *warn;
    if (bad) limits.bad = *bad;
  };
  apply(t.loss, file.loss_warn, file.loss_bad);
  apply(t.srtt_ms, file.srtt_warn_ms, file.srtt_bad_ms);
  apply(t.lqi, file.lqi_warn, file.lqi_bad);
  apply(t.etx, file.etx_warn, file.etx_bad);
  apply(t.delivery, file.delivery_warn, file.delivery_bad);
  return t;
}

Level level(const Limits& limits, double value) {
  const auto past = [&](double limit) { return limits.lower_is_worse ? value < limit : value > limit; };
  // Bad is tested first because a value past bad is usually past warn too. The comparison is
  // strict: with the default limits a loss of 0.05 is a warning, 0.06 is bad.
  if (past(limits.bad)) return Level::Bad;
  if (past(limits.warn)) return Level::Warning;
  return Level::Good;
}

std::optional<Level> level(const Thresholds& t, Metric metric, std::optional<double> value) {
  if (!value) return std::nullopt;
  return level(t.of(metric), *value);
}

tui::Color color_of(Level level) {
  switch (level) {
    case Level::Good:
      return tui::Color::Reset;
    case Level::Warning:
      return tui::Color::Yellow;
    case Level::Bad:
      return tui::Color::Red;
  }
  return tui::Color::Reset;
}

tui::Style style_of(Level level) {
  if (level == Level::Good) return tui::Style();
  return tui::Style().fg(color_of(level));
}

}  // namespace mirntop::thresholds
