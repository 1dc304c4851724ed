// Recordings (mirn/recording.hpp). At 10,000 peers: the bytes one refresh of every tab's answers takes
// on disk against the raw answers and the time to append it, at the writer's default, at the monitor's
// faster setting and at others, every frame whole or written as the edits from the previous answer of
// its command, and what zstd's own reference to the previous answer would save; the longest read of one
// answer at 10,000 peers (the end of a chain of edits).
// In a 24 h recording at 1 s refresh (86,400 refreshes of 12 answers): building the index from the
// frame headers, seeking to a minute with it, and both together as `mirnctl replay` pays them.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zstd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "mirn/control.hpp"
#include "mirn/recording.hpp"

namespace {

namespace rec = mirn::recording;

constexpr std::array<std::string_view, 12> commands{
    "show_status", "show_peers", "show_links",   "show_transports", "show_sessions", "show_tree",
    "show_bloom",  "show_mmp",   "show_routing", "show_cache",      "show_gateway",  "show_mappings"};

struct Refresh {
  std::vector<std::pair<std::string_view, std::string>> answers;
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const auto& [c, a] : answers) n += a.size();
    return n;
  }
};

// Twenty refreshes of a simulated node with 10,000 peers; its answers move between refreshes as a
// node's do.
const std::vector<Refresh>& sim_refreshes() {
  static const std::vector<Refresh> refreshes = [] {
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("mirn-bench-rec-{}", ::getpid());
    std::filesystem::create_directories(dir);
    const std::string socket = dir / "c.sock";
    const std::string gateway = dir / "g.sock";
    const std::vector<std::string> args{MIRNSIM_PATH, "--socket", socket,  "--gateway-socket",
                                        gateway,      "--peers",  "10000", "--sessions",
                                        "200"};
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, MIRNSIM_PATH, nullptr, nullptr, argv.data(), environ) != 0) std::abort();
    for (int i = 0; i < 200 && !mirn::control::exchange(socket, mirn::control::bare_request("show_status"));
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::vector<Refresh> out(20);
    for (auto& refresh : out) {
      for (const auto command : commands) {
        const bool gw = command == "show_gateway" || command == "show_mappings";
        auto line = mirn::control::exchange(gw ? gateway : socket, mirn::control::bare_request(command));
        if (!line) std::abort();
        refresh.answers.emplace_back(command, std::move(*line));
      }
    }
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    std::filesystem::remove_all(dir);
    return out;
  }();
  return refreshes;
}

// One refresh appended per iteration, at a zstd level, hash log and minimum match (0: zstd's choice for
// the level), every frame whole (whole_every 1) or written as the edits from the previous answer of its
// command with a whole one every whole_every frames; the counters give the bytes per refresh.
void BM_RecordRefresh10kPeers(benchmark::State& state) {
  const auto& refreshes = sim_refreshes();
  const auto path = std::filesystem::temp_directory_path() / fmt::format("mirn-bench-{}.rec", ::getpid());
  std::filesystem::remove(path);
  auto writer = rec::Writer::open(path, {.level = static_cast<int>(state.range(0)),
                                         .hash_log = static_cast<int>(state.range(1)),
                                         .min_match = static_cast<int>(state.range(2)),
                                         .whole_every = static_cast<std::uint32_t>(state.range(3)),
                                         .whole_after_ms = 0});
  if (!writer) std::abort();
  std::size_t i = 0;
  for (auto _ : state) {
    for (const auto& [command, line] : refreshes[i++ % refreshes.size()].answers) {
      if (!writer->append({command, rec::now(), line})) std::abort();
    }
  }
  const double refreshes_done = static_cast<double>(i);
  state.counters["raw_bytes_per_refresh"] = static_cast<double>(writer->answer_bytes()) / refreshes_done;
  state.counters["stored_bytes_per_refresh"] = static_cast<double>(writer->stored_bytes()) / refreshes_done;
  state.counters["ratio"] =
      static_cast<double>(writer->answer_bytes()) / static_cast<double>(writer->stored_bytes());
  std::filesystem::remove(path);
}
BENCHMARK(BM_RecordRefresh10kPeers)
    ->ArgNames({"level", "hash_log", "min_match", "whole_every"})
    ->Args({1, 0, 0, 1})
    ->Args({1, 12, 7, 1})
    ->Args({-1, 11, 7, 1})
    ->Args({-3, 11, 7, 1})
    ->Args({-5, 11, 7, 1})
    ->Args({-10, 11, 7, 1})
    ->Args({3, 0, 0, 1})
    ->Args({9, 0, 0, 1})
    ->Args({1, 12, 7, 30})
    ->Args({-3, 11, 7, 30})
    ->Unit(benchmark::kMillisecond);

// What a frame compressed against the previous answer of its command would take (level 3).
void BM_DeltaAgainstPreviousAnswer10kPeers(benchmark::State& state) {
  const auto& refreshes = sim_refreshes();
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  std::string out;
  double raw = 0;
  double stored = 0;
  std::size_t i = 1;
  for (auto _ : state) {
    const auto& now = refreshes[i % refreshes.size()].answers;
    const auto& before = refreshes[(i - 1) % refreshes.size()].answers;
    ++i;
    for (std::size_t k = 0; k < now.size(); ++k) {
      const std::string& line = now[k].second;
      out.resize(ZSTD_compressBound(line.size()));
      ZSTD_CCtx_reset(cctx, ZSTD_reset_session_only);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 3);
      ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 27);
      ZSTD_CCtx_refPrefix(cctx, before[k].second.data(), before[k].second.size());
      const std::size_t n = ZSTD_compress2(cctx, out.data(), out.size(), line.data(), line.size());
      if (ZSTD_isError(n)) std::abort();
      raw += static_cast<double>(line.size());
      stored += static_cast<double>(n);
    }
  }
  ZSTD_freeCCtx(cctx);
  state.counters["stored_bytes_per_refresh"] = stored / static_cast<double>(i - 1);
  state.counters["ratio"] = raw / stored;
}
BENCHMARK(BM_DeltaAgainstPreviousAnswer10kPeers)->Unit(benchmark::kMillisecond);

// The longest way to one answer at 10,000 peers: the show_peers frame written last before a whole one,
// read by a reader that has read nothing yet (whole_every frames of edits applied to a whole one).
void BM_ReadEndOfChain10kPeers(benchmark::State& state) {
  const auto& refreshes = sim_refreshes();
  const auto path =
      std::filesystem::temp_directory_path() / fmt::format("mirn-bench-chain-{}.rec", ::getpid());
  std::filesystem::remove(path);
  const auto whole_every = static_cast<std::uint32_t>(state.range(0));
  {
    auto writer = rec::Writer::open(path, {.whole_every = whole_every, .whole_after_ms = 0});
    if (!writer) std::abort();
    for (std::uint32_t i = 0; i < whole_every; ++i) {
      const auto& answers = refreshes[i % refreshes.size()].answers;
      if (!writer->append({"show_peers", {1000LL * i, 1000LL * i}, answers[1].second})) std::abort();
    }
  }
  for (auto _ : state) {
    auto reader = rec::Reader::open(path);
    if (!reader) std::abort();
    auto answer = reader->answer(reader->frames().back());
    if (!answer) std::abort();
    benchmark::DoNotOptimize(answer);
  }
  std::filesystem::remove(path);
}
BENCHMARK(BM_ReadEndOfChain10kPeers)->ArgName("whole_every")->Arg(30)->Arg(60)->Unit(benchmark::kMillisecond);

// A day at 1 s refresh: 86,400 refreshes of the twelve commands. The frame count is what the index pass
// costs; the answers here are short so the file fits the benchmark machine (a day at 10,000 peers
// would take ~217 GB, whose answer bytes the pass skips: one page read per large frame).
const std::filesystem::path& day_recording() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / fmt::format("mirn-bench-day-{}.rec", ::getpid());
    std::filesystem::remove(p);
    auto writer = rec::Writer::open(p);
    if (!writer) std::abort();
    const std::int64_t start = 1'767'225'600'000;
    for (int s = 0; s < 86'400; ++s) {
      for (const auto command : commands) {
        const std::string line =
            fmt::format(R"({{"data":{{"uptime_secs":{},"peers":{}}},"status":"ok"}})", s, s % 97);
        if (!writer->append({command, {start + s * 1000LL, s * 1000LL}, line})) std::abort();
      }
    }
    std::atexit([] { std::filesystem::remove(day_recording()); });
    return p;
  }();
  return path;
}

void BM_DayRecordingOpenIndex(benchmark::State& state) {
  const auto& path = day_recording();
  std::size_t frames = 0;
  for (auto _ : state) {
    auto reader = rec::Reader::open(path);
    if (!reader) std::abort();
    frames = reader->frames().size();
    benchmark::DoNotOptimize(frames);
  }
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
}
BENCHMARK(BM_DayRecordingOpenIndex)->Unit(benchmark::kMillisecond);

void BM_DayRecordingSeekMinute(benchmark::State& state) {
  auto reader = rec::Reader::open(day_recording());
  if (!reader) std::abort();
  std::mt19937 random(7);
  for (auto _ : state) {
    const std::int64_t at = 1'767'225'600'000 + static_cast<std::int64_t>(random() % 1440) * 60'000;
    const auto found = reader->find("show_peers", at);
    auto answer = reader->answer(reader->frames()[*found]);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DayRecordingSeekMinute)->Unit(benchmark::kMicrosecond);

// What `mirnctl replay --at` pays: open, index, seek, one answer.
void BM_DayRecordingOpenAndSeek(benchmark::State& state) {
  const auto& path = day_recording();
  std::mt19937 random(7);
  for (auto _ : state) {
    auto reader = rec::Reader::open(path);
    if (!reader) std::abort();
    const std::int64_t at = 1'767'225'600'000 + static_cast<std::int64_t>(random() % 1440) * 60'000;
    auto answer = reader->answer(reader->frames()[*reader->find("show_peers", at)]);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_DayRecordingOpenAndSeek)->Unit(benchmark::kMillisecond);

}  // namespace
