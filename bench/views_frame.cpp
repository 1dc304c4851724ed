// Draw + diff of a whole 200x60 mirntop frame on the Peers and Transports tabs with 10,000 peers and 10,000
// links stored, written to an in-memory backend. The selection moves by one row every frame, so every frame
// builds the transport rows (Transports), draws the visible window and sends what changed.
// Counters: bytes written by the last measured frame.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirn/json/document.hpp"
#include "mirntop/app.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/backend.hpp"
#include "tui/terminal.hpp"
#include "support/refresh_answers.hpp"

namespace {

using nlohmann::json;

constexpr std::uint16_t kWidth = 200;
constexpr std::uint16_t kHeight = 60;
constexpr std::size_t kCount = 10'000;
constexpr std::size_t kTransports = 4;

// Peers with every member the views read, and one link per peer spread over a few transports.
// Stored the way the fetch stores answers: parsed from their text.
mirn::json::Document parsed(const json& value) {
  return mirn::json::Document::parse(value.dump()).value();
}

mirntop::App make_app() {
  mirntop::App app(mirntop::App::Interval(2));
  json peers = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < kCount; ++i) {
    json peer = refresh_answers::peer_element(i);
    peer["mmp"]["delivery_ratio_forward"] = 0.99;
    peer["mmp"]["delivery_ratio_reverse"] = 0.98;
    // Many equal keys and some peers without an LQI, as a real mesh has.
    if (i % 10 != 3) peer["mmp"]["lqi"] = 1.0 + static_cast<double>(i % 250) / 50.0;
    peers.push_back(std::move(peer));
    links.push_back(refresh_answers::link_element(i, kTransports));
  }
  json transports = json::array();
  for (std::size_t t = 0; t < kTransports; ++t) {
    transports.push_back(
        {{"transport_id", t},
         {"type", "udp"},
         {"name", fmt::format("udp{}", t)},
         {"mtu", 1280},
         {"local_addr", fmt::format("0.0.0.0:{}", 2121 + t)},
         {"state", "running"},
         {"stats", {{"packets_sent", 1}, {"packets_recv", 2}, {"bytes_sent", 3}, {"bytes_recv", 4}}}});
    app.expanded_transports.insert(t);
  }
  // Stored the way the fetch stores answers: parsed from their text.
  app.put(mirntop::Answer::Status, parsed(json{{"version", "0.9.1"}}));
  app.put(mirntop::Answer::Peers, parsed(json{{"peers", std::move(peers)}}));
  app.put(mirntop::Answer::Links, parsed(json{{"links", std::move(links)}}));
  app.put(mirntop::Answer::Transports, parsed(json{{"transports", std::move(transports)}}));
  app.status_error.reset();
  return app;
}

struct Bench {
  mirntop::App app = make_app();
  tui::MemoryBackend* backend = nullptr;
  std::unique_ptr<tui::Terminal> terminal;

  void start(mirntop::Tab tab, bool detail) {
    auto b = std::make_unique<tui::MemoryBackend>(tui::Size{kWidth, kHeight});
    backend = b.get();
    terminal = std::make_unique<tui::Terminal>(std::move(b));
    app.current_tab = tab;
    app.detail_scroll = detail ? std::optional<std::uint16_t>(0) : std::nullopt;
    app.table_states.clear();
    app.table_state(tab).select(kCount / 2);
    frame();
  }
  std::size_t frame() {
    const auto bytes = terminal->draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); });
    backend->clear_output();
    return bytes ? *bytes : 0;
  }
};

Bench& fixture() {
  static Bench b;
  return b;
}

void run(benchmark::State& s, mirntop::Tab tab, bool detail) {
  Bench& b = fixture();
  b.start(tab, detail);
  std::size_t bytes = 0;
  bool down = true;
  for (auto _ : s) {
    down ? b.app.select_next() : b.app.select_prev();
    down = !down;
    bytes = b.frame();
  }
  s.counters["bytes"] = static_cast<double>(bytes);
}

void BM_PeersTab(benchmark::State& s) {
  run(s, mirntop::Tab::Peers, false);
}
BENCHMARK(BM_PeersTab)->Unit(benchmark::kMicrosecond);

void BM_PeersTabWithDetail(benchmark::State& s) {
  run(s, mirntop::Tab::Peers, true);
}
BENCHMARK(BM_PeersTabWithDetail)->Unit(benchmark::kMicrosecond);

void BM_TransportsTab(benchmark::State& s) {
  run(s, mirntop::Tab::Transports, false);
}
BENCHMARK(BM_TransportsTab)->Unit(benchmark::kMicrosecond);

void BM_TransportsTabWithDetail(benchmark::State& s) {
  run(s, mirntop::Tab::Transports, true);
}
BENCHMARK(BM_TransportsTabWithDetail)->Unit(benchmark::kMicrosecond);

// What storing the peers answer derives from it (the order by LQI, the link id index), on its own.
void BM_StorePeers(benchmark::State& s) {
  Bench& b = fixture();
  const std::string text = b.app.stored(mirntop::Answer::Peers)->json();
  for (auto _ : s) {
    s.PauseTiming();
    auto doc = mirn::json::Document::parse(text).value();
    s.ResumeTiming();
    b.app.put(mirntop::Answer::Peers, std::move(doc));
  }
}
BENCHMARK(BM_StorePeers)->Unit(benchmark::kMicrosecond);

// The same with the table narrowed by a filter or sorted by a column: the shown rows are built again
// on every stored answer. Filters: "peer-12" finds 111 peers, "udp" all of them (every row matches,
// so each is searched to its transport column).
void store_peers_viewed(benchmark::State& s, std::string filter, std::size_t sort) {
  Bench& b = fixture();
  const std::string text = b.app.stored(mirntop::Answer::Peers)->json();
  b.app.set_filter(mirntop::Tab::Peers, filter);
  for (std::size_t i = 0; i < sort; ++i) b.app.cycle_sort(mirntop::Tab::Peers);
  for (auto _ : s) {
    s.PauseTiming();
    auto doc = mirn::json::Document::parse(text).value();
    s.ResumeTiming();
    b.app.put(mirntop::Answer::Peers, std::move(doc));
  }
  s.counters["shown"] = static_cast<double>(b.app.shown(mirntop::Tab::Peers).size());
  b.app.set_filter(mirntop::Tab::Peers, "");
  while (!b.app.view(mirntop::Tab::Peers).plain()) b.app.cycle_sort(mirntop::Tab::Peers);
}
void BM_StorePeersFilterFew(benchmark::State& s) {
  store_peers_viewed(s, "peer-12", 0);
}
BENCHMARK(BM_StorePeersFilterFew)->Unit(benchmark::kMicrosecond);
void BM_StorePeersFilterAll(benchmark::State& s) {
  store_peers_viewed(s, "udp", 0);
}
BENCHMARK(BM_StorePeersFilterAll)->Unit(benchmark::kMicrosecond);
void BM_StorePeersSortedByName(benchmark::State& s) {
  store_peers_viewed(s, "", 1);
}
BENCHMARK(BM_StorePeersSortedByName)->Unit(benchmark::kMicrosecond);

// A Transports frame with a filter that finds one link in four: every frame narrows the rows again.
void BM_TransportsTabFiltered(benchmark::State& s) {
  Bench& b = fixture();
  b.app.set_filter(mirntop::Tab::Transports, "outbound");
  run(s, mirntop::Tab::Transports, false);
  s.counters["rows"] = static_cast<double>(b.app.transport_row_count());
  b.app.set_filter(mirntop::Tab::Transports, "");
}
BENCHMARK(BM_TransportsTabFiltered)->Unit(benchmark::kMicrosecond);

}  // namespace
