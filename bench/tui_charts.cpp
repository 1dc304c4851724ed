// Drawing the chart widgets into a buffer: 40 sparklines of 60 samples (an 80x40 area, one row each, with a
// gap every 17 samples and a style callback), and one 80x10 line chart of two series of 600 points with y
// labels and an x label line, in braille and in ASCII. Only the widgets' drawing is timed, not the diff.

#include <benchmark/benchmark.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/widgets/chart.hpp"
#include "tui/widgets/sparkline.hpp"

namespace {

std::vector<std::vector<std::optional<double>>> make_sparks() {
  std::vector<std::vector<std::optional<double>>> out(40);
  for (std::size_t s = 0; s < out.size(); ++s) {
    for (int i = 0; i < 60; ++i) {
      out[s].push_back(i % 17 == 3 ? std::nullopt
                                   : std::optional(std::sin(i / 5.0 + static_cast<double>(s)) * 100 + 100));
    }
  }
  return out;
}

std::vector<tui::ChartPoint> make_series(double phase) {
  std::vector<tui::ChartPoint> out;
  for (int i = 0; i < 600; ++i) {
    out.push_back({static_cast<double>(i) - 600,
                   i % 97 == 50 ? std::nullopt : std::optional(60 + 50 * std::sin(i / 40.0 + phase))});
  }
  return out;
}

void BM_Sparklines40x60(benchmark::State& s) {
  const auto sparks = make_sparks();
  tui::Buffer buf(tui::Rect{0, 0, 80, 40});
  buf.set_symbol_set(s.range(0) != 0 ? tui::SymbolSet::Ascii : tui::SymbolSet::Unicode);
  const tui::Style bad = tui::Style().fg(tui::Color::LightRed);
  for (auto _ : s) {
    buf.reset();
    for (std::size_t i = 0; i < sparks.size(); ++i) {
      tui::Sparkline(sparks[i])
          .bar_style(tui::Style().fg(tui::Color::Green))
          .sample_style([&](std::size_t, double v) { return v > 190 ? bad : tui::Style(); })
          .render(tui::Rect{0, static_cast<std::uint16_t>(i), 80, 1}, buf);
    }
    benchmark::DoNotOptimize(buf.content().data());
  }
}
BENCHMARK(BM_Sparklines40x60)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Chart80x10(benchmark::State& s) {
  const auto rtt = make_series(0), other = make_series(1.5);
  tui::Buffer buf(tui::Rect{0, 0, 80, 10});
  buf.set_symbol_set(s.range(0) != 0 ? tui::SymbolSet::Ascii : tui::SymbolSet::Unicode);
  for (auto _ : s) {
    buf.reset();
    tui::Chart()
        .series(rtt, tui::Style().fg(tui::Color::Cyan))
        .series(other, tui::Style().fg(tui::Color::Yellow))
        .y_labels([](double v) { return std::to_string(static_cast<int>(v)) + "ms"; })
        .x_labels("-10m", "now")
        .render(buf.area(), buf);
    benchmark::DoNotOptimize(buf.content().data());
  }
}
BENCHMARK(BM_Chart80x10)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
