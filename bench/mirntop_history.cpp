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
#include "mirntop/model/value.hpp"

namespace {

using mirntop::history::Answer;
using mirntop::history::History;
using nlohmann::json;

struct Answers {
  std::string status;
  std::string peers;
  std::string links;
  std::string transports;
};

Answers make_answers(std::size_t count) {
  json peers = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t link_id = 1000 + i;
    peers.push_back({{"display_name", fmt::format("peer-{}", i)},
                     {"npub", fmt::format("npub1{:0>58}", i)},
                     {"node_addr", fmt::format("{:032x}", i * 7919)},
                     {"ipv6_addr", fmt::format("fd00::{:x}", i)},
                     {"is_parent", i == 17},
                     {"is_child", i % 9 == 0},
                     {"transport_type", "udp"},
                     {"transport_addr", fmt::format("10.0.{}.{}:4000", i / 256 % 256, i % 256)},
                     {"direction", i % 2 ? "outbound" : "inbound"},
                     {"connectivity", "direct"},
                     {"link_id", link_id},
                     {"authenticated_at_ms", 1'700'000'000'000ULL},
                     {"last_seen_ms", 1'700'000'500'000ULL},
                     {"has_tree_position", true},
                     {"tree_depth", i % 6},
                     {"has_bloom_filter", true},
                     {"filter_sequence", i},
                     {"stats",
                      {{"packets_sent", i * 37},
                       {"packets_recv", i * 41},
                       {"bytes_sent", i * 5000},
                       {"bytes_recv", i * 7000}}},
                     {"mmp",
                      {{"mode", "full"},
                       {"srtt_ms", 5.0 + static_cast<double>(i % 400) / 4.0},
                       {"smoothed_loss", 0.001 * static_cast<double>(i % 50)},
                       {"smoothed_etx", 1.0 + static_cast<double>(i % 10) / 10.0},
                       {"goodput_bps", 1000.0 * static_cast<double>(i % 3000)},
                       {"lqi", 1.0 + static_cast<double>(i % 250) / 50.0},
                       {"delivery_ratio_forward", 0.99},
                       {"delivery_ratio_reverse", 0.98}}}});
    links.push_back({{"link_id", link_id},
                     {"transport_id", i % 4},
                     {"direction", i % 2 ? "Outbound" : "Inbound"},
                     {"state", "connected"},
                     {"remote_addr", fmt::format("10.0.{}.{}:4000", i / 256 % 256, i % 256)},
                     {"created_at_ms", 1'700'000'000'000ULL}});
  }
  json transports = json::array();
  for (std::size_t t = 0; t < 4; ++t) {
    transports.push_back({{"transport_id", t},
                          {"type", "udp"},
                          {"name", fmt::format("udp{}", t)},
                          {"mtu", 1280},
                          {"state", "running"},
                          {"stats", {{"packets_sent", 1}, {"packets_recv", 2}}}});
  }
  const json status = {{"peer_count", count},
                       {"session_count", 0},
                       {"link_count", count},
                       {"transport_count", 4},
                       {"forwarding",
                        {{"delivered_packets", 1},
                         {"delivered_bytes", 2},
                         {"originated_packets", 3},
                         {"originated_bytes", 4},
                         {"forwarded_packets", 5},
                         {"forwarded_bytes", 6}}}};
  const auto line = [](const json& data) {
    std::string text = json{{"status", "ok"}, {"data", data}}.dump();
    text.reserve(text.size() + mirntop::model::readable_padding);
    return text;
  };
  return {line(status), line(json{{"peers", peers}}), line(json{{"links", links}}),
          line(json{{"transports", transports}})};
}

const Answers& answers(std::size_t count) {
  static std::map<std::size_t, Answers> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, make_answers(count)).first;
  return it->second;
}

mirntop::model::Document data_of(const std::string& line) {
  auto doc = mirntop::model::Document::parse(line, line.capacity() - line.size()).value();
  const auto data = doc.root().member("data");
  return std::move(doc).narrowed(data);
}

struct Parsed {
  mirntop::model::Document status, peers, links, transports;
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
