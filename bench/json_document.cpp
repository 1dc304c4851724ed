// The document reader on the answers of one Peers refresh (bench/support/refresh_answers.hpp), as the
// monitor's worker runs it: each answer parsed where it stands into the room of the document it
// replaces, then what the store derives from the peers (the elements, the order by LQI, the index by
// link id). Side by side: a parse into fresh room, as `mirnctl` parses its one answer.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "mirn/json/document.hpp"
#include "mirntop/store.hpp"
#include "support/refresh_answers.hpp"

namespace {

mirn::json::Document parse_into(const std::string& line, std::optional<mirn::json::Document>& spare) {
  const std::size_t readable = line.capacity() - line.size();
  auto doc = spare ? mirn::json::Document::parse(line, readable, std::move(*spare)).value()
                   : mirn::json::Document::parse(line, readable).value();
  spare.reset();
  return doc;
}

void BM_ParsePeersIntoSpare(benchmark::State& s) {
  const std::string& line = refresh_answers::answers(static_cast<std::size_t>(s.range(0))).peers;
  std::optional<mirn::json::Document> spare;
  for (auto _ : s) {
    auto doc = parse_into(line, spare);
    benchmark::DoNotOptimize(doc.root());
    spare.emplace(std::move(doc));
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(line.size()) * s.iterations());
}
BENCHMARK(BM_ParsePeersIntoSpare)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_ParsePeersFresh(benchmark::State& s) {
  const std::string& line = refresh_answers::answers(static_cast<std::size_t>(s.range(0))).peers;
  for (auto _ : s) {
    auto doc = mirn::json::Document::parse(line, line.capacity() - line.size()).value();
    benchmark::DoNotOptimize(doc.root());
  }
  s.SetBytesProcessed(static_cast<std::int64_t>(line.size()) * s.iterations());
}
BENCHMARK(BM_ParsePeersFresh)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_DerivePeers(benchmark::State& s) {
  const auto doc =
      refresh_answers::data_of(refresh_answers::answers(static_cast<std::size_t>(s.range(0))).peers);
  mirntop::Store::Derived spare;
  for (auto _ : s) {
    spare = mirntop::Store::derive(mirntop::Answer::Peers, &doc.root(), std::move(spare));
    benchmark::DoNotOptimize(spare.sorted.data());
  }
}
BENCHMARK(BM_DerivePeers)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
