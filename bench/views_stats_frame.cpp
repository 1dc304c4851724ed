// Draw + diff of a whole 200x60 mirntop frame on the Tree, Filters, Performance and Gateway tabs, each with
// 10,000 peers (or NAT mappings) stored, written to an in-memory backend. On the Gateway tab the selection
// moves by one row every frame; the other tabs have no selection, so their frames rebuild the view from the
// stored data and send nothing. Counters: bytes written by the last measured frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirntop/app.hpp"
#include "mirn/json/document.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/backend.hpp"
#include "tui/terminal.hpp"

namespace {

using mirntop::Tab;
using nlohmann::json;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;
// The pool figures in gateway_data() are partly literals that fit this count (9000 active + 1000
// draining = 10,000, and 65534 - 10,000 = 55534 free), so changing it means changing them too.
constexpr std::size_t kCount = 10'000;

json tree_data() {
  json peers = json::array();
  for (std::size_t i = 0; i < kCount; ++i) {
    // Every fifth peer (0, 5, 10, ...) gets a root different from the node's own; the other four
    // in five share the root set in the returned object.
    json peer = {{"display_name", fmt::format("peer-{}", i)},
                 {"distance_to_us", i % 7},
                 {"root", i % 5 ? "0123456789abcdef0123456789abcdef" : "ffff0000"}};
    // Peers 0, 11, 22 and so on have no depth member at all, so the rows include ones where it is
    // absent.
    if (i % 11 != 0) peer["depth"] = i % 6;
    peers.push_back(std::move(peer));
  }
  return {{"root", "0123456789abcdef0123456789abcdef"},
          {"is_root", false},
          {"depth", 3},
          {"parent_display_name", "peer-17"},
          {"declaration_sequence", 42},
          {"declaration_signed", true},
          {"my_coords", {"aaaaaaaaaaaaaaaa", "bbbbbbbbbbbbbbbb", "cccccccccccccccc"}},
          {"stats", {{"received", 100}, {"accepted", 90}, {"sent", 80}, {"parent_switches", 2}}},
          {"peers", std::move(peers)}};
}

json bloom_data() {
  json filters = json::array();
  for (std::size_t i = 0; i < kCount; ++i) {
    // Each fourth entry has no filter, yet still carries a ratio and an estimate. Entry 250 gets
    // has_filter true, fill_ratio 0.5 and estimated_count 250.4.
    filters.push_back({{"display_name", fmt::format("peer-{}", i)},
                       {"filter_sequence", i},
                       {"has_filter", i % 4 != 0},
                       {"fill_ratio", static_cast<double>(i % 100) / 100.0},
                       {"estimated_count", static_cast<double>(i % 900) + 0.4}});
  }
  return {{"own_node_addr", "fd00aabbccddeeff00112233"},
          {"is_leaf_only", false},
          {"sequence", 9},
          {"leaf_dependent_count", 2},
          {"stats", {{"received", 30}, {"accepted", 28}, {"sent", 14}}},
          {"peer_filters", std::move(filters)}};
}

json mmp_data() {
  json peers = json::array();
  json sessions = json::array();
  for (std::size_t i = 0; i < kCount; ++i) {
    // The remainders differ per field, so the values vary from row to row in different cycles:
    // srtt_ms runs from 5.0 to 104.75 and repeats after 400 peers, while goodput_bps runs from 0
    // to 2,999,000 and repeats after 3000.
    peers.push_back({{"display_name", fmt::format("peer-{}", i)},
                     {"link_layer",
                      {{"srtt_ms", 5.0 + static_cast<double>(i % 400) / 4.0},
                       {"smoothed_loss", 0.001 * static_cast<double>(i % 50)},
                       {"smoothed_etx", 1.0 + static_cast<double>(i % 10) / 10.0},
                       {"lqi", 1.0 + static_cast<double>(i % 250) / 50.0},
                       {"goodput_bps", 1000.0 * static_cast<double>(i % 3000)},
                       {"rtt_trend", i % 3 ? "rising" : "falling"},
                       {"goodput_trend", "steady"}}}});
    // Sessions differ only in their name; the metrics are the same in each one.
    sessions.push_back(
        {{"display_name", fmt::format("node-{}", i)},
         {"session_layer",
          {{"srtt_ms", 20.5}, {"loss_rate", 0.01}, {"etx", 1.2}, {"sqi", 0.9}, {"path_mtu", 1280}}}});
  }
  return {{"peers", std::move(peers)}, {"sessions", std::move(sessions)}};
}

json gateway_data() {
  return {{"pool_cidr", "10.64.0.0/16"},
          {"lan_interface", "eth0"},
          {"dns_listen", "127.0.0.1:53"},
          {"dns_upstream", "1.1.1.1"},
          {"dns_ttl", 60},
          {"pool_grace_period", 300},
          {"pool_total", 65534},
          {"pool_allocated", kCount},
          {"pool_active", 9000},
          {"pool_draining", 1000},
          {"pool_free", 55534},
          {"nat_mappings", kCount},
          {"uptime_secs", 93784}};
}

json mappings_data() {
  json mappings = json::array();
  for (std::size_t i = 0; i < kCount; ++i) {
    mappings.push_back({{"virtual_ip", fmt::format("10.64.{}.{}", i / 256, i % 256)},
                        {"dns_name", fmt::format("peer-{}.mesh", i)},
                        {"mesh_addr", fmt::format("fd00{:060x}", i * 7919)},
                        {"state", i % 10 ? "Active" : "Draining"},
                        {"sessions", i % 4},
                        {"age_secs", i * 13},
                        {"last_ref_secs", i % 120}});
  }
  return {{"mappings", std::move(mappings)}};
}

mirntop::App make_app() {
  mirntop::App app(mirntop::App::Interval(2));
  // Stored the way the fetch stores answers: parsed from their text.
  const auto parsed = [](const json& value) { return mirn::json::Document::parse(value.dump()).value(); };
  app.put(mirntop::Answer::Status, parsed(json{{"version", "0.9.1"}}));
  app.put(mirntop::Answer::Tree, parsed(tree_data()));
  app.put(mirntop::Answer::Bloom, parsed(bloom_data()));
  app.put(mirntop::Answer::Mmp, parsed(mmp_data()));
  app.put(mirntop::Answer::Gateway, parsed(gateway_data()));
  app.put_mappings(parsed(mappings_data()));
  app.set_gateway_available(true);
  app.status_error.reset();
  return app;
}

struct Bench {
  mirntop::App app = make_app();
  // Not owning: the terminal owns the backend, so this pointer is good only until start() replaces
  // the terminal, and start() sets both together.
  tui::MemoryBackend* backend = nullptr;
  std::unique_ptr<tui::Terminal> terminal;

  // Readies the shared app for one tab. A new terminal and cleared table states keep the previous
  // benchmark's screen and selection out of this one, so the benchmarks can run in any order or
  // alone.
  void start(Tab tab) {
    auto b = std::make_unique<tui::MemoryBackend>(tui::Size{kWidth, kHeight});
    // Taken before the move below, which leaves b empty.
    backend = b.get();
    terminal = std::make_unique<tui::Terminal>(std::move(b));
    app.current_tab = tab;
    app.table_states.clear();
    // Row 5000 of 10,000 has neighbours on both sides, so a step either way changes the selection.
    if (tab == Tab::Gateway) app.table_state(tab).select(kCount / 2);
    // The first frame on a new terminal has no earlier frame to be compared with; drawing it here
    // keeps that cost out of the measured loop.
    frame();
  }
  std::size_t frame() {
    const auto bytes = terminal->draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); });
    // Without this the in-memory output would pile up over the iterations. The byte count was
    // already taken from draw().
    backend->clear_output();
    return bytes ? *bytes : 0;
  }
};

// Built on the first call and then kept, so the large answers are generated and parsed once for
// all benchmarks, before any timed loop.
Bench& fixture() {
  static Bench b;
  return b;
}

// start() runs ahead of the loop, and only the loop is timed.
void run(benchmark::State& s, Tab tab) {
  Bench& b = fixture();
  b.start(tab);
  std::size_t bytes = 0;
  bool down = true;
  for (auto _ : s) {
    if (tab == Tab::Gateway) {
      // Alternating between rows 5001 and 5000 keeps the selection from drifting to the end of the
      // table, however many iterations are run.
      down ? b.app.select_next() : b.app.select_prev();
      down = !down;
    }
    bytes = b.frame();
  }
  s.counters["bytes"] = static_cast<double>(bytes);
}

void BM_TreeTab(benchmark::State& s) {
  run(s, Tab::Tree);
}
BENCHMARK(BM_TreeTab)->Unit(benchmark::kMicrosecond);

void BM_FiltersTab(benchmark::State& s) {
  run(s, Tab::Filters);
}
BENCHMARK(BM_FiltersTab)->Unit(benchmark::kMicrosecond);

void BM_PerformanceTab(benchmark::State& s) {
  run(s, Tab::Performance);
}
BENCHMARK(BM_PerformanceTab)->Unit(benchmark::kMicrosecond);

void BM_GatewayTab(benchmark::State& s) {
  run(s, Tab::Gateway);
}
BENCHMARK(BM_GatewayTab)->Unit(benchmark::kMicrosecond);

}  // namespace
