// What the monitor's history costs on a Peers refresh with 10,000 and 100,000 peers (one link each,
// over four transports; the answers of bench/mirntop_fetch.cpp, with delivery ratios added): the
// samples of one refresh appended (show_status, show_peers, show_links, show_transports) once every
// ring is full, alone and right after the parse of the answers, next to that parse alone; and the
// memory the full history holds.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirntop/history.hpp"
#include "mirn/json/document.hpp"
#include "support/refresh_answers.hpp"

namespace {

using mirntop::history::Answer;
using mirntop::history::History;
using nlohmann::json;
using refresh_answers::answers;
using refresh_answers::Answers;
using refresh_answers::data_of;


struct Parsed {
  mirn::json::Document status, peers, links, transports;
};

Parsed parse(const Answers& a) {
  return {data_of(a.status), data_of(a.peers), data_of(a.links), data_of(a.transports)};
}

// One refresh's samples, `n` seconds in.
void append(History& history, const Parsed& p, std::size_t n) {
  const auto t = History::Clock::time_point{} + std::chrono::seconds(n);
  history.begin(t);
  history.record(Answer::Status, p.status.root(), t);
  history.record(Answer::Peers, p.peers.root(), t);
  history.record(Answer::Links, p.links.root(), t);
  history.record(Answer::Transports, p.transports.root(), t);
}

// The answers' parse alone, as the client parses them: the yardstick for the append.
void BM_ParseRefreshAnswers(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) benchmark::DoNotOptimize(parse(a));
}
BENCHMARK(BM_ParseRefreshAnswers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// One refresh appended to a history whose rings are all in use (capacity refreshes recorded first).
void BM_AppendRefresh(benchmark::State& s) {
  const Parsed p = parse(answers(static_cast<std::size_t>(s.range(0))));
  History history;
  std::size_t n = 0;
  for (; n < history.capacity(); ++n) append(history, p, n);
  for (auto _ : s) append(history, p, n++);
}
BENCHMARK(BM_AppendRefresh)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The answers parsed and their samples appended, as a refresh does it: the append reads a document
// just written. Its time less ParseRefreshAnswers' is what the history adds to a refresh.
void BM_ParseAndAppendRefresh(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  History history;
  std::size_t n = 0;
  {
    const Parsed p = parse(a);
    for (; n < history.capacity(); ++n) append(history, p, n);
  }
  for (auto _ : s) {
    const Parsed p = parse(a);
    append(history, p, n++);
  }
}
BENCHMARK(BM_ParseAndAppendRefresh)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// What a full history holds: bytes_used() and the growth of malloc's allocated bytes (mallinfo2) from
// before the history was made to after capacity refreshes, each as MB; per peer in bytes.
void BM_FullHistoryMemory(benchmark::State& s) {
  const auto count = static_cast<std::size_t>(s.range(0));
  const Parsed p = parse(answers(count));
  for (auto _ : s) {
    malloc_trim(0);
    const std::size_t before = mallinfo2().uordblks + mallinfo2().hblkhd;
    {
      History history;
      for (std::size_t n = 0; n < history.capacity(); ++n) append(history, p, n);
      const std::size_t after = mallinfo2().uordblks + mallinfo2().hblkhd;
      s.counters["bytes_used_MB"] = static_cast<double>(history.bytes_used()) / 1e6;
      s.counters["malloc_MB"] = static_cast<double>(after - before) / 1e6;
      s.counters["per_peer_B"] = static_cast<double>(after - before) / static_cast<double>(count);
    }
  }
}
BENCHMARK(BM_FullHistoryMemory)->Arg(10'000)->Arg(100'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
