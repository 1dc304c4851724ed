// What one Peers refresh costs the monitor with 10,000 and 100,000 peers (one link each, over four
// transports): the three answers' bytes parsed, stored (with everything the store derives: the order
// by LQI, the id lookups, the Transports rows) and the first 200x60 frame of the Peers tab drawn and
// diffed into an in-memory terminal. Side by side, on the same bytes: the reference reader (nlohmann, as
// the monitor parsed answers before the value model) and Python's json.loads (timed inside Python, so
// without its start-up).

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "mirn/json_text.hpp"
#include "mirntop/app.hpp"
#include "mirntop/model/value.hpp"
#include "mirntop/ui/ui.hpp"
#include "tui/backend.hpp"
#include "tui/terminal.hpp"

namespace {

using nlohmann::json;
using mirntop::Tab;

// The three answer lines of a Peers refresh, as the daemon sends them.
struct Answers {
  std::string peers;
  std::string links;
  std::string transports;
  std::size_t bytes() const { return peers.size() + links.size() + transports.size(); }
};

Answers make_answers(std::size_t count) {
  json peers = json::array();
  json links = json::array();
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t link_id = 1000 + i;
    json peer = {{"display_name", fmt::format("peer-{}", i)},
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
                 {"stats", {{"packets_sent", i * 37}, {"packets_recv", i * 41}, {"bytes_sent", i * 5000},
                            {"bytes_recv", i * 7000}}},
                 {"mmp", {{"mode", "full"}, {"srtt_ms", 5.0 + static_cast<double>(i % 400) / 4.0},
                          {"smoothed_loss", 0.001 * static_cast<double>(i % 50)},
                          {"smoothed_etx", 1.0 + static_cast<double>(i % 10) / 10.0},
                          {"goodput_bps", 1000.0 * static_cast<double>(i % 3000)},
                          {"lqi", 1.0 + static_cast<double>(i % 250) / 50.0}}}};
    peers.push_back(std::move(peer));
    links.push_back({{"link_id", link_id}, {"transport_id", i % 4}, {"direction", i % 2 ? "Outbound" : "Inbound"},
                     {"state", "connected"}, {"remote_addr", fmt::format("10.0.{}.{}:4000", i / 256 % 256, i % 256)},
                     {"created_at_ms", 1'700'000'000'000ULL}});
  }
  json transports = json::array();
  for (std::size_t t = 0; t < 4; ++t) {
    transports.push_back({{"transport_id", t}, {"type", "udp"}, {"name", fmt::format("udp{}", t)}, {"mtu", 1280},
                          {"state", "running"}, {"stats", {{"packets_sent", 1}, {"packets_recv", 2}}}});
  }
  const auto line = [](const json& data) { return json{{"status", "ok"}, {"data", data}}.dump(); };
  return {line(json{{"peers", peers}}), line(json{{"links", links}}), line(json{{"transports", transports}})};
}

const Answers& answers(std::size_t count) {
  static std::map<std::size_t, Answers> made;
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, make_answers(count)).first;
  return it->second;
}

// The answer narrowed to its "data", as the client hands it over.
mirntop::model::Document data_of(const std::string& line) {
  auto doc = mirntop::model::Document::parse(line).value();
  const auto data = doc.root().member("data");
  return std::move(doc).narrowed(data);
}

void BM_FetchStoreFirstFrame(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) {
    mirntop::App app(mirntop::App::Interval(2));
    app.current_tab = Tab::Peers;
    app.put(Tab::Node, data_of(R"({"status":"ok","data":{"version":"0.9.1"}})"));
    app.put(Tab::Peers, data_of(a.peers));
    app.put(Tab::Links, data_of(a.links));
    app.put(Tab::Transports, data_of(a.transports));
    app.status_error.reset();
    tui::Terminal terminal(std::make_unique<tui::MemoryBackend>(tui::Size{200, 60}));
    benchmark::DoNotOptimize(
        terminal.draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); }));
  }
  s.counters["answer_MB"] = static_cast<double>(a.bytes()) / 1e6;
}
BENCHMARK(BM_FetchStoreFirstFrame)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A refresh whose answers are the same as the last ones: stored again (parsed from the same bytes) and
// the frame after it, with the middle peer selected. "bytes" is what the frame sends to the terminal:
// only what changed on screen, which with the same data is at most the age in the status bar.
void BM_UnchangedRefreshFrame(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  mirntop::App app(mirntop::App::Interval(2));
  app.current_tab = Tab::Peers;
  const auto store_all = [&] {
    app.put(Tab::Node, data_of(R"({"status":"ok","data":{"version":"0.9.1"}})"));
    app.put(Tab::Peers, data_of(a.peers));
    app.put(Tab::Links, data_of(a.links));
    app.put(Tab::Transports, data_of(a.transports));
    app.status_error.reset();
    app.last_update = std::chrono::steady_clock::now();
  };
  store_all();
  app.table_state(Tab::Peers).select(app.row_count() / 2);
  tui::Terminal terminal(std::make_unique<tui::MemoryBackend>(tui::Size{200, 60}));
  const auto frame = [&] {
    const auto written = terminal.draw([&](tui::Frame& f) { mirntop::ui::draw(f.buffer(), f.area(), app); });
    return written ? *written : 0;
  };
  frame();
  std::size_t bytes = 0;
  std::size_t frames = 0;
  for (auto _ : s) {
    store_all();
    bytes += frame();
    ++frames;
  }
  s.counters["bytes"] = frames == 0 ? 0.0 : static_cast<double>(bytes) / static_cast<double>(frames);
}
BENCHMARK(BM_UnchangedRefreshFrame)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The reference reader alone on the same bytes: what the monitor's parse cost before.
void BM_ReferenceParseOnly(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  for (auto _ : s) {
    for (const std::string* line : {&a.peers, &a.links, &a.transports}) {
      benchmark::DoNotOptimize(mirn::json_text::parse(*line));
    }
  }
}
BENCHMARK(BM_ReferenceParseOnly)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Python's json.loads of the same three lines, timed inside Python (best of five).
void BM_PythonJsonLoads(benchmark::State& s) {
  const Answers& a = answers(static_cast<std::size_t>(s.range(0)));
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("mirntop-fetch-{}", ::getpid());
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "answers") << a.peers << '\n' << a.links << '\n' << a.transports << '\n';
  const std::string command = fmt::format(
      "python3 -c 'import json,time; lines=open(\"{}\").read().splitlines(); "
      "print(min((lambda t: [json.loads(l) for l in lines] and time.process_time()-t)(time.process_time()) "
      "for _ in range(5)))'",
      (dir / "answers").native());
  for (auto _ : s) {
    double seconds = 0;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      if (std::fscanf(p, "%lf", &seconds) != 1) seconds = 0;
      ::pclose(p);
    }
    if (seconds <= 0) {
      s.SkipWithError("python3 did not run");
      break;
    }
    s.SetIterationTime(seconds);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PythonJsonLoads)->Arg(10'000)->Arg(100'000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
