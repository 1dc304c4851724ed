// Reading and pretty-printing a large daemon answer in process: the work mirnctl does per byte.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <random>
#include <string>

#include "mirn/json_text.hpp"

namespace {

std::string make_answer(int peers) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> real(0, 1);
  std::string out = R"({"status":"ok","data":{"peers":[)";
  for (int i = 0; i < peers; ++i) {
    if (i) out += ',';
    out += fmt::format(
        R"({{"npub":"npub1{:058x}","node_addr":"{:032x}","display_name":"peer-{}","link_id":{},)"
        R"("stats":{{"bytes_sent":{},"bytes_recv":{},"packets_sent":{}}},)"
        R"("mmp":{{"srtt_ms":{},"loss_rate":{},"lqi":{},"goodput_bps":{},"trend":"stable"}},)"
        R"("tree":{{"depth":{},"coords":["{:016x}","{:016x}"]}},"note":"caf\u00e9 \"q\" \\ x"}})",
        rng() % 1000000, rng(), i, i, rng() >> 24, rng() >> 24, rng() >> 34, real(rng) * 200, real(rng) / 10,
        real(rng) * 10, real(rng) * 1e8, rng() % 10, rng(), rng());
  }
  out += "]}}";
  return out;
}

void ParseAndPretty(benchmark::State& state) {
  const std::string answer = make_answer(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto value = mirn::json_text::parse(answer);
    std::string out;
    out.reserve(answer.size() * 2);
    mirn::json_text::write_pretty(out, *value);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(ParseAndPretty)->Arg(10000)->Unit(benchmark::kMillisecond);

void ParseOnly(benchmark::State& state) {
  const std::string answer = make_answer(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(mirn::json_text::parse(answer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(ParseOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
