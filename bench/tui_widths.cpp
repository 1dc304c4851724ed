// What the explicit cursor placement after clusters of disputed width costs: the first frame of a 200x60
// table whose names hold such clusters (VS16 emoji, keycaps, ZWJ families, skin tones, flags, soft hyphens),
// side by side with the same table whose clusters are replaced by plain characters of the same widths.
// Counters: bytes written by the frame, and the disputed clusters on screen.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "tui/terminal.hpp"
#include "tui/unicode.hpp"
#include "tui/widgets/block.hpp"
#include "tui/widgets/table.hpp"

namespace {

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;

// Each disputed cluster and a plain stand-in of the same width.
const std::vector<std::pair<std::string, std::string>> kClusters{
    {"\u2764\uFE0F", "中"},                                // VS16 emoji
    {"1\uFE0F\u20E3", "中"},                               // keycap
    {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "中"},  // ZWJ family
    {"\U0001F44D\U0001F3FD", "中"},                        // skin tone
    {"\U0001F1EB\U0001F1F7", "中"},                        // flag
    {"co\u00ADop", "co-op"},                               // soft hyphen
};

std::vector<tui::Row> make_rows(bool disputed) {
  std::vector<tui::Row> rows;
  for (std::size_t i = 0; i < kHeight; ++i) {
    const auto& [hard, plain] = kClusters[i % kClusters.size()];
    const std::string& c = disputed ? hard : plain;
    rows.push_back(tui::Row{"node " + c + " " + std::to_string(i), "npub1" + std::string(58, 'q'),
                            "udp/10.0.0." + std::to_string(i) + ":4000", "12.5", "0.001"});
  }
  return rows;
}

std::size_t first_frame(const std::vector<tui::Row>& rows) {
  auto backend = std::make_unique<tui::MemoryBackend>(tui::Size{kWidth, kHeight});
  tui::Terminal terminal(std::move(backend));
  const auto bytes = terminal.draw([&](tui::Frame& f) {
    tui::Table::borrowing(rows,
                          {tui::Constraint::Min(20), tui::Constraint::Length(63), tui::Constraint::Min(20),
                           tui::Constraint::Length(6), tui::Constraint::Length(6)})
        .block(tui::Block::bordered().title(" Peers "))
        .render(f.area(), f.buffer());
  });
  return bytes ? *bytes : 0;
}

// The clusters of disputed width on screen (the table shows its first kHeight - 2 rows), and how many more
// bytes their text takes than the stand-ins' text.
struct Shown {
  std::size_t clusters = 0;
  std::size_t extra_text_bytes = 0;
};
Shown shown() {
  Shown out;
  for (std::size_t i = 0; i + 2 < kHeight; ++i) {
    const auto& [hard, plain] = kClusters[i % kClusters.size()];
    tui::unicode::GraphemeIterator it(hard);
    tui::unicode::Grapheme g;
    while (it.next(g)) out.clusters += g.uncertain ? 1 : 0;
    out.extra_text_bytes += hard.size() - plain.size();
  }
  return out;
}

void run(benchmark::State& s, bool disputed) {
  const auto rows = make_rows(disputed);
  std::size_t bytes = 0;
  for (auto _ : s) bytes = first_frame(rows);
  s.counters["bytes"] = static_cast<double>(bytes);
  if (disputed) {
    // Bytes beyond the stand-ins' frame that are not the clusters' own text: the placement's cost.
    const Shown on_screen = shown();
    const std::size_t plain_bytes = first_frame(make_rows(false));
    s.counters["disputed_clusters"] = static_cast<double>(on_screen.clusters);
    s.counters["placement_bytes_per_cluster"] =
        (static_cast<double>(bytes) - static_cast<double>(plain_bytes) -
         static_cast<double>(on_screen.extra_text_bytes)) /
        static_cast<double>(on_screen.clusters);
  }
}

void BM_FirstFrameDisputedClusters(benchmark::State& s) {
  run(s, true);
}
BENCHMARK(BM_FirstFrameDisputedClusters)->Unit(benchmark::kMicrosecond);

void BM_FirstFramePlainStandIns(benchmark::State& s) {
  run(s, false);
}
BENCHMARK(BM_FirstFramePlainStandIns)->Unit(benchmark::kMicrosecond);

}  // namespace
