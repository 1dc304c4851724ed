// Reading and pretty-printing a large daemon answer in process: the work mirnctl does per byte.
#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "mirn/json_text.hpp"

namespace {

// The seed is fixed, so both parse benchmarks read the same text for the same peer count.
std::string make_answer(int peers) {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> real(0, 1);
  std::string out = R"({"status":"ok","data":{"peers":[)";
  for (int i = 0; i < peers; ++i) {
    // The comma goes before each peer but the first, so the list has no trailing comma and zero
    // peers still give a valid empty array.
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
    // Indentation and line breaks make the pretty text longer than the input, so room for twice
    // the input is taken up front to cut down on regrowth. The allocation is inside the loop and
    // therefore part of the measured time.
    out.reserve(answer.size() * 2);
    mirn::json_text::write_pretty(out, *value);
    benchmark::DoNotOptimize(out.data());
  }
  // The rate counts bytes of input, not of pretty output, so it compares directly with ParseOnly.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(ParseAndPretty)->Arg(10000)->Unit(benchmark::kMillisecond);

void ParseOnly(benchmark::State& state) {
  const std::string answer = make_answer(static_cast<int>(state.range(0)));
  // The parsed value is a temporary that dies in this statement, so freeing it is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(mirn::json_text::parse(answer));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer.size()));
}
BENCHMARK(ParseOnly)->Arg(10000)->Unit(benchmark::kMillisecond);

// Float text: our ECMAScript layout next to the bare shortest digits of std::to_chars, its yardstick.
std::vector<double> random_doubles() {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> real(0, 1);
  std::vector<double> values(100000);
  // The exponent runs from -60 to 59 and repeats every 120 values: i = 0 scales by 2^-60 (about
  // 8.7e-19), i = 119 by 2^59 (about 5.8e17). The set therefore mixes tiny fractions, which
  // ECMAScript writes with an exponent, and large values it writes in plain digits.
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::ldexp(real(rng), static_cast<int>(i % 120) - 60);
  return values;
}

void FloatText(benchmark::State& state) {
  const auto values = random_doubles();
  std::string out;
  for (auto _ : state) {
    // Clearing keeps the capacity, so after the first pass the loop measures formatting rather
    // than allocation.
    out.clear();
    for (const double v : values) mirn::json_text::write_number(out, v);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(FloatText)->Unit(benchmark::kMillisecond);

void FloatToCharsYardstick(benchmark::State& state) {
  const auto values = random_doubles();
  std::string out;
  for (auto _ : state) {
    out.clear();
    for (const double v : values) {
      char buffer[32];
      // The shortest form of a double needs at most 24 characters, as in -2.2250738585072014e-308,
      // so 32 are enough and the error code needs no check. No terminator is written; result.ptr
      // marks the end.
      const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
      out.append(buffer, result.ptr);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(FloatToCharsYardstick)->Unit(benchmark::kMillisecond);

// String escaping over text that is mostly ASCII with some accents, dashes and ellipses (their lead
// bytes 0xC3 and 0xE2 send the writer to its slow check), next to a plain copy as the yardstick.
std::string mixed_text() {
  std::string text;
  // Every seventh piece is the accented one: 14,286 pieces of 14 bytes among 85,714 of 13, or
  // 1,314,286 bytes in all.
  for (int i = 0; i < 100000; ++i) text += i % 7 == 0 ? "caf\xc3\xa9 \xe2\x80\x94 \xe2\x80\xa6 " : "peer-name 42 ";
  return text;
}

void StringEscaping(benchmark::State& state) {
  const std::string text = mixed_text();
  std::string out;
  for (auto _ : state) {
    out.clear();
    mirn::json_text::write_string(out, text);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StringEscaping)->Unit(benchmark::kMillisecond);

void StringCopyYardstick(benchmark::State& state) {
  const std::string text = mixed_text();
  std::string out;
  for (auto _ : state) {
    out.clear();
    // The quotes give the copy the outer shape of a JSON string.
    out += '"';
    out += text;
    out += '"';
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(StringCopyYardstick)->Unit(benchmark::kMillisecond);

}  // namespace
