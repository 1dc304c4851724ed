#pragma once

#include <cstdint>
#include <optional>

#include "mirntop/settings.hpp"
#include "tui/style.hpp"

// When a link's quality is good, worth a look, or bad: one set of limits that the tables, the charts and
// the `!` filter read. The defaults agree with the alert rules shipped in contrib/ (loss above 5 % is an
// alert); the settings file may move any of them.
namespace mirntop::thresholds {

enum class Level : std::uint8_t { Good, Warning, Bad };

enum class Metric : std::uint8_t { Loss, Srtt, Lqi, Etx, Delivery };

// A value past `warn` is a warning, past `bad` bad; "past" is above, or below where lower is worse.
struct Limits {
  double warn = 0;
  double bad = 0;
  bool lower_is_worse = false;
  friend bool operator==(const Limits&, const Limits&) = default;
};

struct Thresholds {
  // A ratio: the alert rule fires above 0.05.
  Limits loss{0.01, 0.05};
  Limits srtt_ms{100, 250};
  // ETX counts transmissions per delivered packet (1 is perfect): at 1 % and 5 % loss each way that is
  // 1/0.99² and 1/0.95².
  Limits etx{1.02, 1.11};
  // LQI reads as ETX plus the round trip in hundreds of milliseconds: the two limits added up.
  Limits lqi{2.0, 3.6};
  // The share of packets delivered, the other side of the loss limits.
  Limits delivery{0.99, 0.95, true};

  const Limits& of(Metric metric) const;
  friend bool operator==(const Thresholds&, const Thresholds&) = default;
};

// The defaults with the file's overrides applied.
Thresholds with_overrides(const settings::Thresholds& file);

Level level(const Limits& limits, double value);
// Nothing for an absent value.
std::optional<Level> level(const Thresholds& t, Metric metric, std::optional<double> value);

// The colour of a level: the default colour when good, yellow for a warning, red when bad.
tui::Style style_of(Level level);
tui::Color color_of(Level level);

}  // namespace mirntop::thresholds
