// The monitor in time, at 10,000 and 100,000 peers: what a Peers refresh costs when its answers are
// sampled into a full history before they are stored (as the fetch does) against stored alone, what a
// frame with the trends and charts on screen costs, and what the history adds to the monitor's memory.
// The answers are those of bench/support/refresh_answers.hpp, as for bench/mirntop_history.cpp.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json/document.hpp"
#include "mirntop/app.hpp"
#include "mirntop/client.hpp"
#include "mirntop/ui/ui.hpp"
#include "support/refresh_answers.hpp"
#include "tui/buffer.hpp"

namespace {

using mirntop::Answer;
using mirntop::App;
using nlohmann::json;
using refresh_answers::answers;
using refresh_answers::Answers;
using refresh_answers::data_of;

// One Peers refresh as the fetch makes it: the four answers parsed and stored, sampled into the history
// first when `timed`.
void refresh(App& app, const Answers& a, bool timed) {
  const std::pair<Answer, const std::string*> order[] = {{Answer::Status, &a.status},
                                                         {Answer::Peers, &a.peers},
                                                         {Answer::Links, &a.links},
                                                         {Answer::Transports, &a.transports}};
  if (timed) {
    // As the fetch begins a refresh: the blocks it closed are packed before its answers come.
    app.history.begin(std::chrono::steady_clock::now());
    app.history.pack_closed(std::numeric_limits<std::size_t>::max());
  }
  for (const auto& [answer, line] : order) {
    if (timed) {
      mirntop::store_answer(app, answer, data_of(*line));
    } else {
      app.put(answer, data_of(*line));
    }
  }
}

App monitor(std::size_t peers, bool full_history) {
  App app(App::Interval(1));
  app.current_tab = mirntop::Tab::Peers;
  const Answers& a = answers(peers);
  const std::size_t fill = full_history ? app.history.capacity() : 1;
  for (std::size_t n = 0; n < fill; ++n) refresh(app, a, full_history);
  return app;
}

// A refresh stored without a history: the yardstick.
void BM_RefreshStoredAlone(benchmark::State& s) {
  App app = monitor(static_cast<std::size_t>(s.range(0)), false);
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) refresh(app, a, false);
}
BENCHMARK(BM_RefreshStoredAlone)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The same refresh sampled into a history whose rings are all in use, then stored.
void BM_RefreshWithFullHistory(benchmark::State& s) {
  App app = monitor(static_cast<std::size_t>(s.range(0)), true);
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) refresh(app, a, true);
}
BENCHMARK(BM_RefreshWithFullHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A whole frame, 200 x 60, between refreshes: the Peers table (with its Trend and rate columns) and
// the detail pane of a peer (its four charts in view), and the Node tab with its two charts; with and
// without a history behind them.
void frame(benchmark::State& s, mirntop::Tab tab, bool full_history) {
  App app = monitor(static_cast<std::size_t>(s.range(0)), full_history);
  app.current_tab = tab;
  if (tab == mirntop::Tab::Peers) {
    app.table_state(tab).select(3);
    app.detail_scroll = 40;
  }
  tui::Buffer buf(tui::Rect{0, 0, 200, 60});
  for (auto _ : s) {
    buf.reset();
    mirntop::ui::draw(buf, buf.area(), app);
    app.apply(app.facts);
    benchmark::DoNotOptimize(buf);
  }
}
void BM_PeersFrameWithCharts(benchmark::State& s) {
  frame(s, mirntop::Tab::Peers, true);
}
void BM_PeersFrameWithoutHistory(benchmark::State& s) {
  frame(s, mirntop::Tab::Peers, false);
}
void BM_NodeFrameWithCharts(benchmark::State& s) {
  frame(s, mirntop::Tab::Node, true);
}
BENCHMARK(BM_PeersFrameWithCharts)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PeersFrameWithoutHistory)->Arg(10'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NodeFrameWithCharts)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// What the monitor holds with a full history against without one (malloc's allocated bytes, MB).
void BM_MonitorMemory(benchmark::State& s) {
  const auto count = static_cast<std::size_t>(s.range(0));
  (void)answers(count);
  const auto held = [] {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
  };
  for (auto _ : s) {
    double alone = 0;
    double timed = 0;
    for (const bool full : {false, true}) {
      malloc_trim(0);
      const std::size_t before = held();
      {
        App app = monitor(count, full);
        (full ? timed : alone) = static_cast<double>(held() - before) / 1e6;
      }
    }
    s.counters["without_MB"] = alone;
    s.counters["with_MB"] = timed;
    s.counters["more_MB"] = timed - alone;
  }
}
BENCHMARK(BM_MonitorMemory)->Arg(10'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
